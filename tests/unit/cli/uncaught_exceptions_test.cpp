#include "cli/uncaught_exceptions.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace tl::cli {
namespace {

TEST(UncaughtExceptionsTest, TheLineSaysWhatFailedInWords) {
  struct Case {
    std::exception_ptr exception;
    std::string text;
  };
  const Case cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "out of memory"},
      {std::make_exception_ptr(std::runtime_error("no room left")), "no room left"},
      {std::make_exception_ptr(std::runtime_error("cannot open x\x1b]0;owned\x07\ry")),
       "cannot open x\uFFFD]0;owned\uFFFD\uFFFDy"},
      {std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
       std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what()},
      {std::make_exception_ptr(42), "unexpected failure"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uncaughtExceptionText(c.exception), c.text);
  }
}

// What escapes a thread that is not the main one has no catch to reach: the
// handler reports it and ends the process with status 1, not with abort.
TEST(UncaughtExceptionsDeathTest, AnExceptionEscapingAnyThreadEndsWithTheErrorLineAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        endOnUncaughtExceptions();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      ::testing::ExitedWithCode(1), "^Error: out of memory\n$");
}

}  // namespace
}  // namespace tl::cli
