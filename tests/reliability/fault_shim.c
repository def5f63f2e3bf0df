// A preloadable library that makes one chosen file-system call fail, so that
// the launcher's replacement algorithms can be driven through faults that a
// healthy disk never produces. Controlled by the environment:
//   TL_FAULT_OP     the call to fail: open, read, write, fsync, close, rename,
//                   link, unlink, mkdir, rmdir, chmod, symlink, ftruncate
//   TL_FAULT_NTH    fail the Nth matching call (1-based)
//   TL_FAULT_KIND   an errno name (ENOSPC, EIO, EINTR, EACCES, EROFS, EDQUOT)
//                   or "short" (a write or read that moves half the bytes)
//   TL_FAULT_PATH   only calls whose path (or the descriptor's path) contains
//                   this text count
//   TL_FAULT_STICKY when "1", every matching call from the Nth on fails (a
//                   disk that stays full)
//   TL_FAULT_LOG    a file to which one line is appended per injected fault
//   TL_FAULT_COUNT  a file to which, at exit, one line "PID OP COUNT" is
//                   appended per call kind: the matching calls of this process,
//                   so that a test knows which Nth calls exist without trying
// Everything else passes through to the C library untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_long matching_calls;

// The call kinds as the settings name them, for the count of every kind.
static const char* const counted_ops[] = {"open",      "read",  "write",  "fsync", "close",
                                          "ftruncate", "chmod", "rename", "link",  "symlink",
                                          "unlink",    "rmdir", "mkdir"};
#define COUNTED_OPS (sizeof counted_ops / sizeof counted_ops[0])
static atomic_long op_calls[COUNTED_OPS];

static const char* setting(const char* name) {
  const char* value = getenv(name);
  return value != NULL && *value != '\0' ? value : NULL;
}

static int fault_errno(void) {
  const char* kind = setting("TL_FAULT_KIND");
  if (kind == NULL) return EIO;
  static const struct {
    const char* name;
    int value;
  } names[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EINTR", EINTR}, {"EACCES", EACCES},
               {"EROFS", EROFS},   {"EDQUOT", EDQUOT}, {"EPERM", EPERM}, {"EEXIST", EEXIST}};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (strcmp(kind, names[i].name) == 0) return names[i].value;
  }
  return EIO;
}

static int short_kind(void) {
  const char* kind = setting("TL_FAULT_KIND");
  return kind != NULL && strcmp(kind, "short") == 0;
}

static void note(const char* op, const char* path) {
  const char* log = setting("TL_FAULT_LOG");
  if (log == NULL) return;
  // Raw system calls: the log must not pass through the calls being faulted.
  int fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char line[4200];
  int n = snprintf(line, sizeof line, "%s %s\n", op, path != NULL ? path : "");
  if (n > 0)
    syscall(SYS_write, fd, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
  syscall(SYS_close, fd);
}

static void fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlinkat: aarch64 has no plain readlink system call.
  ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  out[n > 0 ? n : 0] = '\0';
}

static int counting(void) {
  return setting("TL_FAULT_COUNT") != NULL;
}

static void count_call(const char* op) {
  for (size_t i = 0; i < COUNTED_OPS; ++i) {
    if (strcmp(counted_ops[i], op) == 0) atomic_fetch_add(&op_calls[i], 1);
  }
}

