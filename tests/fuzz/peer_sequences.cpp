// Sequences of datagrams from the members of a group. The input does not hold frames but says what to send:
// the frames are sealed with the group's own secrets, so that they pass authentication and reach the replay
// windows, the boot changes, the clocks, the heartbeats and the votes across messages.
#include <array>
#include <deque>

#include "base/bytes.h"
#include "daemon/peers/frame.h"
#include "daemon/peers/protocol.h"
#include "daemon/peers/voter.h"
#include "tests/fuzz/driver/target.h"

namespace glanth {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMembers = 4;  // This daemon is the first.
constexpr size_t kKeptDatagrams = 16;
constexpr std::string_view kSite = "east";

SocketAddress address_of(size_t number) {
  return SocketAddress::parse(fmt::format("192.0.2.{}:7946", number + 1)).value();
}

PeerSecret secret_of(size_t number) {
  return PeerSecret(SecretBytes(std::string(32, static_cast<char>('a' + number))));
}

std::string pick(uint8_t choice, std::initializer_list<std::string_view> choices) {
  return std::string(choices.begin()[choice % choices.size()]);
}

// What a member sends, as the input chooses it: a member, a boot of its, a number, a time and a body.
class Sender {
 public:
  explicit Sender(ByteReader& input) : input_(input) {}

  PeerMessage message(uint64_t now_ms) {
    const uint8_t who = input_.u8();
    PeerMessage message{
        .from = address_of(who % (kMembers + 1)),  // The last is no member.
        .site = std::string(who & 0x80 ? "west" : kSite),
        .number = {.boot = 0xb00700 + who % (kMembers + 1) * 4 + input_.u8() % 4, .seq = input_.u16()},
        .ts = now_ms + static_cast<int16_t>(input_.u16()),
        .gqp3 = (who & 0x40) != 0,
        .body = body(),
    };
    return message;
  }

  // With one of the secrets that the group has had.
  std::string seal(const PeerMessage& message, std::span<const PeerSecret> secrets) {
    const uint8_t choice = input_.u8();
    const auto kind = static_cast<FrameKind>(choice % 4);
    const PeerSecret& secret = secrets[(choice >> 2) % secrets.size()];
    const std::string payload = encode_peer_message(message, frame_overhead(kind));
    switch (kind) {
      case FrameKind::Gqp1: return seal_gqp1(payload, secret);
      case FrameKind::Gqp2: return seal_gqp2(payload, secret);
      case FrameKind::Gqp3: return seal_gqp3(payload, secret);
      case FrameKind::Gqp4: {
        // Mostly the sender's own boot, as the receiver requires.
        const uint64_t sender = choice & 0x80 ? message.number.boot : input_.u64();
        return seal_gqp4(payload, secret, sender, input_.u64());
      }
    }
    std::unreachable();
  }

 private:
  PeerSubject subject() {
    const uint8_t choice = input_.u8();
    return {pick(choice, {"web", "mail", ""}), pick(choice >> 2, {"digest", "other"}),
            pick(choice >> 3, {"b1", "b2", "b9"})};
  }

  std::string reason() { return std::string(input_.bytes(input_.u8() % 32)); }

  PeerBody body() {
    switch (input_.u8() % 5) {
      case 0: {
        PeerHeartbeat heartbeat;
        for (size_t count = input_.u8() % 4; count > 0; --count) {
          heartbeat.off.push_back(input_.u8() % 2 ? service_tag("web") : input_.u32());
        }
        return heartbeat;
      }
      case 1: return PeerDown{subject(), reason()};
      case 2: return PeerResult{subject(), std::nullopt, input_.u16()};
      case 3: return PeerResult{subject(), reason(), input_.u16()};
      default: return PeerOther{"later"};
    }
  }

  ByteReader& input_;
};

// This daemon's end of the group, and the check task of one backend, as the input drives them.
class Daemon {
 public:
  explicit Daemon(uint8_t settings) : config_(settings_of(settings)) {}

  void step(ByteReader& input) {
    switch (input.u8() % 8) {
      case 0: receive(sender_and_seal(input)); break;
      case 1: replay(input.u8()); break;
      case 2: receive(std::string(input.bytes(input.u8()))); break;
      case 3: pass_time(input); break;
      case 4: std::ignore = protocol_.review(now_.monotonic); break;
      case 5: check_here(input); break;
      case 6: rotate(); break;
      default: reconfigure(input.u8()); break;
    }
  }

