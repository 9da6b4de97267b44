// Notices, by inotify, that a file was written, replaced, removed or given other attributes. Reading it is
// never a change. One thread at a time may use it.
#pragma once

#include <optional>
#include <string>

#include "base/fd.h"
#include "base/result.h"

namespace glanth {

class FileWatch {
 public:
  // The directory must exist; the file need not. Looks the path up, so it may block.
  static Result<FileWatch> open(const std::string& path);

  // A non-blocking descriptor of the caller's own, which becomes readable when there are events.
  Result<Fd> events() const;

  // Says whether anything has changed since the last call, or fails for good. Never blocks.
  Result<bool> take_events();

  // Turns to the file that the path now leads to. Call it after every change; it may block.
  Result<> rearm();

 private:
  FileWatch(std::string path, Fd queue, int directory)
      : path_(std::move(path)), queue_(std::move(queue)), directory_(directory) {}

  std::string path_;
  Fd queue_;
  int directory_;
  std::optional<int> file_;
};

}  // namespace glanth
