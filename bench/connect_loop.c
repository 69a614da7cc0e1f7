/* The floor under every port check: non-blocking connects on one epoll loop,
 * at most --threads in flight, each given up after --port-timeout ms, and
 * nothing else. bench/compare_asyncio.py builds it with cc and runs it over
 * the same lists as the checkers.
 *
 *   connect_loop --list FILE --threads N [--port-timeout MS]
 *
 * FILE holds host:port lines with an IPv4 host in 127.0.0.0/8 (any other
 * line is skipped: this loop only ever reaches loopback). The open ones go to
 * standard output, one a line; "open X of Y in T ms" to standard error. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

struct target {
  struct sockaddr_in address;
  char* line;
  double started;
  int done;
  int open;
};

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int parse(char* line, struct sockaddr_in* address) {
  char* colon = strrchr(line, ':');
  if (!colon)
    return 0;
  *colon = '\0';
  memset(address, 0, sizeof *address);
  address->sin_family = AF_INET;
  const int ok = inet_pton(AF_INET, line, &address->sin_addr) == 1;
  *colon = ':';
  const long port = strtol(colon + 1, NULL, 10);
  if (!ok || port <= 0 || port > 65535 || (ntohl(address->sin_addr.s_addr) >> 24) != 127)
    return 0;
  address->sin_port = htons((unsigned short)port);
  return 1;
}

int main(int argc, char** argv) {
  const char* list = NULL;
  int threads = 10, timeout = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--list"))
      list = argv[i + 1];
    else if (!strcmp(argv[i], "--threads"))
      threads = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--port-timeout"))
      timeout = atoi(argv[i + 1]);
  }
  FILE* file = list ? fopen(list, "r") : NULL;
  if (!file || threads < 1) {
    fprintf(stderr, "usage: connect_loop --list FILE --threads N [--port-timeout MS]\n");
    return 2;
  }
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  size_t count = 0, capacity = 1024;
  struct target* targets = malloc(capacity * sizeof *targets);
  char* line = NULL;
  size_t size = 0;
  ssize_t length;
  while ((length = getline(&line, &size, file)) > 0) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r' || line[length - 1] == ' '))
      line[--length] = '\0';
    if (length == 0)
      continue;
    if (count == capacity)
      targets = realloc(targets, (capacity *= 2) * sizeof *targets);
    struct target* t = &targets[count];
    memset(t, 0, sizeof *t);
    if (!parse(line, &t->address))
      continue;
    t->line = strdup(line);
    ++count;
  }
  free(line);
  fclose(file);

  const double start = now_ms();
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  int* handles = malloc(count * sizeof *handles);
  size_t next = 0, oldest = 0, in_flight = 0, open = 0;
  struct epoll_event events[1024];
  while (next < count || in_flight > 0) {
    while (next < count && in_flight < (size_t)threads) {
      struct target* t = &targets[next];
      const int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      t->started = now_ms();
      handles[next] = handle;
      if (handle < 0) {
        t->done = 1;
      } else if (connect(handle, (struct sockaddr*)&t->address, sizeof t->address) == 0) {
        t->done = t->open = 1;
        close(handle);
      } else if (errno != EINPROGRESS) {
        t->done = 1;
        close(handle);
      } else {
        struct epoll_event event = {.events = EPOLLOUT, .data.u64 = next};
        epoll_ctl(epoll, EPOLL_CTL_ADD, handle, &event);
        ++in_flight;
      }
      open += t->open;
      ++next;
    }
    /* Connects start in list order and share one time-out: the oldest
     * unfinished one is the next to expire. */
    while (oldest < next && targets[oldest].done)
      ++oldest;
    int wait = -1;
    if (oldest < next && timeout > 0) {
      const double left = targets[oldest].started + timeout - now_ms();
      wait = left > 0 ? (int)left + 1 : 0;
    }
    const int ready = epoll_wait(epoll, events, 1024, wait);
    for (int i = 0; i < ready; ++i) {
      const size_t index = events[i].data.u64;
      int error = 0;
      socklen_t error_size = sizeof error;
      getsockopt(handles[index], SOL_SOCKET, SO_ERROR, &error, &error_size);
      targets[index].done = 1;
      targets[index].open = error == 0;
      open += error == 0;
      close(handles[index]);
      --in_flight;
    }
    const double moment = now_ms();
    while (timeout > 0 && oldest < next &&
           (targets[oldest].done || targets[oldest].started + timeout <= moment)) {
      if (!targets[oldest].done) {
        targets[oldest].done = 1;
        close(handles[oldest]);
        --in_flight;
      }
      ++oldest;
    }
  }
  const double elapsed = now_ms() - start;
  for (size_t i = 0; i < count; ++i)
    if (targets[i].open)
      printf("%s\n", targets[i].line);
  fprintf(stderr, "open %zu of %zu in %.1f ms\n", open, count, elapsed);
  return 0;
}
