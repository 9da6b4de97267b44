/*
 * Makes the table of checker kinds that need no plugin. Each entry pairs a name with two plain
 * functions: one parses a service's options into a checker, the other begins, ahead of that, the
 * file look that the parser will wait for. The table is built once, at its first use, and callers
 * share it by reference.
 */
#include "daemon/checker/builtin.h"

#include "daemon/checker/command.h"
#include "daemon/checker/exec.h"
#include "daemon/checker/http.h"
#include "daemon/checker/tcp.h"
#include "tls/trust.h"

namespace glanth {
namespace {

class BuiltinKind final : public CheckerKind {
 public:
  using Parser = Result<SharedChecker, OptionErrors> (*)(const Table& options);
  using Starter = HeldLooks (*)(const Table& options);

  BuiltinKind(std::string name, Parser parse, Starter start)
      : name_(std::move(name)), parse_(parse), start_(start) {}

  std::string identity() const override { return name_; }
  Result<SharedChecker, OptionErrors> from_options(const Table& options) const override {
    return parse_(options);
  }
  HeldLooks start_looks(const Table& options) const override { return start_(options); }

 private:
  std::string name_;
  Parser parse_;
  Starter start_;
};

HeldLooks start_ca_file_look(const Table& options) {
  const Value* value = find(options, "ca_file");
  const auto* path = value ? value->as<std::string>() : nullptr;
  // An option that is absent, not a string or not an absolute path starts no look. Nothing is
  // reported here, since only the parser can return an error.
  if (!path || !path->starts_with('/')) return {};
  return {start_reading_ca_file(*path)};
}

HeldLooks start_program_look(const Table& options) {
  return start_command_look(find(options, "command"));
}

KindMap::value_type builtin(const char* name, BuiltinKind::Parser parse, BuiltinKind::Starter start) {
  return {name, std::make_shared<BuiltinKind>(name, parse, start)};
}

}  // namespace

const KindMap& builtin_checkers() {
  static const KindMap kinds{
      builtin("tcp", make_tcp_checker, start_ca_file_look),
      builtin("http", make_http_checker, start_ca_file_look),
      builtin("exec", make_exec_checker, start_program_look),
  };
  return kinds;
}

}  // namespace glanth