__attribute__((destructor)) static void report_counts(void) {
  const char* file = setting("TL_FAULT_COUNT");
  if (file == NULL) return;
  int fd =
      (int)syscall(SYS_openat, AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char text[1024];
  size_t used = 0;
  for (size_t i = 0; i < COUNTED_OPS; ++i) {
    int n = snprintf(text + used, sizeof text - used, "%ld %s %ld\n", (long)getpid(),
                     counted_ops[i], atomic_load(&op_calls[i]));
    if (n > 0 && (size_t)n < sizeof text - used) used += (size_t)n;
  }
  syscall(SYS_write, fd, text, used);
  syscall(SYS_close, fd);
}

// Whether this call is the one to fail.
static int should_fail(const char* op, const char* path) {
  const char* filter = setting("TL_FAULT_PATH");
  if (filter != NULL && (path == NULL || strstr(path, filter) == NULL)) return 0;
  if (counting()) count_call(op);
  const char* wanted = setting("TL_FAULT_OP");
  const char* nth_text = setting("TL_FAULT_NTH");
  if (wanted == NULL || nth_text == NULL || strcmp(wanted, op) != 0) return 0;
  const long nth = strtol(nth_text, NULL, 10);
  const long call = atomic_fetch_add(&matching_calls, 1) + 1;
  const char* sticky = setting("TL_FAULT_STICKY");
  const int fire = (sticky != NULL && strcmp(sticky, "1") == 0) ? call >= nth : call == nth;
  if (fire) note(op, path);
  return fire;
}

static int should_fail_fd(const char* op, int fd) {
  if (!counting() && (setting("TL_FAULT_OP") == NULL || strcmp(setting("TL_FAULT_OP"), op) != 0))
    return 0;
  char path[4096];
  fd_path(fd, path, sizeof path);
  return should_fail(op, path);
}

// The failure a faulted call reports.
static int injected_failure(void) {
  errno = fault_errno();
  return -1;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

// The open calls carry a mode only when their flags create a file. A macro:
// va_start works only in the variadic function itself.
#define TAKE_CREATION_MODE(flags, mode)    \
  do {                                     \
    if ((flags) & (O_CREAT | O_TMPFILE)) { \
      va_list ap;                          \
      va_start(ap, flags);                 \
      (mode) = va_arg(ap, mode_t);         \
      va_end(ap);                          \
    }                                      \
  } while (0)

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_CREATION_MODE(flags, mode);
  if (should_fail("open", path)) return injected_failure();
  return REAL("open", open_fn)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_CREATION_MODE(flags, mode);
  if (should_fail("open", path)) return injected_failure();
  return REAL("open64", open_fn)(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_CREATION_MODE(flags, mode);
  if (should_fail("open", path)) return injected_failure();
  return REAL("openat", openat_fn)(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  mode_t mode = 0;
  TAKE_CREATION_MODE(flags, mode);
  if (should_fail("open", path)) return injected_failure();
  return REAL("openat64", openat_fn)(dirfd, path, flags, mode);
}

ssize_t write(int fd, const void* buf, size_t count) {
  typedef ssize_t (*fn)(int, const void*, size_t);
  if (should_fail_fd("write", fd)) {
    if (short_kind() && count > 1) return REAL("write", fn)(fd, buf, count / 2);
    if (!short_kind()) return injected_failure();
  }
  return REAL("write", fn)(fd, buf, count);
}

ssize_t read(int fd, void* buf, size_t count) {
  typedef ssize_t (*fn)(int, void*, size_t);
  if (should_fail_fd("read", fd)) {
    if (short_kind() && count > 1) return REAL("read", fn)(fd, buf, count / 2);
    if (!short_kind()) return injected_failure();
  }
  return REAL("read", fn)(fd, buf, count);
}

int fsync(int fd) {
  typedef int (*fn)(int);
  if (should_fail_fd("fsync", fd)) return injected_failure();
  return REAL("fsync", fn)(fd);
}

int fdatasync(int fd) {
  typedef int (*fn)(int);
  if (should_fail_fd("fsync", fd)) return injected_failure();
  return REAL("fdatasync", fn)(fd);
}

int close(int fd) {
  typedef int (*fn)(int);
  // Linux releases the descriptor even when close reports an error.
  const int fire = should_fail_fd("close", fd);
  const int rc = REAL("close", fn)(fd);
  if (fire) return injected_failure();
  return rc;
}

int ftruncate(int fd, off_t length) {
  typedef int (*fn)(int, off_t);
  if (should_fail_fd("ftruncate", fd)) return injected_failure();
  return REAL("ftruncate", fn)(fd, length);
}

int fchmod(int fd, mode_t mode) {
  typedef int (*fn)(int, mode_t);
  if (should_fail_fd("chmod", fd)) return injected_failure();
  return REAL("fchmod", fn)(fd, mode);
}

int chmod(const char* path, mode_t mode) {
  typedef int (*fn)(const char*, mode_t);
  if (should_fail("chmod", path)) return injected_failure();
  return REAL("chmod", fn)(path, mode);
}

int rename(const char* from, const char* to) {
  typedef int (*fn)(const char*, const char*);
  if (should_fail("rename", from)) return injected_failure();
  return REAL("rename", fn)(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  typedef int (*fn)(int, const char*, int, const char*);
  if (should_fail("rename", from)) return injected_failure();
  return REAL("renameat", fn)(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  typedef int (*fn)(int, const char*, int, const char*, unsigned);
  if (should_fail("rename", from)) return injected_failure();
  return REAL("renameat2", fn)(fromfd, from, tofd, to, flags);
}

int link(const char* from, const char* to) {
  typedef int (*fn)(const char*, const char*);
  if (should_fail("link", to)) return injected_failure();
  return REAL("link", fn)(from, to);
}

int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  typedef int (*fn)(int, const char*, int, const char*, int);
  if (should_fail("link", to)) return injected_failure();
  return REAL("linkat", fn)(fromfd, from, tofd, to, flags);
}

int symlink(const char* target, const char* path) {
  typedef int (*fn)(const char*, const char*);
  if (should_fail("symlink", path)) return injected_failure();
  return REAL("symlink", fn)(target, path);
}

int symlinkat(const char* target, int dirfd, const char* path) {
  typedef int (*fn)(const char*, int, const char*);
  if (should_fail("symlink", path)) return injected_failure();
  return REAL("symlinkat", fn)(target, dirfd, path);
}

int unlink(const char* path) {
  typedef int (*fn)(const char*);
  if (should_fail("unlink", path)) return injected_failure();
  return REAL("unlink", fn)(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  typedef int (*fn)(int, const char*, int);
  if (should_fail((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", path)) return injected_failure();
  return REAL("unlinkat", fn)(dirfd, path, flags);
}

int rmdir(const char* path) {
  typedef int (*fn)(const char*);
  if (should_fail("rmdir", path)) return injected_failure();
  return REAL("rmdir", fn)(path);
}

int mkdir(const char* path, mode_t mode) {
  typedef int (*fn)(const char*, mode_t);
  if (should_fail("mkdir", path)) return injected_failure();
  return REAL("mkdir", fn)(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  typedef int (*fn)(int, const char*, mode_t);
  if (should_fail("mkdir", path)) return injected_failure();
  return REAL("mkdirat", fn)(dirfd, path, mode);
}
