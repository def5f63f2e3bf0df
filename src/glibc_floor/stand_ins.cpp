// Stand-ins for the few C library symbols newer than glibc 2.28 that the
// statically linked C++ runtime (libstdc++, libgcc) of GCC 12 refers to.
// Linked only into the programs built against the old-glibc sysroot (tl,
// tl-next and the floor test program); a definition in the program itself
// wins over the C library's, so none of these is looked up at run time and
// the program starts on any glibc from 2.28 up.
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>
#include <unistd.h>

extern "C" {

// glibc 2.32. libstdc++ skips atomic reference counting while this is
// non-zero; zero means "there may be threads", which is always correct.
char __libc_single_threaded = 0;

// glibc 2.36, used by std::random_device. getentropy (2.25) asks the kernel
// for the same random bytes; it cannot fail for 4 bytes on a kernel that has
// getrandom, and retries cover an interrupted call.
uint32_t arc4random(void) {
  uint32_t value = 0;
  while (getentropy(&value, sizeof value) != 0 && errno == EINTR) {
  }
  return value;
}

// glibc 2.35: how the unwinder finds the exception tables of the object a
// return address lies in. The unwinder has no fallback when this fails, so a
// failing stand-in would abort the first throw; this one really finds the
// object, the way the unwinder did before 2.35: walk the loaded objects and
// take the one whose loaded segment holds the address, and its
// PT_GNU_EH_FRAME segment. The layout is glibc's (the same on x86-64 and
// aarch64, which have no data-relative base field), and so are the names.
// NOLINTBEGIN(readability-identifier-naming)
struct dl_find_object {
  unsigned long long dlfo_flags;
  void* dlfo_map_start;
  void* dlfo_map_end;
  struct link_map* dlfo_link_map;
  void* dlfo_eh_frame;
  unsigned long long dlfo_reserved[7];
};
// NOLINTEND(readability-identifier-naming)

namespace {
struct FindRequest {
  uintptr_t address;
  dl_find_object* result;
  bool found;
};

int findObjectOf(dl_phdr_info* info, size_t, void* data) {
  auto* request = static_cast<FindRequest*>(data);
  uintptr_t start = UINTPTR_MAX;
  uintptr_t end = 0;
  bool holds = false;
  const ElfW(Phdr)* ehFrame = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD) {
      uintptr_t from = info->dlpi_addr + segment.p_vaddr;
      uintptr_t to = from + segment.p_memsz;
      if (from < start) start = from;
      if (to > end) end = to;
      if (request->address >= from && request->address < to) holds = true;
    } else if (segment.p_type == PT_GNU_EH_FRAME) {
      ehFrame = &segment;
    }
  }
  if (!holds) return 0;
  request->result->dlfo_flags = 0;
  request->result->dlfo_map_start = reinterpret_cast<void*>(start);
  request->result->dlfo_map_end = reinterpret_cast<void*>(end);
  request->result->dlfo_link_map = nullptr;
  request->result->dlfo_eh_frame =
      ehFrame ? reinterpret_cast<void*>(info->dlpi_addr + ehFrame->p_vaddr) : nullptr;
  request->found = true;
  return 1;
}
}  // namespace

int _dl_find_object(void* address, dl_find_object* result) {
  FindRequest request{reinterpret_cast<uintptr_t>(address), result, false};
  dl_iterate_phdr(findObjectOf, &request);
  return request.found ? 0 : -1;
}

// glibc 2.30: the waits on a given clock that libstdc++'s headers and
// library call for std::condition_variable, std::timed_mutex and
// std::shared_timed_mutex with std::chrono::steady_clock. The deadline is
// moved onto the system clock, which the default-initialised objects wait
// on. Should the system clock be set meanwhile, the wait ends early or late;
// the callers then look at the steady clock themselves and wait again (a
// condition variable wait is allowed to wake spuriously).
namespace {
timespec onSystemClock(clockid_t clock, const timespec* deadline) {
  timespec now{};
  timespec systemNow{};
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &systemNow);
  long long nanoseconds = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000000000LL +
                          (deadline->tv_nsec - now.tv_nsec) + systemNow.tv_nsec;
  timespec result{};
  result.tv_sec = systemNow.tv_sec + static_cast<time_t>(nanoseconds / 1000000000LL);
  result.tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
  if (result.tv_nsec < 0) {
    result.tv_nsec += 1000000000L;
    result.tv_sec -= 1;
  }
  return result;
}
}  // namespace

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const timespec* deadline) {
  timespec systemDeadline = onSystemClock(clock, deadline);
  return pthread_cond_timedwait(condition, mutex, &systemDeadline);
}

int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const timespec* deadline) {
  timespec systemDeadline = onSystemClock(clock, deadline);
  return pthread_mutex_timedlock(mutex, &systemDeadline);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) {
  timespec systemDeadline = onSystemClock(clock, deadline);
  return pthread_rwlock_timedrdlock(lock, &systemDeadline);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock, const timespec* deadline) {
  timespec systemDeadline = onSystemClock(clock, deadline);
  return pthread_rwlock_timedwrlock(lock, &systemDeadline);
}
}
