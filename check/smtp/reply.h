// SMTP replies (RFC 5321, section 4.2), put together line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/check_error.h"

namespace glanth {

class SmtpReply {
 public:
  // Takes a line with its line feed.
  CheckResult<> add_line(std::string_view line);

  bool is_complete() const { return complete_; }

  // The rest is for a complete reply.

  uint16_t code() const { return code_; }

  // The code and the text of the first line.
  std::string summary() const;

  bool has_starttls() const;

 private:
  uint16_t code_ = 0;
  std::vector<std::string> texts_;
  size_t size_ = 0;
  bool complete_ = false;
};

}  // namespace glanth