 private:
  static PeersConfig settings_of(uint8_t bits) {
    PeersConfig config{
        .listen = address_of(0), .encrypt = (bits & 1) != 0, .accept_plaintext = (bits & 2) != 0};
    config.cipher = bits & 4 ? PeerCipher::Aes256Gcm : PeerCipher::ChaCha20Poly1305;
    for (size_t number = 0; number < kMembers; ++number) config.members.push_back(address_of(number));
    return config;
  }

  std::string sender_and_seal(ByteReader& input) {
    Sender sender(input);
    const PeerMessage message = sender.message(now_.unix_ms);
    source_ = message.from;
    return sender.seal(message, used_secrets_);
  }

  uint64_t rejected() const {
    uint64_t sum = 0;
    for (const RejectReason reason : kRejectReasons) sum += link_->stats.rejected(reason);
    return sum;
  }

  // Whatever was taken once is refused when it comes again at once.
  void receive(std::string datagram) {
    const uint64_t before = rejected();
    protocol_.receive(datagram, source_, now_);
    if (rejected() == before) {
      protocol_.receive(datagram, source_, now_);
      require(rejected() == before + 1);
    }
    kept_.emplace_back(std::move(datagram), source_);
    if (kept_.size() > kKeptDatagrams) kept_.pop_front();
  }

  void replay(uint8_t choice) {
    if (kept_.empty()) return;
    const auto& [datagram, source] = kept_[choice % kept_.size()];
    protocol_.receive(datagram, source, now_);
  }

  // The wall clock may jump either way; the monotonic one only goes on.
  void pass_time(ByteReader& input) {
    const uint16_t span_ms = input.u16();
    now_.monotonic += std::chrono::milliseconds(span_ms);
    now_.unix_ms += span_ms;
    if (span_ms & 1) now_.unix_ms += static_cast<int16_t>(input.u16()) * 100;
  }

  void check_here(ByteReader& input) {
    const uint8_t choice = input.u8();
    const BackendVoter::Progress progress{.in_fast_run = (choice & 1) != 0, .has_latency = (choice & 2) != 0};
    if (voter_.quorum_skip_check(progress, now_.monotonic)) return;
    const CheckOutcome local = choice & 4 ? CheckOutcome() : fail_down("refused");
    std::ignore = voter_.quorum_decide(local, std::chrono::milliseconds(100 + choice * 10), now_.monotonic);
    if (!local) voter_.report_down("refused", now_.monotonic);
    while (auto queued = link_->queue.try_receive()) std::ignore = protocol_.send(*queued, now_);
  }

  void rotate() {
    if (used_secrets_.size() == 3) return;
    used_secrets_.push_back(secret_of(used_secrets_.size()));
    secrets_.rotate(secret_of(used_secrets_.size() - 1), now_.monotonic);
  }

  void reconfigure(uint8_t settings) {
    config_ = settings_of(settings);
    protocol_.apply_settings(config_);
  }

  PeersConfig config_;
  std::vector<PeerSecret> used_secrets_ = [] {
    std::vector<PeerSecret> secrets;
    secrets.push_back(secret_of(0));
    return secrets;
  }();
  PeerSecrets secrets_{secret_of(0)};
  std::shared_ptr<PeerLink> link_ = [] {
    auto link = std::make_shared<PeerLink>(address_of(0));
    link->quorum.set_services(std::array{ServiceConfig{
        .name = "web", .backends = {{.addr = "b1"}, {.addr = "b2"}}, .check_digest = "digest"}});
    return link;
  }();
  PeerProtocol protocol_{config_, std::string(kSite), secrets_, *link_};
  BackendVoter voter_{link_, "web", "b1"};
  Moment now_{.monotonic = Instant(1h), .unix_ms = 1'700'000'000'000};
  SocketAddress source_ = address_of(1);
  std::deque<std::pair<std::string, SocketAddress>> kept_;
};

}  // namespace

void fuzz(std::string_view input) {
  ByteReader reader(input);
  Daemon daemon(reader.u8());
  while (!reader.at_end()) daemon.step(reader);
}

}  // namespace glanth
