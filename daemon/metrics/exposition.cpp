/*
 * Builds a metrics page as one growing string. `family` writes the HELP and TYPE lines and
 * remembers the name; the sample methods format a value and pass it to `line`, which puts that
 * name before it. So a family has to be begun before its samples.
 */
#include "daemon/metrics/exposition.h"

#include <fmt/format.h>

#include "base/decimal.h"

namespace glanth {

std::string metric_label(std::string_view name, std::string_view value) {
  std::string label = fmt::format("{}=\"", name);
  for (const char c : value) {
    // A newline becomes a backslash and the letter n, so that the sample stays on one line.
    if (c == '\\' || c == '"' || c == '\n') label += '\\';
    label += c == '\n' ? 'n' : c;
  }
  label += '"';
  return label;
}

Exposition& Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
  family_ = name;
  text_ += fmt::format("# HELP {0} {1}\n# TYPE {0} {2}\n", name, help, type);
  return *this;
}

void Exposition::sample(uint64_t value, std::string_view labels, std::string_view more_labels) {
  line(labels, more_labels, fmt::format_int(value).c_str());
}

void Exposition::timestamp(uint64_t unix_millis, std::string_view labels) {
  // 1700000000042 gives 1700000000.042; without the padding it would end in .42.
  line(labels, {}, fmt::format("{}.{:03}", unix_millis / 1000, unix_millis % 1000));
}

void Exposition::decimal(double value, std::string_view labels) {
  line(labels, {}, shortest_decimal(value));
}

void Exposition::line(std::string_view labels, std::string_view more_labels, std::string_view value) {
  text_ += family_;
  if (!labels.empty()) {
    text_.append("{").append(labels);
    if (!more_labels.empty()) text_.append(",").append(more_labels);
    text_ += '}';
  }
  text_.append(" ").append(value).append("\n");
}

}  // namespace glanth
