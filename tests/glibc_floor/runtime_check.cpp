// Linked exactly like tl (against the old-glibc sysroot, with the C++
// runtime and src/glibc_floor's stand-ins linked in), this program goes
// through each place where the runtime reaches for a C library function
// newer than the floor: unwinding (an exception thrown and caught in the
// main thread and in a second one), steady-clock waits on a condition
// variable and a timed mutex, std::random_device, shared reference counts.
// It prints what failed and exits 1, or exits 0.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

int failures = 0;

void expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "runtime_check: %s\n", what);
    ++failures;
  }
}

std::string throwAndCatch(int depth) {
  try {
    if (depth > 0) return throwAndCatch(depth - 1);
    throw std::runtime_error("thrown");
  } catch (const std::runtime_error& error) {
    if (depth < 3) throw;
    return error.what();
  }
}

}  // namespace

int main() {
  expect(throwAndCatch(3) == "thrown", "an exception thrown in the main thread was not caught");

  std::string caughtInThread;
  std::exception_ptr carried;
  std::thread worker([&] {
    caughtInThread = throwAndCatch(5);
    try {
      throw std::logic_error("carried");
    } catch (...) {
      carried = std::current_exception();
    }
  });
  worker.join();
  expect(caughtInThread == "thrown", "an exception thrown in a second thread was not caught");
  try {
    if (carried) std::rethrow_exception(carried);
    expect(false, "no exception came back from the second thread");
  } catch (const std::logic_error& error) {
    expect(std::string(error.what()) == "carried", "the exception from the second thread changed");
  }

  // Many threads throwing at once: the unwinder finds the exception tables
  // concurrently.
  std::vector<std::thread> throwers;
  std::vector<int> caught(8, 0);
  for (std::size_t i = 0; i < caught.size(); ++i) {
    throwers.emplace_back([&caught, i] {
      for (int round = 0; round < 200; ++round) {
        try {
          throw static_cast<int>(round);
        } catch (int value) {
          caught[i] += value == round ? 1 : 0;
        }
      }
    });
  }
  for (auto& thrower : throwers) thrower.join();
  for (int count : caught) expect(count == 200, "a throw in a concurrent thread was not caught");

  std::mutex mutex;
  std::condition_variable condition;
  bool ready = false;
  std::thread notifier([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    ready = true;
    condition.notify_one();
  });
  {
    std::unique_lock lock(mutex);
    bool woke = condition.wait_for(lock, std::chrono::seconds(30), [&] { return ready; });
    expect(woke, "a steady-clock wait was not woken by its notification");
  }
  notifier.join();
  {
    std::unique_lock lock(mutex);
    auto start = std::chrono::steady_clock::now();
    bool woke = condition.wait_for(lock, std::chrono::milliseconds(50), [] { return false; });
    auto waited = std::chrono::steady_clock::now() - start;
    expect(!woke && waited >= std::chrono::milliseconds(50),
           "a steady-clock wait ended before its deadline");
  }

  std::timed_mutex timed;
  std::unique_lock held(timed);
  std::thread contender([&] {
    expect(!timed.try_lock_for(std::chrono::milliseconds(30)),
           "a timed mutex was taken while held by another thread");
  });
  contender.join();

  std::random_device device;
  unsigned combined = 0;
  for (int i = 0; i < 4; ++i) combined |= device();
  expect(combined != 0, "std::random_device gave only zero bits");

  auto shared = std::make_shared<int>(7);
  std::vector<std::thread> copiers;
  for (int i = 0; i < 4; ++i) {
    copiers.emplace_back([shared] {
      for (int round = 0; round < 10000; ++round) {
        auto copy = shared;
      }
    });
  }
  for (auto& copier : copiers) copier.join();
  expect(shared.use_count() == 1, "shared reference counts went wrong across threads");

  return failures == 0 ? 0 : 1;
}
