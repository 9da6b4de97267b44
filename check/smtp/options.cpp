#include "check/smtp/options.h"

#include "check/frame/starttls_options.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

constexpr size_t kMaxHostNameSize = 255;

bool is_host_name(std::string_view text) {
  return is_name(text, kMaxHostNameSize, "-.");
}

}  // namespace

SmtpOptions parse_smtp_options(OptionReader& reader) {
  reader.reject_unknown_keys({"helo", "starttls", "tls", "tls_verify", "server_name", "ca_file"});
  auto helo = valid_text_option(reader, "helo", is_host_name, "must be a host name");
  auto [tls, starttls] = parse_tls_or_starttls(reader);
  return {std::move(helo), std::move(tls), starttls};
}

}  // namespace glanth
