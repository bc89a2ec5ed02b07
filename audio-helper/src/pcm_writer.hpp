// A 64 KiB buffered writer over the unbuffered standard output. Main thread.
#pragma once

#include "helper_platform.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tirn::audio {

class PcmWriter {
public:
  static constexpr size_t kCapacity = 64 * 1024;

  explicit PcmWriter(OutputSink &sink);

  // Buffers the bytes, passing full buffers (and large writes) straight on.
  WriteError write(const uint8_t *data, size_t size, std::string &error);
  WriteError flush(std::string &error);

private:
  OutputSink &mSink;
  std::vector<uint8_t> mBuffer;
};

} // namespace tirn::audio
