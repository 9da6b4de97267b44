/*
 * Checks how a change of the peer secret runs over time and how it survives a restart. The
 * PeerSecrets tests rotate in memory and read the timetable through letters(): a new secret is
 * accepted at once and signs 60 s later, and the replaced one is accepted for 120 s. The
 * SecretLoad tests write secret files and a rotation record, load them at a chosen wall time and
 * expect the same timetable to go on from there.
 */
#include <sys/stat.h>

#include "base/encoding.h"
#include "base/hash.h"
#include "daemon/peers/secret_load.h"
#include "tests/unit/daemon/peers/simulated_group.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr Instant kStart(1h);

// The letter of the secret that signs, then those of the accepted ones.
std::string letters(const PeerSecrets& secrets, Duration after) {
  // secret_of() repeats one letter, so the first byte identifies a secret. "a cab" means that 'a'
  // signs while 'c', 'a' and 'b' are accepted.
  std::string text{secrets.signing(kStart + after).bytes().front(), ' '};
  for (const PeerSecret* secret : secrets.accepted(kStart + after)) text += secret->bytes().front();
  return text;
}

// The change at 59 s comes before 'b' begins to sign at 60 s, so 'b' never signs. 'c' takes over
// at 59 + 60 = 119 s, and both older secrets are accepted until 59 + 120 = 179 s.
TEST(PeerSecrets, AQuickSeriesOfChangesKeepsSigningWithTheOldest) {
  PeerSecrets secrets(secret_of('a'));
  secrets.rotate(secret_of('b'), kStart);
  secrets.rotate(secret_of('c'), kStart + 59s);
  EXPECT_EQ(letters(secrets, 118s), "a cab");
  EXPECT_EQ(letters(secrets, 119s), "c cab");
  EXPECT_EQ(letters(secrets, 178s), "c cab");
  EXPECT_EQ(letters(secrets, 179s), "c c");
}

// At 60 s 'b' already signs, so 'a' keeps its own end at 120 s instead of getting a new one from
// the second change.
TEST(PeerSecrets, ALaterChangeLeavesTheOldestItsOwnTime) {
  PeerSecrets secrets(secret_of('a'));
  secrets.rotate(secret_of('b'), kStart);
  secrets.rotate(secret_of('c'), kStart + 60s);
  EXPECT_EQ(letters(secrets, 119s), "b cba");
  EXPECT_EQ(letters(secrets, 120s), "c cb");
}

// What is forgotten is gone even for a moment at which it would still count.
TEST(PeerSecrets, ForgetsEachSecretOnceItIsNoLongerAccepted) {
  PeerSecrets secrets(secret_of('a'));
  secrets.rotate(secret_of('b'), kStart);
  secrets.rotate(secret_of('c'), kStart + 60s);
  // Asking at 0 s shows what is still stored, as no secret has run out at that moment. 'a' goes at
  // 120 s and 'b' at 60 + 120 = 180 s.
  secrets.forget_expired(kStart + 119s);
  EXPECT_EQ(letters(secrets, 0s), "b cba");
  secrets.forget_expired(kStart + 120s);
  EXPECT_EQ(letters(secrets, 0s), "b cb");
  secrets.forget_expired(kStart + 180s);
  EXPECT_EQ(letters(secrets, 0s), "c c");
}

// HMAC-SHA256 hashes a key longer than its 64-byte block, so a single hash of a 65-byte secret
// would sign just like the secret. Such a secret is hashed twice for its fingerprint; 64 bytes is
// the longest that needs one hash.
TEST(PeerSecret, ItsFingerprintNeverSignsAFrame) {
  for (const size_t size : {64, 65}) {
    const std::string bytes(size, 's');
    const PeerSecret secret{SecretBytes(bytes)};
    const PeerSecret from_record{SecretBytes(from_hex(secret.fingerprint()).value())};
    EXPECT_NE(seal_gqp1("{}", from_record), seal_gqp1("{}", secret));
    EXPECT_EQ(secret.fingerprint(), to_hex(size > 64 ? sha256(sha256(bytes)) : sha256(bytes)));
  }
}

