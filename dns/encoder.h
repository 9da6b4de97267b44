// Writes DNS messages, with name compression. An encoder that is used again allocates nothing new.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/bytes.h"
#include "dns/message.h"

namespace glanth::dns {

// The caller adds things in the order of their sections. All records are of class IN.
class Encoder {
 public:
  static constexpr size_t kOptSize = 11;

  // The message as it was at one time.
  struct Mark {
    size_t size = kHeaderSize;
    std::array<uint16_t, 4> counts{};
  };

  // Both drop the previous message.
  void begin(const Question& question);
  void begin(const QuestionSection& echoed);

  void add_address(Section section, const Name& owner, uint32_t ttl, const IpAddress& address);
  void add_srv(Section section, const Name& owner, uint32_t ttl, const SrvData& srv);
  void add_soa(Section section, const Name& owner, uint32_t ttl, const SoaData& soa);

  // Without flags or options. It takes the bits of the response code that the header has no room for.
  void add_opt(const Edns& edns, Rcode rcode);

  size_t size() const { return bytes_.size(); }
  Mark mark() const { return {size(), counts_}; }
  void rewind(const Mark& mark);

  // The message, which is valid until the encoder is next used.
  std::string_view finish(const Header& header);

 private:
  struct Span {
    size_t offset;
    size_t size;
  };

  ByteWriter out() { return ByteWriter(bytes_); }
  void write_full_name(const Name& name);
  void write_name(const Name& name);
  std::optional<size_t> find_written(std::string_view suffix) const;

  template <typename WriteData>
  void add_record(Section section, const Name& owner, RecordType type, uint32_t ttl, WriteData write_data);

  std::string bytes_;
  std::array<uint16_t, 4> counts_{};  // By section.
  std::vector<Span> full_names_;      // What a compression pointer may point into.
};

// A message as it is sent over TCP.
std::string with_length_prefix(std::string_view message);

}  // namespace glanth::dns
