/*
 * Runs one lookup, prints its report and turns the outcome into an exit status. Answers go to
 * standard output, errors in text mode to standard error.
 */
#include "daemon/commands/lookup_command.h"

#include <cstdlib>

#include "daemon/commands/lookup/rendering.h"
#include "daemon/commands/output.h"

namespace glanth {
namespace {

constexpr int kExitAllDown = 1;
constexpr int kExitNotFound = 2;
constexpr int kExitUnusable = 3;

int exit_status(LookupErrorKind kind) {
  if (kind == LookupErrorKind::AllDown) return kExitAllDown;
  return kind == LookupErrorKind::NotFound ? kExitNotFound : kExitUnusable;
}

}  // namespace

int run_lookup(const StoreConfig& store, const LookupArgs& args) {
  const LookupReport report = args.dns ? lookup_as_dns_server(store, args.service, *args.dns)
                                       : lookup_as_client(store, args.service, args.key.value_or(""));
  // A DNS lookup is always explained, since its answer may name no backend.
  const Detail detail = args.explain || args.dns ? Detail::Explanation : Detail::Answer;
  const bool written =
      write_stdout(args.json ? render_lookup_json(report, detail) : render_lookup_text(report, detail));
  // The JSON already carries the error.
  if (!report.outcome && !args.json) write_stderr_line(report.outcome.error().to_string());
  // Output that was not written outranks the lookup's own result, even a success.
  if (!written) return kExitUnusable;
  return report.outcome ? EXIT_SUCCESS : exit_status(report.outcome.error().kind);
}

}  // namespace glanth
