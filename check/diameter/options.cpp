#include "check/diameter/options.h"

#include <algorithm>

#include "base/file.h"
#include "check/diameter/requests.h"
#include "check/frame/list_options.h"
#include "check/frame/text_options.h"

namespace glanth {
namespace {

constexpr size_t kMaxIdentitySize = 255;

bool is_diameter_identity(std::string_view text) {
  return is_name(text, kMaxIdentitySize, "-.") && !text.starts_with('.') && !text.ends_with('.');
}

std::string diameter_identity_option(OptionReader& reader, std::string_view key) {
  require_option(reader, key);
  return valid_text_option(reader, key, is_diameter_identity, "not a valid DiameterIdentity").value_or("");
}

std::vector<uint32_t> u32_array_option(OptionReader& reader, std::string_view key) {
  return list_option<uint32_t>(
      reader, key, [](const Value& element) { return element.to_integer<uint32_t>(); },
      "must be an array of integers from 0 to 4294967295");
}

std::optional<uint32_t> u32_member(const Table& entry, std::string_view key) {
  const Value* value = find(entry, key);
  return value ? value->to_integer<uint32_t>() : std::nullopt;
}

std::optional<VendorSpecificApplication> vendor_specific_entry(const Value& element) {
  using enum VendorSpecificApplication::Kind;
  const auto* entry = element.as<Table>();
  if (!entry || entry->size() != 2) return std::nullopt;
  const auto vendor_id = u32_member(*entry, "vendor_id");
  const auto auth_id = u32_member(*entry, "auth_application_id");
  const auto acct_id = u32_member(*entry, "acct_application_id");
  if (vendor_id && auth_id) return VendorSpecificApplication{*vendor_id, Auth, *auth_id};
  if (vendor_id && acct_id) return VendorSpecificApplication{*vendor_id, Acct, *acct_id};
  return std::nullopt;
}

void read_applications(OptionReader& reader, DiameterOptions& options) {
  const size_t earlier_errors = reader.errors().size();
  options.auth_application_ids = u32_array_option(reader, "auth_application_ids");
  options.acct_application_ids = u32_array_option(reader, "acct_application_ids");
  options.vendor_specific_application_ids =
      list_option(reader, "vendor_specific_application_ids", vendor_specific_entry,
                  "each entry needs vendor_id and one of auth_application_id, acct_application_id");
  if (reader.errors().size() == earlier_errors && options.auth_application_ids.empty() &&
      options.acct_application_ids.empty() && options.vendor_specific_application_ids.empty()) {
    reader.add_error("auth_application_ids", "at least one application is required");
  }
}

std::optional<IpAddress> host_ip_address_option(OptionReader& reader) {
  const auto text = reader.string_option("host_ip_address");
  if (!text) return std::nullopt;
  const auto ip = IpAddress::parse(*text);
  if (!ip) reader.add_error("host_ip_address", "not an IP address");
  return ip;
}

// With verification off, because the pair is sound or not whichever CAs this host has.
void require_matching_key(OptionReader& reader, const ClientCertificateFiles& files) {
  const auto config = build_client_config_now({.tls_verify = false}, files, reader.files_read_by());
  if (config) return;
  constexpr std::string_view kPrefix = "tls_key_file: ";
  const std::string_view text = config.error().text;
  reader.add_error("tls_key_file", text.substr(text.starts_with(kPrefix) ? kPrefix.size() : 0));
}

void read_tls(OptionReader& reader, DiameterOptions& options) {
  options.tls = parse_tls_options(reader, reader.bool_option("tls", false));
  const auto cert_file = reader.file_path_option("tls_cert_file", load_client_cert_file);
  const auto key_file = reader.file_path_option("tls_key_file", load_client_key_file);
  if (!reader.has("tls_key_file")) reader.reject_present({"tls_cert_file"}, "requires tls_key_file");
  if (!reader.has("tls_cert_file")) reader.reject_present({"tls_key_file"}, "requires tls_cert_file");
  if (!options.tls) reader.reject_present({"tls_cert_file", "tls_key_file"}, "requires tls = true");
  if (!options.tls || !cert_file || !key_file) return;

  options.client_certificate = {*cert_file, *key_file};
  if (reader.file_was_read("tls_cert_file") && reader.file_was_read("tls_key_file")) {
    require_matching_key(reader, *options.client_certificate);
  }
}

void require_cer_to_fit(OptionReader& reader, const DiameterOptions& options) {
  const IpAddress longest_local_address = *IpAddress::parse("::");
  const size_t size = diameter_encode(diameter_cer(options, longest_local_address, {})).size();
  if (size <= kMaxDiameterMessageSize) return;

  // Of lists that are equally long, the first here is blamed.
  using List = std::pair<std::string_view, size_t>;
  const List longest = std::ranges::max(
      {List{"supported_vendor_ids", options.supported_vendor_ids.size()},
       List{"vendor_specific_application_ids", options.vendor_specific_application_ids.size()},
       List{"acct_application_ids", options.acct_application_ids.size()},
       List{"auth_application_ids", options.auth_application_ids.size()}},
      {}, &List::second);
  reader.add_error(longest.first,
                   fmt::format("too many entries: the Capabilities-Exchange-Request would be {} "
                               "bytes, above Diameter's {}-byte message limit",
                               size, kMaxDiameterMessageSize));
}

}  // namespace

DiameterOptions parse_diameter_options(OptionReader& reader) {
  reader.reject_unknown_keys({"origin_host", "origin_realm", "host_ip_address", "auth_application_ids",
                              "acct_application_ids", "vendor_specific_application_ids",
                              "supported_vendor_ids", "tls", "tls_verify", "server_name", "ca_file",
                              "tls_cert_file", "tls_key_file"});
  DiameterOptions options;
  options.origin_host = diameter_identity_option(reader, "origin_host");
  options.origin_realm = diameter_identity_option(reader, "origin_realm");
  read_applications(reader, options);
  options.supported_vendor_ids = u32_array_option(reader, "supported_vendor_ids");
  options.host_ip_address = host_ip_address_option(reader);
  read_tls(reader, options);
  if (reader.errors().empty()) require_cer_to_fit(reader, options);
  return options;
}

}  // namespace glanth
