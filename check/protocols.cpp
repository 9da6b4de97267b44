#include "check/protocols.h"

#include <openssl/crypto.h>

#include <array>

#include "base/ascii.h"
#include "check/amqp/check.h"
#include "check/diameter/check.h"
#include "check/dns/check.h"
#include "check/file_looks.h"
#include "check/grpc/check.h"
#include "check/ldap/check.h"
#include "check/mongodb/check.h"
#include "check/mysql/check.h"
#include "check/pgsql/check.h"
#include "check/quic/check.h"
#include "check/radius/check.h"
#include "check/redis/check.h"
#include "check/sip/check.h"
#include "check/smtp/check.h"

namespace glanth {
namespace {

constexpr size_t kDefaultLoops = 4;
constexpr size_t kOneLoop = 1;

// Well inside the daemon's patience with a validation, which a file on a hung mount would use up for every
// later service of the plugin. Such a file is taken as it stands, and its checks give the error that names
// it.
constexpr Duration kValidationReadTime = 2s;

std::unexpected<CheckError> option_errors_outcome(const OptionErrors& errors) {
  std::vector<std::string> texts;
  for (const auto& [key, message] : errors) texts.push_back(fmt::format("{}: {}", key, message));
  return fail_error("check_options: {}", join(texts, "; "));
}

// The parser runs twice: once to list the files, which are then looked at together, and once with their
// verdicts, so that its errors come in its own order. A validation runs on a thread of a pool, which lives on
// idle and is never joined: what OpenSSL keeps for the thread, as the random generator that a trust's context
// seeds, is let go with the validation, as it would be at the thread's end, and not left to the process's.
template <auto Parse>
OptionErrors validate(const Table& options) {
  OptionReader listing(options, FileCheck::Listed);
  Parse(listing);
  OptionReader reader(options, look_at_files(listing.file_looks(), kValidationReadTime),
                      {from_now(kValidationReadTime), kValidationReadTime});
  Parse(reader);
  OPENSSL_thread_stop();
  return reader.errors();
}

template <auto Parse, auto Check>
Task<CheckResult<>> run_check(Probe probe, Table options) {
  OptionReader reader(options, FileCheck::PathOnly);
  const auto parsed = Parse(reader);
  if (!reader.errors().empty()) co_return option_errors_outcome(reader.errors());
  co_return co_await Check(probe, parsed);
}

// A protocol is two functions. The check is called only if the parser noted no error, and its arguments
// outlive it:
//
//   Options parse(OptionReader& reader);
//   Task<CheckResult<>> check(const Probe& probe, const Options& options);
template <auto Parse, auto Check>
constexpr Plugin protocol(std::string_view name, size_t most_loops = kDefaultLoops) {
  return {
      .name = name, .validate = validate<Parse>, .check = run_check<Parse, Check>, .most_loops = most_loops};
}

constexpr std::array kProtocols{
    protocol<parse_options_of<DatabaseKind::Redis>, redis_check>("redis"),
    protocol<parse_options_of<DatabaseKind::Mysql>, mysql_check>("mysql"),
    protocol<parse_options_of<DatabaseKind::Pgsql>, pgsql_check>("pgsql"),
    protocol<parse_options_of<DatabaseKind::Ldap>, ldap_check>("ldap"),
    protocol<parse_dns_options, dns_check>("dns"),
    protocol<parse_radius_options, radius_check>("radius"),
    protocol<parse_sip_options, sip_check>("sip"),
    protocol<parse_diameter_options, diameter_check>("diameter"),
    protocol<parse_smtp_options, smtp_check>("smtp"),
    protocol<parse_amqp_options, amqp_check>("amqp"),
    protocol<parse_mongodb_options, mongodb_check>("mongodb"),
    protocol<parse_grpc_options, grpc_check>("grpc"),
    protocol<parse_quic_options, quic_check>("quic", kOneLoop),
};

}  // namespace

std::span<const Plugin> check_protocols() {
  return kProtocols;
}

}  // namespace glanth
