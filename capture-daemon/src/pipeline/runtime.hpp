// Handles of the capture run's asynchronous runtime, captured by the pipeline
// build so that GStreamer threads can hand work to it.
#pragma once

#include <asio/any_io_executor.hpp>

namespace tirncap {

struct RuntimeHandle {
  // Worker threads: timers, signals, short tasks.
  asio::any_io_executor workers;
  // Threads that may block (HTTP requests, standard-input reads).
  asio::any_io_executor blocking;
};

} // namespace tirncap
