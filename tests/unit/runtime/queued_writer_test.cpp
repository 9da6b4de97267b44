#include "runtime/queued_writer.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "base/fd.h"

namespace glanth {
namespace {

std::string drop_notice(uint64_t count) {
  return fmt::format("[{} dropped]\n", count);
}

std::string read_to_end(const Fd& fd) {
  std::string bytes;
  std::array<char, 4096> buffer;
  while (true) {
    const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
    if (count <= 0) return bytes;
    bytes.append(buffer.data(), count);
  }
}

// With the pipe full, the writer's thread is blocked and the queue soon full. Each run of texts that it
// dropped becomes one notice in its place, once the reader reads again.
TEST(QueuedWriter, KeepsTheOrderAndPutsANoticeWhereTextsWereDropped) {
  Pipe pipe = make_pipe().value();
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  const std::string filler(static_cast<size_t>(::fcntl(pipe.write_end.get(), F_GETPIPE_SZ)), 'x');
  ASSERT_TRUE(write_all(pipe.write_end.get(), filler));

  std::string expected = filler;
  std::optional<QueuedWriter> writer(std::in_place, pipe.write_end.get(), 2, drop_notice);
  uint64_t dropped = 0;
  uint64_t dropped_in_all = 0;
  for (int n = 0; n < 8; ++n) {
    const std::string text = fmt::format("line {}\n", n);
    if (!writer->write(text)) {
      ++dropped;
      ++dropped_in_all;
      continue;
    }
    if (dropped > 0) expected += drop_notice(std::exchange(dropped, 0));
    expected += text;
  }
  EXPECT_FALSE(writer->flush(10ms));
  EXPECT_GE(dropped_in_all, 4);

  std::string output;
  std::thread reader([&] { output = read_to_end(pipe.read_end); });
  EXPECT_TRUE(writer->flush(60s));
  writer->write("after\n");
  writer.reset();
  pipe.write_end = Fd();
  reader.join();
  EXPECT_EQ(output, expected + (dropped > 0 ? drop_notice(dropped) : "") + "after\n");
}

// A descriptor that takes part of a write and then fails, as a disk that fills up does: the text that it cut
// short is finished before any other, and those that it never began are counted in the next notice.
TEST(QueuedWriter, FinishesATextThatAWriteCutShortAndCountsThoseThatItLost) {
  Pipe pipe = make_pipe().value();
  ASSERT_GT(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 0);
  const auto room = static_cast<size_t>(::fcntl(pipe.write_end.get(), F_GETPIPE_SZ));
  ASSERT_TRUE(set_non_blocking(pipe.write_end));
  QueuedWriter writer(pipe.write_end.get(), 8, drop_notice);
  const std::string cut_short = std::string(room + 100, 'x') + "\n";

  ASSERT_TRUE(writer.write(cut_short));
  ASSERT_TRUE(writer.flush(60s));
  ASSERT_TRUE(writer.write("lost\n"));
  ASSERT_TRUE(writer.flush(60s));
  std::string output(room, '\0');
  ASSERT_EQ(::read(pipe.read_end.get(), output.data(), room), static_cast<ssize_t>(room));
  ASSERT_TRUE(writer.write("after\n"));
  ASSERT_TRUE(writer.flush(60s));

  // All that is left is in the pipe, and fits it.
  std::string rest(room, '\0');
  const ssize_t count = ::read(pipe.read_end.get(), rest.data(), rest.size());
  ASSERT_GT(count, 0);
  output.append(rest, 0, static_cast<size_t>(count));
  EXPECT_EQ(output, cut_short + drop_notice(1) + "after\n");
}

}  // namespace
}  // namespace glanth
