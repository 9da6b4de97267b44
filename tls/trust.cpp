#include "tls/trust.h"

#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <variant>

#include "base/ascii.h"
#include "runtime/shared_call.h"
#include "tls/file_cache.h"
#include "tls/pem.h"

namespace glanth {
namespace {

constexpr size_t kMaxCaFileSize = 8 << 20;
constexpr Duration kSystemRootsRetry = 1s;

using Certificates = std::vector<std::string>;

// In the order of X509_NAME_cmp, which is the one by which a verification matches names.
struct NameOrder {
  bool operator()(const X509_NAME* left, const X509_NAME* right) const {
    return X509_NAME_cmp(left, right) < 0;
  }
};

}  // namespace

// OpenSSL's own store sorts all of its certificates again for each one added, which made a CA file of
// 8,000 certificates take 9 s. A verification looks anchors up by name only, so it is given those that
// bear a name it could ask for, from an index by name.
struct Trust::Anchors {
  std::multimap<const X509_NAME*, Certificate, NameOrder> by_subject;  // Keyed by the certificate's own.

  // The anchors named as the subject or the issuer of a certificate that was sent, or as the issuer of
  // one of those anchors, and so on up.
  CertificateStack for_chain(X509* leaf, STACK_OF(X509) * sent) const {
    CertificateStack chosen(sk_X509_new_null());
    if (!chosen) throw std::bad_alloc();
    std::vector<const X509_NAME*> names;
    const auto ask_about = [&names](X509* certificate) {
      names.push_back(X509_get_subject_name(certificate));
      names.push_back(X509_get_issuer_name(certificate));
    };
    if (leaf) ask_about(leaf);
    for (int i = 0; i < sk_X509_num(sent); ++i) ask_about(sk_X509_value(sent, i));
    std::set<const X509_NAME*, NameOrder> asked;
    while (!names.empty()) {
      const X509_NAME* name = names.back();
      names.pop_back();
      if (!asked.insert(name).second) continue;
      const auto [first, last] = by_subject.equal_range(name);
      for (auto anchor = first; anchor != last; ++anchor) {
        X509* certificate = anchor->second.get();
        if (sk_X509_push(chosen.get(), certificate) == 0) throw std::bad_alloc();
        X509_up_ref(certificate);
        names.push_back(X509_get_issuer_name(certificate));
      }
    }
    return chosen;
  }
};

namespace {

// Called by OpenSSL, which an exception must not cross.
int verify_against(X509_STORE_CTX* check, void* anchors) {
  try {
    const CertificateStack chosen = static_cast<const Trust::Anchors*>(anchors)->for_chain(
        X509_STORE_CTX_get0_cert(check), X509_STORE_CTX_get0_untrusted(check));
    X509_STORE_CTX_set0_trusted_stack(check, chosen.get());
    const int verdict = X509_verify_cert(check);
    X509_STORE_CTX_set0_trusted_stack(check, nullptr);
    return verdict;
  } catch (const std::bad_alloc&) {
    X509_STORE_CTX_set_error(check, X509_V_ERR_OUT_OF_MEM);
    return 0;
  }
}

Result<Trust> parse_ca_file(std::string_view text) {
  TRY_ASSIGN(const Certificates certificates, pem_certificates(text));
  return Trust(certificates);
}

FileCache<Trust>& ca_files() {
  static FileCache<Trust> cache(kMaxCaFileSize, parse_ca_file);
  return cache;
}

Result<SharedTrust> usable_ca_file(std::string_view path, const FileCache<Trust>::Loaded& trust) {
  if (!trust) return std::unexpected(file_load_failure("ca_file", path, trust.error()));
  if (!(*trust)->has_anchors()) return fail("ca_file: no usable certificate");
  return *trust;
}

// Whether a load of the system's certificates found them all.
struct SystemCertificates {
  Certificates all;
  bool is_short_of_resources = false;

  void add_file(const std::string& path) {
    const auto text = open_capped(path, kMaxCaFileSize);
    const auto* io = text ? nullptr : std::get_if<IoError>(&text.error());
    if (io && is_local_failure(*io)) is_short_of_resources = true;
    if (!text) return;
    for (std::string& der : pem_certificates(*text).value_or(Certificates())) all.push_back(std::move(der));
  }

  void add_directory(std::string_view path) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(path, error); entry != end(entry);
         entry.increment(error)) {
      add_file(entry->path());
    }
    if (error && is_local_failure(IoError::os(error.value()))) is_short_of_resources = true;
  }
};

SystemCertificates system_certificates() {
  SystemCertificates found;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* directories = std::getenv("SSL_CERT_DIR");
  if (!file && !directories) {
    found.add_file(X509_get_default_cert_file());
    if (found.all.empty()) found.add_directory(X509_get_default_cert_dir());
  }
  if (file) found.add_file(file);
  if (directories) {
    for (const std::string_view directory : split(directories, ':')) found.add_directory(directory);
  }
  return found;
}

