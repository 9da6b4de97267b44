/*
 * Turns small TOML texts into either a Config or a list of problems. config_of serves the accepted
 * texts; problems_of joins the problems line by line, so that a test pins wording, key path and
 * order together. Problems follow the validator's own order of sections and keys, not that of the
 * text, and a bad value in one section does not stop the others from being checked. The last test
 * fixes the digest of a check definition.
 */
#include "daemon/config/validate.h"

#include <gmock/gmock.h>

#include "base/encoding.h"
#include "base/hash.h"
#include "daemon/config/check_digest.h"
#include "tests/unit/support/config_text.h"
#include "tests/unit/support/temp_dir.h"

namespace glanth {
namespace {

using testing::ElementsAre;

SocketAddress address(std::string_view text) {
  return SocketAddress::parse(text).value();
}

// The problem lines, each after a line feed, so that a raw string can begin on a line of its own.
std::string problems_of(std::string_view toml) {
  const auto config = validate_text(toml);
  return config ? "" : "\n" + join(problem_lines(config.error()), "\n");
}

TEST(Validate, EmptySectionTurnsItsServerOnWithTheDefaults) {
  const Config empty = config_of("");
  EXPECT_FALSE(empty.dns || empty.metrics || empty.peers);

  const Config config = config_of("[dns]\n[metrics]");
  EXPECT_THAT(config.dns.value().listen, ElementsAre(address("127.0.0.1:5300")));
  EXPECT_THAT(config.metrics.value().listen, ElementsAre(address("127.0.0.1:5301")));
  // An absent allow list stays unset; an empty one in the text is refused, as
  // DnsAndMetricsProblems shows.
  EXPECT_FALSE(config.metrics->allow);
}

TEST(Validate, SectionsAreNormalised) {
  const Config config = config_of(R"(
    site = "Edge-01"
    log = { level = "warn", format = "json" }
    store = { map_size = "1048577", file_mode = "600", lock_file_mode = "0606", sync = true }
    dns = { zone = "Svc.Example.ORG.", ttl = "1h", rate_limit = 1000000 }
    metrics.allow = ["10.0.0.1/8", "10.0.0.1/08", "::/0"])");
  EXPECT_EQ(config.site, "edge-01");
  EXPECT_EQ(std::pair(config.log.level, config.log.format), std::pair(LogLevel::Warn, LogFormat::Json));
  const StoreConfig& store = config.store;
  // The size is raised to a multiple of 64 KiB: 1048577 is 16 * 65536 + 1 and becomes 17 * 65536 =
  // 1114112.
  EXPECT_EQ(std::tuple(store.map_size, store.file_mode, store.lock_file_mode, store.sync),
            std::tuple(1114112, 0600, 0606, true));
  EXPECT_EQ(std::tuple(config.dns->zone, config.dns->ttl, config.dns->rate_limit),
            std::tuple("svc.example.org", 3600, 1000000));
  // Host bits are kept. The first two entries end up equal but are not reported, because
  // duplicates are found by the text as written, where /08 differs from /8.
  EXPECT_EQ(fmt::format("{}", fmt::join(*config.metrics->allow, " ")), "10.0.0.1/8 10.0.0.1/8 ::/0");
}

TEST(Validate, ServicesInheritTheDefaultsAndAreSortedByTheirNormalisedNames) {
  const Config config = config_of(R"(
    defaults = { interval = "24h", rise = 5, jitter = "50%", on_all_down = "closed", peers = false }
    [services."Web."]
    check = "tcp"
    rise = 1
    slow_start = "1h"
    balance = "sticky"
    dns_ttl = "0"
    backends = ["[0:0::A%0]:80", { addr = "10.0.0.1:80", weight = 100, site = "A", backup = true, drain = true }]
    [services.api]
    check = "tcp"
    backends = ["10.0.0.1:80"])");
  ASSERT_EQ(config.services.size(), 2U);
  const ServiceConfig& web = config.services[1];
  EXPECT_EQ(web.name, "web");
  // Three layers meet here: rise 1 is the service's own, interval 24h and jitter 0.5 come from the
  // defaults table, and timeout 1s and fall 3 are built in.
  EXPECT_EQ(web.settings,
            (ServiceSettings{24h, 1s, 1h, 1, 3, 0.5, OnAllDown::Closed, Balance::Sticky, false}));
  EXPECT_EQ(web.dns_ttl, 0U);
  // Addresses are rewritten in their short form, here without the %0, and the backend's name
  // follows the rewritten address.
  EXPECT_THAT(web.backends,
              ElementsAre(BackendConfig{"[::a]:80", address("[::a]:80")},
                          BackendConfig{"10.0.0.1:80", address("10.0.0.1:80"), "a", 100, true, true}));
  EXPECT_EQ(config.services[0].settings.rise, 5U);
}

TEST(Validate, ProblemsComeInTheOrderOfTheSections) {
  // The text lists its keys in exactly the opposite order to the one expected, so an order taken
  // from the text would fail. site is asked for as soon as peers is present, even as a number.
  EXPECT_EQ(problems_of("services = 1\ndefaults = 1\npeers = 1\nmetrics = 1\ndns = 1\nlog = 1\nstore = 1\n"
                        "plugins = 1\nzz = 1\n'a a' = 1"),
            R"(
"a a": unknown key
zz: unknown key
plugins: must be a table
store: must be a table
log: must be a table
dns: must be a table
metrics: must be a table
peers: must be a table
site: site is required when [peers] is set
defaults: must be a table
services: must be a table)");
}

TEST(Validate, StoreAndLogProblems) {
  // 416 equals 0640, yet a mode is taken only as a string of octal digits. 1048575 is one byte
  // below the minimum of 1MiB.
  EXPECT_EQ(problems_of(R"(
    site = "a_b"
    store = { path = "", map_size = "1048575", file_mode = 416, lock_file_mode = "1777", sync = 1 }
    log = { level = "INFO", format = true })"),
            R"(
site: invalid site label: 1-63 characters of [a-z0-9-], not starting or ending with -
store.sync: must be true or false
store.path: must not be empty
store.map_size: must be at least 1MiB
store.file_mode: must be a string
store.lock_file_mode: must be an octal mode string such as "0644"
log.format: must be one of text, json
log.level: must be one of trace, debug, info, warn, error)");
  // The largest uint64_t parses as a size but cannot be rounded up to a multiple of 64 KiB without
  // overflowing.
  EXPECT_EQ(problems_of("store.map_size = '18446744073709551615'"), "\nstore.map_size: too large");
  EXPECT_EQ(problems_of("store.map_size = '64M'"), "\nstore.map_size: invalid size, use e.g. \"64MiB\"");
}

TEST(Validate, DnsAndMetricsProblems) {
  // Listen addresses are compared after parsing, so [0::1] repeats [::1], and the message shows
  // the parsed form. The index in a key is the position in the array, refused entries included.
  EXPECT_EQ(problems_of(R"(
    dns = { listen = ["[::1]:53", "[0::1]:53", "127.0.0.1:0"], zone = "a..", ttl = "1500ms", rate_limit = -1 }
    metrics = { listen = [], allow = ["10.0.0.0/8", "10.0.0.0/8", "10.0.0.0/33", "10.0.0.0/+8"] })"),
            R"(
dns.listen[1]: duplicate listen address "[::1]:53"
dns.listen[2]: listen address must be an IP literal with port: IPv4:port or [IPv6]:port, port 1-65535
dns.zone: invalid zone name: labels of [a-z0-9-], 1-63 characters each, 253 characters total
dns.ttl: ttl must be whole seconds
dns.rate_limit: rate_limit must be 0 to 1000000
metrics.listen: listen must not be empty
metrics.allow[1]: duplicate allow entry "10.0.0.0/8"
metrics.allow[2]: allow entry must be an address with a prefix length, such as "10.0.0.0/8"
metrics.allow[3]: allow entry must be an address with a prefix length, such as "10.0.0.0/8")");

  // Four labels of 60 and three dots make 243 characters, one above the limit.
  const std::string long_zone = join(std::vector(4, std::string(60, 'z')), ".");
  EXPECT_EQ(problems_of("dns = { listen = '::1', ttl = '3601s', rate_limit = 1.0, zone = '" + long_zone +
                        "' }\nmetrics.allow = []"),
            R"(
dns.listen: must be an array of "ip:port" strings
dns.zone: zone name longer than 242 characters
dns.ttl: ttl above 3600s
dns.rate_limit: must be an integer
metrics.allow: allow must not be empty)");
}

TEST(Validate, PeersProblems) {
  EXPECT_EQ(problems_of("site = 'a'\npeers = { encrypt = 0, cipher = 'AES' }"), R"(
peers.encrypt: encrypt must be true or false
peers.cipher: cipher must be "chacha20-poly1305" or "aes-256-gcm"
peers.listen: missing: this daemon's peer address
peers.members: missing: the addresses of every member
peers.secret_file: missing: the file holding the peer secret)");

  // A repeated member stays in the list for the later checks, which is why members[1] is reported
  // twice. The IPv4 listen address causes two kinds of problem: it is not among the members, and
  // their family differs from its own.
  EXPECT_EQ(problems_of(R"(site = "a"
    [peers]
    encrypt = false
    accept_plaintext = false
    cipher = "aes-256-gcm"
    listen = "10.0.0.1:7"
    members = ["[::1]:7", "[::1]:7", 7]
    secret_file = ""
    previous_secret_file = "old.key")"),
            R"(
peers.accept_plaintext: accept_plaintext = false needs encrypt = true: this daemon would send the plaintext messages it refuses
peers.cipher: cipher = "aes-256-gcm" needs encrypt = true: this daemon sends no encrypted messages
peers.members[1]: duplicate member "[::1]:7"
peers.members[2]: member must be an IP literal with port: IPv4:port or [IPv6]:port, port 1-65535
peers.listen: listen must be one of members
peers.members[0]: member must be of the same address family (IPv4 or IPv6) as listen
peers.members[1]: member must be of the same address family (IPv4 or IPv6) as listen
peers.secret_file: must be an absolute path
peers.previous_secret_file: must be an absolute path)");

  EXPECT_EQ(
      problems_of("site = 'a'\npeers = { listen = '0.0.0.0:7', members = ['10.0.0.1:7'], secret_file = 1 }"),
      R"(
peers.listen: listen must be a specific address, not 0.0.0.0 or ::
peers.members: members must list 2 to 64 addresses
peers.secret_file: must be a string)");
}

TEST(Validate, PlaintextIsAcceptedByDefaultOnlyWithoutEncryption) {
  const TempDir dir;
  // The text ends inside [peers], so a line appended to it lands in that section. The key has 32
  // bytes, the shortest that check_secret_file takes.
  const std::string group = fmt::format(
      "site = 'a'\n[peers]\nlisten = '[::1]:1'\nmembers = ['[::1]:2', '[::1]:1']\nsecret_file = '{}'\n",
      dir.write("key", std::string(32, 's')));
  EXPECT_FALSE(config_of(group).peers.value().accept_plaintext);
  EXPECT_TRUE(config_of(group + "encrypt = false").peers.value().accept_plaintext);
  // encrypt is left out here and counts as true; otherwise this cipher would be refused for want
  // of encryption.
  EXPECT_EQ(config_of(group + "cipher = 'aes-256-gcm'").peers.value().cipher, PeerCipher::Aes256Gcm);
}

TEST(Validate, ServiceOfARefusedPluginHasNoProblemOfItsOwn) {
  // The service names pg_main, which is declared but refused, and gets no second problem about an
  // unknown checker. A bad name does not end the checks of an entry: Redis is also reported for
  // not being a table.
  EXPECT_EQ(problems_of(R"(
    plugins = { Redis = 1, exec = { command = ["/bin/sh"] }, pg_main = { x = 1, env_pass = 1 } }
    services.db = { check = "pg_main", backends = ["10.0.0.1:1"] })"),
            R"(
plugins.Redis: invalid plugin name: 1-63 characters of [a-z0-9_-]
plugins.Redis: must be a table
plugins.exec: name is reserved for a built-in checker
plugins.pg_main.x: unknown key
plugins.pg_main.env_pass: must be an array of strings
plugins.pg_main.command: missing required key)");
}

TEST(Validate, SettingProblems) {
  // The two raw strings join without a line break, which keeps the inline table on one line.
  // "nan%" parses as a percentage and must still fall outside the range, although NaN compares
  // false with both bounds. 4294967296 is 2^32, one above the limit.
  EXPECT_EQ(
      problems_of(
          R"(defaults = { check = "tcp", interval = "99ms", timeout = "9ms", slow_start = "500ms",)"
          R"(rise = 0, fall = 4294967296, jitter = "nan%", on_all_down = "Open", balance = "x", peers = "true" })"),
      R"(
defaults.check: unknown key
defaults.interval: interval below 100ms
defaults.timeout: timeout below 10ms
defaults.slow_start: slow_start must be 0s or from 1s to 1h
defaults.rise: rise must be at least 1
defaults.fall: fall must be at most 4294967295
defaults.jitter: jitter above 50% or below 0%
defaults.on_all_down: must be "open" or "closed"
defaults.balance: balance must be round-robin, sticky, failover, weighted, locality, or fastest
defaults.peers: peers must be true or false)");
  // One nanosecond above 24h is enough to be refused, so the limit cannot be compared in whole
  // seconds or milliseconds.
  EXPECT_EQ(
      problems_of("defaults = { interval = '86400.000000001s', timeout = ' 5', rise = '2', jitter = '10' }"),
      R"(
defaults.interval: interval above 24h
defaults.timeout: invalid duration " 5", use e.g. "500ms" or "2s"
defaults.rise: must be an integer
defaults.jitter: invalid jitter "10", use e.g. "10%")");
}

TEST(Validate, TimeoutAboveIntervalIsReportedWhereEitherWasSet) {
  // The default timeout of 3s exceeds the built-in interval of 2s and is reported once; `inherits`
  // sets neither value and repeats nothing. `equal` passes, as 3s does not exceed 3s. `short` sets
  // just the interval, but the problem still goes to its timeout key.
  EXPECT_EQ(problems_of(R"(
    defaults.timeout = "3s"
    services.inherits = { check = "tcp", backends = ["10.0.0.1:1"] }
    services.equal = { check = "tcp", backends = ["10.0.0.1:1"], interval = "3s" }
    services.short = { check = "tcp", backends = ["10.0.0.1:1"], interval = "1s" })"),
            R"(
defaults.timeout: timeout must not exceed interval
services.short.timeout: timeout must not exceed interval)");
}

TEST(Validate, ServiceProblems) {
  // The first three names normalise to web. Entries are taken in byte order, capitals first, and a
  // duplicate is reported against the one just before it: "web." names web, not Web. A duplicate
  // still has its other keys checked. Checker names are case-sensitive, so TCP is unknown.
  EXPECT_EQ(problems_of(R"([services]
    Web = { check = "TCP", backends = [], dns_ttl = "2h", check_options = 1, port = 1 }
    web = { check = "tcp", backends = "x", check_options = { "a b" = 1 } }
    "web." = 1
    web_1 = {})"),
            R"(
services.Web.port: unknown key
services.Web.backends: must not be empty
services.Web.dns_ttl: dns_ttl above 3600s
services.Web.check_options: must be a table
services.Web.check: unknown checker `TCP`
services.web: duplicate service "web" (also defined as "Web")
services.web.backends: must be an array of "ip:port" strings or { addr, weight, site, backup, drain } tables
services.web.check_options.a b: unknown key
services."web.": duplicate service "web" (also defined as "web")
services."web.": must be a table
services.web_1: invalid service name: labels of [a-z0-9-], 1-63 characters each, 253 characters total
services.web_1.backends: missing required key
services.web_1.check: missing required key)");
}

TEST(Validate, BackendProblems) {
  // Duplicates are found by the parsed address, but the message quotes the text as written, unlike
  // the one for listen addresses. d consists of a backup alone, just like c, yet its bad weight is
  // the one problem reported.
  EXPECT_EQ(problems_of(R"([services]
    a = { check = "tcp", backends = ["[::1]:80", { addr = "[0::1]:80" }, "010.0.0.1:80", 5, {}] }
    b = { check = "tcp", backends = [{ addr = 1, weight = 101, site = "-a", backup = 1, drain = 1 }] }
    c = { check = "tcp", backends = [{ addr = "10.0.0.1:80", backup = true }] }
    d = { check = "tcp", backends = [{ addr = "10.0.0.1:80", backup = true, weight = "1" }] })"),
            R"(
services.a.backends[1]: duplicate backend "[0::1]:80"
services.a.backends[2]: backend "010.0.0.1:80" must be an IP literal with port: IPv4:port or [IPv6]:port, port 1-65535
services.a.backends[3]: must be a string or a table
services.a.backends[4]: backend table needs addr
services.b.backends[0].drain: drain must be true or false
services.b.backends[0].backup: backup must be true or false
services.b.backends[0].weight: weight must be from 1 to 100
services.b.backends[0].site: invalid site label: 1-63 characters of [a-z0-9-], not starting or ending with -
services.b.backends[0].addr: must be a string
services.c.backends: at least one backend must not be a backup
services.d.backends[0].weight: weight must be from 1 to 100)");
}

TEST(Validate, SrvTargetNamesMustFitInsideTheZone) {
  const std::string name = join(std::vector(4, std::string(52, 'n')), ".") + ".z";  // 213 characters.
  const auto problems = [](std::string_view zone, std::string_view service) {
    return problems_of(
        fmt::format("dns.zone = '{}'\n[services.'{}']\ncheck = 'tcp'\nbackends = ['10.0.0.1:1', '[::1]:1']",
                    zone, service));
  };
  // The limit covers <ip label>.<service>: 253 less 213 and the dot leaves 39 characters, which
  // the label of [::1] fills exactly.
  EXPECT_EQ(problems("z", name), "");
  // One character more passes here, because the service name does not end in the zone.
  EXPECT_EQ(problems("other", "n" + name), "");
  // The IPv4 backend at index 0 has a shorter label and still fits, so the problem names index 1
  // alone.
  EXPECT_EQ(problems("z", "n" + name),
            "\nservices.\"n" + name +
                "\".backends[1]: service name too long for this backend's SRV target name "
                "(<ip label>.<service>, at most 253 characters)");
  // 66 characters are few in total, but a label of 64 exceeds the 63 that DNS allows, so even the
  // IPv4 backend is reported.
  EXPECT_THAT(problems("z", std::string(64, 'n') + ".z"),
              testing::HasSubstr("backends[0]: service name too long"));
}

TEST(Validate, CheckDigestHashesTheTextThatPeersAgreeOn) {
  // The digest is the first 32 hex digits, or 16 bytes, of a SHA-256 over JSON without blanks. The
  // timeout enters in whole milliseconds, so the 1000.5 ms below are cut to 1000.
  const auto digest_of = [](std::string_view json) { return to_hex(sha256(json)).substr(0, 32); };
  EXPECT_EQ(config_of("services.a = { check = 'tcp', backends = ['10.0.0.1:1'], timeout = '1.0005s' }")
                .services[0]
                .check_digest,
            digest_of(R"({"checker":"tcp","options":{},"timeout_ms":1000})"));
  // z is written first but hashed last, as the keys are sorted; NaN becomes null, and a date is
  // wrapped in an object with a marker key. A change to any of this alters the digest, so daemons
  // that build the text differently would disagree about the same check.
  EXPECT_EQ(
      check_digest("p", table_of("z = nan\nb = [{ at = 2026-01-31 }]\na = 'é'"), 10ms),
      digest_of(R"({"checker":"p","options":{"a":"é","b":[{"at":{"$__toml_private_datetime":"2026-01-31"}}],)"
                R"("z":null},"timeout_ms":10})"));
}

}  // namespace
}  // namespace glanth
