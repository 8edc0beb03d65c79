/* Preloaded into the program by the benchmark: appends one byte to the file
 * DESKHAND_CONNECT_LOG names for every connect() call, so the file's size
 * counts the connections the program opened, however it ends. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*connect_fn)(int, const struct sockaddr*, socklen_t);

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  const char* log = getenv("DESKHAND_CONNECT_LOG");
  if (log != NULL) {
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      if (write(out, "c", 1) < 0) {
        /* A lost count shows as a lower figure; nothing else to do here. */
      }
      close(out);
    }
  }
  const connect_fn real = (connect_fn)dlsym(RTLD_NEXT, "connect");
  return real(fd, address, length);
}
