/*
 * Reads a service's backends, each written as a plain string or as a table with options. Reading
 * goes on after a bad element, so that its neighbours are checked too. Whether the list is usable
 * is decided at the end, by comparing the number of problems before and after.
 */
#include "daemon/config/backends.h"

#include <algorithm>
#include <set>

namespace glanth {
namespace {

constexpr uint32_t kMaxWeight = 100;

std::optional<uint32_t> get_weight(const TableReader& table) {
  const Value* value = table.find("weight");
  if (!value) return std::nullopt;
  // 1 and 100 pass; 0 and 101 are reported, and the backend then keeps its default weight, as it
  // does without the key.
  if (const auto weight = value->to_integer<uint32_t>(); weight >= 1U && weight <= kMaxWeight) return weight;
  table.report("weight", fmt::format("weight must be from 1 to {}", kMaxWeight));
  return std::nullopt;
}

// Fills in all but the address, and gives that as written; null when there is none.
const std::string* read_element(const TableReader& service, const Value& element, const std::string& path,
                                BackendConfig& backend) {
  // A plain string sets no options, so the backend keeps its defaults.
  if (const auto* text = element.as<std::string>()) return text;
  if (!element.as<Table>()) {
    service.report_at(path, "must be a string or a table");
    return nullptr;
  }
  const TableReader table = service.enter(*element.as<Table>(), path);
  table.walk_table_keys({"addr", "weight", "site", "backup", "drain"});
  backend.drain = table.get_bool("drain").value_or(backend.drain);
  backend.backup = table.get_bool("backup").value_or(backend.backup);
  backend.weight = get_weight(table).value_or(backend.weight);
  backend.site = table.get_site_label();
  if (!table.has("addr")) table.report_at(path, "backend table needs addr");
  return table.get_string("addr");
}

std::vector<BackendConfig> read_elements(const TableReader& service, const Array& elements) {
  std::vector<BackendConfig> backends;
  backends.reserve(elements.size());
  std::set<SocketAddress> seen;
  for (size_t i = 0; i < elements.size(); ++i) {
    const std::string path = service.path_of("backends", i);
    BackendConfig backend;
    const std::string* text = read_element(service, elements[i], path, backend);
    if (!text) continue;
    const std::string subject = fmt::format(R"(backend "{}")", *text);
    const auto address = service.read_address(*text, path, subject);
    if (!address) continue;
    // The duplicate still joins the list, but its report makes parse_backends give up the whole
    // list.
    if (!seen.insert(*address).second) service.report_at(path, "duplicate " + subject);
    backend.socket_addr = *address;
    // The address is written out again from its parsed form, so it may differ from the text in the
    // file. Configurations are later compared by this form.
    backend.addr = address->to_string();
    backends.push_back(std::move(backend));
  }
  return backends;
}

}  // namespace

std::vector<BackendConfig> parse_backends(const TableReader& service) {
  // Counted before anything is read here, so that earlier problems elsewhere do not discard a good
  // array.
  const size_t earlier_problems = service.problem_count();
  service.require("backends");
  const auto* elements = service.get<Array>(
      "backends", R"(must be an array of "ip:port" strings or { addr, weight, site, backup, drain } tables)");
  if (!elements) return {};
  if (elements->empty()) service.report("backends", "must not be empty");

  std::vector<BackendConfig> backends = read_elements(service, *elements);
  if (service.problem_count() > earlier_problems) return {};
  // An empty list would pass all_of and get a misleading second report, but it has been reported
  // and returned above.
  if (!std::ranges::all_of(backends, &BackendConfig::backup)) return backends;
  service.report("backends", "at least one backend must not be a backup");
  return {};
}

}  // namespace glanth
