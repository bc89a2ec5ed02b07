// The log's standard-error copy captured for one scope.
#pragma once

#include "platform/log.hpp"

#include <tirn/testing/log_capture.hpp>

#include <cstdio>

namespace tirnhud::test {

struct ErrorStreamLog : tirn::testing::LogCapture {
  ErrorStreamLog()
      : LogCapture([](std::FILE *file) { LogSink::instance().setErrorStream(file); },
                   [] { LogSink::instance().setErrorStream(stderr); }) {}
};

} // namespace tirnhud::test
