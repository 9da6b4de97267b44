// A private directory that is removed with everything in it.
#pragma once

#include <string>
#include <string_view>

namespace glanth {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  std::string path(std::string_view name) const;

  // Writes a file of mode 0600, and gives its path.
  std::string write(std::string_view name, std::string_view contents) const;

 private:
  std::string root_;
};

}  // namespace glanth
