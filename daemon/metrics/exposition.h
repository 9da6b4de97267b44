// Writes the Prometheus text format, version 0.0.4.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace glanth {

// name="value", with the value escaped.
std::string metric_label(std::string_view name, std::string_view value);

class Exposition {
 public:
  explicit Exposition(size_t expected_size) { text_.reserve(expected_size); }

  // Each begins a family, to which the samples after it belong. The name must outlive them.
  Exposition& gauge(std::string_view name, std::string_view help) { return family(name, "gauge", help); }
  Exposition& counter(std::string_view name, std::string_view help) { return family(name, "counter", help); }

  // The labels are one or more of `metric_label`, joined by commas.
  void sample(uint64_t value, std::string_view labels = {}, std::string_view more_labels = {});

  // In seconds with three decimals.
  void timestamp(uint64_t unix_millis, std::string_view labels = {});

  // With the fewest digits that read back the same, and no exponent.
  void decimal(double value, std::string_view labels);

  std::string take() { return std::move(text_); }

 private:
  Exposition& family(std::string_view name, std::string_view type, std::string_view help);
  void line(std::string_view labels, std::string_view more_labels, std::string_view value);

  std::string text_;
  std::string_view family_;
};

}  // namespace glanth
