// Waiting for an expected text in what a backend sends, however that is split into reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/options.h"

namespace glanth {

inline constexpr size_t kMaxExpectedSize = 16384;
inline constexpr size_t kMaxSearchedBodySize = 65536;

// Reads an option that holds an expected text.
std::optional<std::string> expected_text_option(OptionReader& reader, std::string_view key);

class Expectation {
 public:
  // The text is not empty and outlives the search, which covers the first `limit` bytes.
  Expectation(std::string_view text, size_t limit) : text_(text), limit_(limit) {}

  void feed(std::string_view bytes);

  bool is_met() const { return met_; }

  // How many more bytes can still change the verdict.
  size_t room() const { return met_ ? 0 : limit_ - received_.size(); }

  // As much of what came first as a reason shows.
  std::string_view excerpt() const;

 private:
  std::string_view text_;
  size_t limit_;
  std::string received_;
  bool met_ = false;
};

}  // namespace glanth