// The last load, and whether it is to be made again.
class SystemRoots {
 public:
  // Null when a load is due.
  SharedTrust known(Instant now) {
    const std::scoped_lock lock(mutex_);
    if (!trust_ || (!is_complete_ && now - loaded_at_ >= kSystemRootsRetry)) return nullptr;
    return trust_;
  }

  // Null before the first load.
  SharedTrust last() {
    const std::scoped_lock lock(mutex_);
    return trust_;
  }

  SharedTrust load() {
    const Instant now = monotonic_now();
    const SystemCertificates found = system_certificates();
    auto trust = std::make_shared<const Trust>(found.all);
    const std::scoped_lock lock(mutex_);
    trust_ = trust;
    loaded_at_ = now;
    is_complete_ = trust->has_anchors() && !found.is_short_of_resources;
    return trust;
  }

  // On the blocking pool, and at most one at a time.
  Task<SharedTrust> load_shared() {
    return loads_.run(blocking_pool(), {}, [this] { return load_catching(); });
  }

 private:
  SharedTrust load_catching() {
    try {
      return load();
    } catch (...) {
      return no_roots();
    }
  }

  std::mutex mutex_;
  SharedTrust trust_;
  Instant loaded_at_;
  bool is_complete_ = false;
  SharedCalls<std::monostate, SharedTrust> loads_;  // Of one key, as the system has one set.
};

SystemRoots& system_roots_state() {
  static SystemRoots roots;
  return roots;
}

}  // namespace

Trust::Trust(const Certificates& der_certificates) : context_(SSL_CTX_new(TLS_client_method())) {
  if (!context_) throw std::bad_alloc();
  SSL_CTX_set_min_proto_version(context(), TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(context(), SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_mode(context(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Otherwise one read would consume records without data for as long as a server sends them.
  SSL_CTX_clear_mode(context(), SSL_MODE_AUTO_RETRY);
  X509_STORE_set_flags(SSL_CTX_get_cert_store(context()), X509_V_FLAG_PARTIAL_CHAIN);

  auto anchors = std::make_unique<Anchors>();
  // Whole, as an anchor is its subject, its key and its name constraints: a certificate whose key cannot
  // be read is no anchor, and a file of nothing else has no usable certificate.
  for (const std::string& der : der_certificates) {
    Certificate certificate = parse_certificate(der);
    if (!certificate) continue;
    const X509_NAME* subject = X509_get_subject_name(certificate.get());
    anchors->by_subject.emplace(subject, std::move(certificate));
  }
  anchors_ = std::move(anchors);
  SSL_CTX_set_cert_verify_callback(context(), verify_against, const_cast<Anchors*>(anchors_.get()));
}

Trust::Trust(Trust&& other) noexcept = default;
Trust& Trust::operator=(Trust&& other) noexcept = default;
Trust::~Trust() = default;

bool Trust::has_anchors() const {
  return !anchors_->by_subject.empty();
}

bool Trust::verify(X509_STORE_CTX* check) const {
  return verify_against(check, const_cast<Anchors*>(anchors_.get())) == 1;
}

FileVerdict load_ca_file(const std::string& path, ReadLimit read_by) {
  TRY_ASSIGN(const SharedTrust trust, ca_files().validate(path, read_by));
  if (!trust->has_anchors()) return fail("no usable certificate");
  return {};
}

Task<Result<SharedTrust>> ca_file_cache(std::string path, ReadLimit read_by) {
  co_return usable_ca_file(path, co_await ca_files().load(path, read_by));
}

Result<SharedTrust> ca_file_cache_now(const std::string& path, ReadLimit read_by) {
  return usable_ca_file(path, ca_files().load_now(path, read_by));
}

Result<SharedTrust> known_ca_file(const std::string& path) {
  SharedTrust known = ca_files().known(path);
  if (!known) return fail("ca_file: not read yet");
  return usable_ca_file(path, known);
}

std::shared_ptr<const void> start_reading_ca_file(const std::string& path) {
  return ca_files().start(path);
}

bool ca_file_read_hangs(const std::string& path, Duration longest) {
  return ca_files().read_hangs(path, longest);
}

Task<SharedTrust> system_roots() {
  if (SharedTrust known = system_roots_state().known(monotonic_now())) co_return known;
  co_return co_await system_roots_state().load_shared();
}

SharedTrust system_roots_now() {
  if (SharedTrust known = system_roots_state().known(monotonic_now())) return known;
  return system_roots_state().load();
}

SharedTrust known_system_roots() {
  if (SharedTrust last = system_roots_state().last()) return last;
  return no_roots();
}

const SharedTrust& no_roots() {
  static const SharedTrust trust = std::make_shared<const Trust>(Certificates());
  return trust;
}

}  // namespace glanth
