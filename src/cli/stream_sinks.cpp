/*
 * Wraps a C stream as a sink that reports a failed write or flush as an error naming the stream.
 */
#include "cli/stream_sinks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tl::cli {

namespace {

TextSink sinkFor(std::FILE* stream, const char* name) {
  return [stream, name](std::string_view text) -> Result<void> {
    // Cleared so that a value left by an earlier call is not blamed; if it is still 0 after a
    // failure, the message says "short write".
    errno = 0;
    const size_t written = std::fwrite(text.data(), 1, text.size(), stream);
    if (written != text.size() || std::fflush(stream) != 0) {
      const int saved = errno;
      return fail(std::string("write ") + name + ": " +
                  (saved != 0 ? std::strerror(saved) : "short write"));
    }
    return {};
  };
}

}  // namespace

TextSink stdoutSink() {
  return sinkFor(stdout, "/dev/stdout");
}
TextSink stderrSink() {
  return sinkFor(stderr, "/dev/stderr");
}

}  // namespace tl::cli
