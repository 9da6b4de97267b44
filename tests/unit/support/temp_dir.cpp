/*
 * Makes a directory of its own for a test, and removes it with its contents at the end.
 */
#include "tests/unit/support/temp_dir.h"

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>

#include "base/fd.h"

namespace glanth {

TempDir::TempDir() : root_(std::filesystem::temp_directory_path() / "glanth-XXXXXX") {
  // mkdtemp replaces the X's in place, so root_ then holds the real name.
  if (!::mkdtemp(root_.data())) throw std::runtime_error("cannot make " + root_);
}

TempDir::~TempDir() {
  // Takes the error, so that a failed removal does not throw from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(std::string_view name) const {
  return fmt::format("{}/{}", root_, name);
}

std::string TempDir::write(std::string_view name, std::string_view contents) const {
  std::string file = path(name);
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!write_all(fd.get(), contents)) throw std::runtime_error("cannot write " + file);
  return file;
}

}  // namespace glanth
