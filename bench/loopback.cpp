// The backends of the benchmarks, and the floors: bare loops that make the system calls of a check or of a
// DNS answer, and nothing else.
//
//   loopback backends tcp|http|keep-alive PORT FIRST COUNT COUNTER_FILE
//   loopback backends tls PORT FIRST COUNT COUNTER_FILE CERTIFICATE KEY
//   loopback check tcp|http PORT COUNT
//   loopback echo PORT THREADS
//   loopback spawn PROGRAM THREADS SECONDS

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int kEventBatch = 256;
constexpr int kDatagramBatch = 32;
constexpr size_t kDatagramSize = 512;

enum class Role : uint8_t { Listening, Connecting, Reading };

// Travels in a socket's epoll event.
struct Watch {
  int fd;
  uint32_t backend : 24;
  Role role : 8;
};

int must(int result, const char* what) {
  if (result >= 0) return result;
  std::perror(what);
  std::exit(EXIT_FAILURE);
}

void watch(int poller, int operation, uint32_t events, Watch what) {
  epoll_event event{.events = events, .data = {.u64 = std::bit_cast<uint64_t>(what)}};
  must(::epoll_ctl(poller, operation, what.fd, &event), "epoll_ctl");
}

void for_each_ready(int poller, int timeout_ms, auto handle) {
  std::array<epoll_event, kEventBatch> events;
  const int count = ::epoll_wait(poller, events.data(), kEventBatch, timeout_ms);
  for (int i = 0; i < count; ++i) handle(std::bit_cast<Watch>(uint64_t{events[i].data.u64}));
}

sockaddr address(uint32_t ip, int port) {
  return std::bit_cast<sockaddr>(sockaddr_in{
      .sin_family = AF_INET, .sin_port = htons(static_cast<uint16_t>(port)), .sin_addr = {htonl(ip)}});
}

// 127.1.x.y, as in rig.py.
sockaddr backend_address(uint32_t backend, int port) {
  return address(0x7F010000 | (backend / 250) << 8 | (backend % 250 + 1), port);
}

int bound_socket(int type, int reuse_option, const sockaddr& where) {
  const int fd = must(::socket(AF_INET, type, 0), "socket");
  const int on = 1;
  must(::setsockopt(fd, SOL_SOCKET, reuse_option, &on, sizeof(on)), "setsockopt");
  must(::bind(fd, &where, sizeof(where)), "bind");
  return fd;
}

// Says whether a request was answered.
bool answer_http(int fd, std::string_view kind) {
  const bool keep = kind == "keep-alive";
  const std::string_view reply = keep ? "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
                                      : "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::array<char, 4096> request;
  const bool answered = ::recv(fd, request.data(), request.size(), 0) > 0 &&
                        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) > 0;
  if (!answered || !keep) ::close(fd);
  return answered;
}

uint32_t* mapped_counters(const char* path, uint32_t size) {
  void* mapped = ::mmap(nullptr, size * sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED,
                        must(::open(path, O_RDWR), path), 0);
  must(mapped == MAP_FAILED ? -1 : 0, "mmap");
  return static_cast<uint32_t*>(mapped);
}

int listen_on_backends(int port, uint32_t first, uint32_t count) {
  const int poller = must(::epoll_create1(0), "epoll_create1");
  for (uint32_t backend = first; backend < first + count; ++backend) {
    const int fd = bound_socket(SOCK_STREAM | SOCK_NONBLOCK, SO_REUSEADDR, backend_address(backend, port));
    must(::listen(fd, 16), "listen");
    watch(poller, EPOLL_CTL_ADD, EPOLLIN, {fd, backend, Role::Listening});
  }
  std::fputs("ready\n", stderr);
  return poller;
}

// Counts each backend's checks in the file, so that no figure rests on what the daemon says of itself.
[[noreturn]] void serve_backends(std::string_view kind, int port, uint32_t first, uint32_t count,
                                 const char* path) {
  uint32_t* const checks = mapped_counters(path, first + count);
  const int poller = listen_on_backends(port, first, count);

  const auto handle = [&](Watch ready) {
    if (ready.role == Role::Reading) {
      checks[ready.backend] += answer_http(ready.fd, kind) ? 1 : 0;
    } else if (const int fd = ::accept4(ready.fd, nullptr, nullptr, SOCK_NONBLOCK);
               fd >= 0 && kind == "tcp") {
      ++checks[ready.backend];
      ::close(fd);
    } else if (fd >= 0) {
      watch(poller, EPOLL_CTL_ADD, EPOLLIN, {fd, ready.backend, Role::Reading});
    }
  };
  while (true) for_each_ready(poller, -1, handle);
}

// A check is a whole handshake; the client's close_notify is not awaited.
[[noreturn]] void serve_tls_backends(int port, uint32_t first, uint32_t count, const char* path,
                                     const char* certificate, const char* key) {
  uint32_t* const checks = mapped_counters(path, first + count);
  // OpenSSL writes with write(), which a client that has gone would answer with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* const context = SSL_CTX_new(TLS_server_method());
  must(SSL_CTX_use_certificate_chain_file(context, certificate) == 1 ? 0 : -1, certificate);
  must(SSL_CTX_use_PrivateKey_file(context, key, SSL_FILETYPE_PEM) == 1 ? 0 : -1, key);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(context, 0);
  const int poller = listen_on_backends(port, first, count);
  std::vector<SSL*> sessions;  // By descriptor.

  const auto finish = [&](int fd) {
    SSL_free(std::exchange(sessions[fd], nullptr));
    ::close(fd);
  };
  const auto handshake = [&](Watch ready) {
    SSL* const session = sessions[ready.fd];
    if (SSL_accept(session) == 1) {
      ++checks[ready.backend];
      SSL_shutdown(session);
      return finish(ready.fd);
    }
    const int error = SSL_get_error(session, -1);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return finish(ready.fd);
    const uint32_t events = error == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT;
    watch(poller, EPOLL_CTL_MOD, events | EPOLLONESHOT, ready);
  };
  const auto handle = [&](Watch ready) {
    if (ready.role == Role::Reading) return handshake(ready);
    const int fd = ::accept4(ready.fd, nullptr, nullptr, SOCK_NONBLOCK);
    if (fd < 0) return;
    if (sessions.size() <= static_cast<size_t>(fd)) sessions.resize(fd + 1);
    sessions[fd] = SSL_new(context);
    SSL_set_fd(sessions[fd], fd);
    const Watch accepted{fd, ready.backend, Role::Reading};
    watch(poller, EPOLL_CTL_ADD, EPOLLIN | EPOLLONESHOT, accepted);
  };
  while (true) for_each_ready(poller, -1, handle);
}