TEST(RotationRecord, IsReadInAnyOrderButStrictly) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  // The last of two lines with the same key counts, so the bad "current=x" does no harm.
  EXPECT_EQ(RotationRecord::parse(fmt::format("changed_at=+7\r\ncurrent=x\nreplaced={}\ncurrent={}", b, a)),
            (RotationRecord{a, {{b, 7}}}));
  // Refused are a blank line, an unknown key, a time or a replaced secret without the other, a
  // negative time, and upper-case hex digits.
  for (const std::string& rest :
       std::vector<std::string>{"\n", "other=1\n", "changed_at=1\n", "replaced=" + b,
                                "changed_at=-1\nreplaced=" + b, "current=" + std::string(64, 'A')}) {
    EXPECT_FALSE(RotationRecord::parse(fmt::format("current={}\n{}", a, rest))) << rest;
  }
}

// A start with the secret 'b', and 'a' as the previous one.
class SecretLoad : public testing::Test {
 protected:
  uint64_t modified_at() const {
    struct stat status{};
    ::stat(config.secret_file.c_str(), &status);
    return status.st_mtime;
  }

  void save(char current, std::optional<RotationRecord::Change> change = std::nullopt) {
    ASSERT_TRUE(write_rotation_record(record_path, {secret_of(current).fingerprint(), std::move(change)}));
  }

  // The monotonic time of the load is the same in each test, so letters() at 0 s shows the moment
  // of the load whatever the wall time.
  LoadedSecrets load_at(uint64_t unix_seconds) {
    return load_peer_secrets(config, record_path, {kStart, unix_seconds * 1000}).value();
  }

  // Declared before the members whose initializers take their paths from it.
  TempDir directory;
  CapturedLog log;
  std::string record_path = directory.path("record");
  PeersConfig config{.secret_file = directory.write("secret", std::string(32, 'b')),
                     .previous_secret_file = directory.write("previous", std::string(32, 'a'))};
};

TEST_F(SecretLoad, IgnoresThePreviousSecretWithoutARecord) {
  const LoadedSecrets loaded = load_at(1000);
  EXPECT_EQ(letters(loaded.secrets, 0s), "b b");
  EXPECT_EQ(loaded.unsaved_record, RotationRecord{secret_of('b').fingerprint()});
  EXPECT_THAT(log.take(), ElementsAre(HasSubstr("there is no record of the secrets this daemon used")));
}

TEST_F(SecretLoad, ResumesARotationWhereItStood) {
  // The change was 30 s ago at the load, so 'b' signs after 60 - 30 = 30 s more and 'a' is
  // accepted for 120 - 30 = 90 s more.
  save('b', {{secret_of('a').fingerprint(), 1000}});
  const LoadedSecrets loaded = load_at(1030);
  EXPECT_FALSE(loaded.unsaved_record);
  EXPECT_EQ(letters(loaded.secrets, 29s), "a ba");
  EXPECT_EQ(letters(loaded.secrets, 30s), "b ba");
  EXPECT_EQ(letters(loaded.secrets, 90s), "b b");
  EXPECT_THAT(log.take(), ElementsAre(HasSubstr("peer secret changed 30s ago")));

  EXPECT_EQ(letters(load_at(1120).secrets, 0s), "b b");
  // The record names another replaced secret than the previous file holds, so that file is ignored
  // although only 30 s have passed.
  save('b', {{secret_of('z').fingerprint(), 1000}});
  EXPECT_EQ(letters(load_at(1030).secrets, 0s), "b b");
  const auto ignored = HasSubstr("it is not the secret this daemon replaced less than 120s ago");
  EXPECT_THAT(log.take(), ElementsAre(ignored, ignored));
}

TEST_F(SecretLoad, DatesAChangeMadeWhileStoppedByTheFile) {
  save('a');
  // The record still names 'a' as current, so the change is dated by the modification time of the
  // file. 70 s later 'b' signs and 'a' is still accepted.
  const LoadedSecrets loaded = load_at(modified_at() + 70);
  EXPECT_EQ(letters(loaded.secrets, 0s), "b ba");
  EXPECT_EQ(loaded.unsaved_record.value().last_change,
            (RotationRecord::Change{secret_of('a').fingerprint(), modified_at()}));
}

TEST_F(SecretLoad, SaysNothingOfAPreviousSecretThatIsTheCurrentOne) {
  config.previous_secret_file = config.secret_file;
  EXPECT_EQ(letters(load_at(1000).secrets, 0s), "b b");
  EXPECT_THAT(log.take(), IsEmpty());
}

}  // namespace
}  // namespace glanth
