// The process's standard streams as text sinks. Every write is flushed at
// once, so a caller reading the lines through a pipe sees each as it comes.
#pragma once

#include "base/text_sink.h"

namespace tl::cli {

TextSink stdoutSink();
TextSink stderrSink();

}  // namespace tl::cli
