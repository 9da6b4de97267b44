// Preloaded into a program, refuses every new thread with EAGAIN, as the system does at `pids.max` or
// RLIMIT_NPROC, while the file that GLANTH_TEST_REFUSE_THREADS names exists.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

typedef int (*create_function)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  static create_function create = NULL;
  if (create == NULL) create = (create_function)dlsym(RTLD_NEXT, "pthread_create");
  const char* flag = getenv("GLANTH_TEST_REFUSE_THREADS");
  if (flag != NULL && access(flag, F_OK) == 0) return EAGAIN;
  return create(thread, attributes, start, argument);
}
