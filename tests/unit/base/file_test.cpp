/*
 * Runs the plain and the secret reader over the same input and expects the same bytes or the same
 * error from both. `read_both` brings their results to one type, so each case is written once.
 * Regular files test the cap, and a pipe tests input of unknown size.
 */
#include "base/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

// Both readers, the one for secrets too, with what each gives as plain text.
Result<std::string, FileReadError> read_both(const OpenFile& file, size_t cap, bool secret) {
  if (!secret) return read_file_capped(file, cap);
  auto bytes = read_secret_capped(file, cap);
  if (!bytes) return std::unexpected(bytes.error());
  // Copied, since `bytes` ends with this call.
  return std::string(bytes->view());
}

std::string outcome(const Result<std::string, FileReadError>& read) {
  return read ? fmt::format("{} bytes", read->size()) : file_read_error_text(read.error());
}

TEST(FileRead, ReadsTheWholeFileUpToTheCap) {
  const TempDir dir;
  for (const bool secret : {false, true}) {
    // The cap itself is allowed: 65536 bytes pass under a cap of 65536 and one more fails. With
    // SIZE_MAX, a reader that computed cap + 1 would wrap to 0.
    for (const auto& [size, cap, expected] : std::initializer_list<std::tuple<size_t, size_t, std::string>>{
             {0, 0, "0 bytes"},
             {1, 0, "file is too large (more than 0 bytes)"},
             {65536, 65536, "65536 bytes"},
             {65537, 65536, "file is too large (more than 65536 bytes)"},
             {100000, SIZE_MAX, "100000 bytes"},
         }) {
      const std::string contents(size, 'x');
      const auto file = open_regular_file(dir.write("f", contents));
      const auto read = read_both(file.value(), cap, secret);
      EXPECT_EQ(outcome(read), expected) << size << " " << cap << " " << secret;
      if (read) EXPECT_EQ(*read, contents);
    }
  }
}

// A pipe has no size to go by, so the buffer grows as the bytes come.
TEST(FileRead, GrowsForWhatAPipeBrings) {
  for (const bool secret : {false, true}) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    OpenFile read_end{.fd = Fd(ends[0])};
    ASSERT_EQ(::fstat(ends[0], &read_end.status), 0);
    std::string sent;
    // 5000 numbers of 8 digits make 40000 bytes, all different, so a piece lost or moved while the
    // buffer grows would show.
    for (int i = 0; i < 5000; ++i) sent += fmt::format("{:08}", i);
    // The closure owns the write end, which must close before the reader can see the end of the
    // pipe.
    std::thread writer([&sent, write_end = Fd(ends[1])] {
      for (size_t done = 0; done < sent.size();) {
        const ssize_t count = ::write(write_end.get(), sent.data() + done, sent.size() - done);
        if (count <= 0) return;
        done += static_cast<size_t>(count);
      }
    });
    const auto read = read_both(read_end, sent.size(), secret);
    writer.join();
    EXPECT_EQ(read, sent);
  }
}

}  // namespace
}  // namespace glanth
