// A program that sets what SIGBUS does to it, and then meets one, from a page of its own file that it cuts
// away or from kill. Built once with libglanth, which installs a handler of SIGBUS when it first opens a
// store, and once without. Run as "bus_error_host DISPOSITION ARRIVAL STORE", where DISPOSITION is one of
// those in `set_disposition` and ARRIVAL is "fault" or "sent". What its handlers see goes to standard output,
// and the answer of the lookup that opens the store to standard error.

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef WITH_GLANTH
#include <glanth/store_client.h>
#endif

namespace {

volatile char* page = nullptr;
int calls = 0;

void say(const char* text) {
  if (::write(STDOUT_FILENO, text, std::strlen(text)) < 0) _exit(2);
}

// Returns, so that the access is made again, but not for ever.
void returning_handler(int) {
  say("handled\n");
  if (++calls == 3) _exit(3);
}

void reporting_handler(int signal, siginfo_t* info, void*) {
  sigset_t mask;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  stack_t stack{};
  ::sigaltstack(nullptr, &stack);
  char line[200];
  std::snprintf(line, sizeof line, "signal %d, code %d, %s, SIGBUS %s, SIGUSR1 %s, on the %s stack\n", signal,
                info->si_code, info->si_addr == page ? "at the page" : "elsewhere",
                sigismember(&mask, SIGBUS) ? "blocked" : "open",
                sigismember(&mask, SIGUSR1) ? "blocked" : "open",
                (stack.ss_flags & SS_ONSTACK) != 0 ? "alternate" : "thread's");
  say(line);
  _exit(0);
}

void set_disposition(const std::string& name) {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  if (name == "ignored") {
    action.sa_handler = SIG_IGN;
  } else if (name == "returns-once") {
    action.sa_handler = returning_handler;
    action.sa_flags = SA_RESETHAND;
  } else if (name == "siginfo-default") {
    action.sa_sigaction = nullptr;
    action.sa_flags = SA_SIGINFO;
  } else if (name == "reports" || name == "reports-nodefer" || name == "reports-onstack") {
    action.sa_sigaction = reporting_handler;
    action.sa_flags = SA_SIGINFO | (name == "reports-nodefer" ? SA_NODEFER : 0) |
                      (name == "reports-onstack" ? SA_ONSTACK : 0);
    sigaddset(&action.sa_mask, SIGUSR1);
  } else if (name != "default") {
    std::fprintf(stderr, "no disposition %s\n", name.c_str());
    std::exit(2);
  }
  ::sigaction(SIGBUS, &action, nullptr);
}

void cut_a_page_away() {
  const long size = ::sysconf(_SC_PAGESIZE);
  const int file = ::fileno(std::tmpfile());
  if (::ftruncate(file, size) != 0) std::exit(2);
  page = static_cast<volatile char*>(::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0));
  if (page == MAP_FAILED || ::ftruncate(file, 0) != 0) std::exit(2);
}

// As a program has that guards against running out of stack, which only a handler that asks for it runs on.
void give_an_alternate_stack() {
  static char memory[1 << 16];
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = sizeof memory;
  if (::sigaltstack(&stack, nullptr) != 0) std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  give_an_alternate_stack();
  set_disposition(argv[1]);
#ifdef WITH_GLANTH
  // Kept open, so that the library watches its lock file while the page is read.
  const glanth::StoreClient client = glanth::StoreClient::with_store_path(argv[3]);
  const auto answer = client.client_lookup("api");
  std::fprintf(stderr, "%s\n", answer ? answer->c_str() : answer.error().to_string().c_str());
#endif
  cut_a_page_away();
  if (std::string(argv[2]) == "fault") {
    static_cast<void>(page[0]);
  } else {
    ::kill(::getpid(), SIGBUS);
  }
  say("went on\n");
}