// Every backend once a second, evenly spread, with no time-outs and no state. It sends no packet that a check
// can do without.
[[noreturn]] void check(std::string_view kind, int port, uint32_t count) {
  using namespace std::chrono_literals;
  constexpr std::string_view kRequest = "GET / HTTP/1.1\r\nHost: backend\r\nConnection: close\r\n\r\n";
  const int poller = must(::epoll_create1(0), "epoll_create1");
  const auto handle = [&](Watch ready) {
    std::array<char, 512> reply;
    if (ready.role == Role::Reading) {
      ::recv(ready.fd, reply.data(), reply.size(), 0);
    } else if (kind == "http" && ::send(ready.fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) > 0) {
      return watch(poller, EPOLL_CTL_MOD, EPOLLIN, {ready.fd, 0, Role::Reading});
    }
    ::close(ready.fd);
  };

  const auto start = std::chrono::steady_clock::now();
  for (int64_t begun = 0;;) {
    const int64_t due = (std::chrono::steady_clock::now() - start) / 1ms * count / 1000;
    for (const int64_t last = std::min(due, begun + kEventBatch / 2); begun < last; ++begun) {
      const sockaddr target = backend_address(static_cast<uint32_t>(begun % count), port);
      const int fd = must(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0), "socket");
      // The handshake's last acknowledgement then rides on the request or on the FIN: one packet less.
      const int quick_ack = 0;
      must(::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick_ack, sizeof(quick_ack)), "setsockopt");
      std::ignore = ::connect(fd, &target, sizeof(target));
      watch(poller, EPOLL_CTL_ADD, EPOLLOUT, {fd, 0, Role::Connecting});
    }
    for_each_ready(poller, 1, handle);
  }
}

// Every query goes back unparsed, marked as a response.
[[noreturn]] void echo(int port) {
  const int fd = bound_socket(SOCK_DGRAM, SO_REUSEPORT, address(INADDR_LOOPBACK, port));
  std::array<std::array<uint8_t, kDatagramSize>, kDatagramBatch> packets;
  std::array<sockaddr, kDatagramBatch> clients;
  std::array<iovec, kDatagramBatch> buffers;
  std::array<mmsghdr, kDatagramBatch> messages;
  for (int used = kDatagramBatch;;) {
    for (int i = 0; i < used; ++i) {
      buffers[i] = {packets[i].data(), kDatagramSize};
      messages[i].msg_hdr = {&clients[i], sizeof(sockaddr), &buffers[i], 1};
    }
    used = must(::recvmmsg(fd, messages.data(), kDatagramBatch, MSG_WAITFORONE, nullptr), "recvmmsg");
    for (int i = 0; i < used; ++i) {
      packets[i][2] |= 0x80;
      buffers[i].iov_len = messages[i].msg_len;
    }
    ::sendmmsg(fd, messages.data(), used, 0);
  }
}

// Starts the program and waits for it, over and over on each thread, in a group of its own and with its
// standard streams on the null device, as an exec check's child is. Prints the starts a second.
[[noreturn]] void spawn(const char* program, int threads, int seconds) {
  std::atomic<bool> stop = false;
  std::atomic<int64_t> started = 0;
  const auto run = [&] {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    for (int stream = 0; stream < 3; ++stream) {
      ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_RDWR, 0);
    }
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    char* const environment[] = {nullptr};
    while (!stop) {
      pid_t pid = 0;
      if (::posix_spawn(&pid, program, &actions, &attributes, argv, environment) != 0) {
        std::perror("posix_spawn");
        std::exit(EXIT_FAILURE);
      }
      must(::waitpid(pid, nullptr, 0), "waitpid");
      ++started;
    }
  };
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) running.emplace_back(run);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& thread : running) thread.join();
  std::printf("%.0f\n", static_cast<double>(started) / seconds);
  std::exit(EXIT_SUCCESS);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv, argv + argc);
  const auto number = [&](size_t index) { return std::stoi(words[index]); };
  if (argc == 9 && words[1] == "backends" && words[2] == "tls") {
    serve_tls_backends(number(3), number(4), number(5), argv[6], argv[7], argv[8]);
  }
  if (argc == 7 && words[1] == "backends") serve_backends(words[2], number(3), number(4), number(5), argv[6]);
  if (argc == 5 && words[1] == "check") check(words[2], number(3), number(4));
  if (argc == 5 && words[1] == "spawn") spawn(argv[2], number(3), number(4));
  if (argc == 4 && words[1] == "echo") {
    for (int i = 1; i < number(3); ++i) std::thread(echo, number(2)).detach();
    echo(number(2));
  }
  std::fputs("usage: see the head of loopback.cpp\n", stderr);
  return EXIT_FAILURE;
}
