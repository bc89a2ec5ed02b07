#include "pcm_writer.hpp"

namespace tirn::audio {

PcmWriter::PcmWriter(OutputSink &sink) : mSink(sink) {
  mBuffer.reserve(kCapacity);
}

WriteError PcmWriter::write(const uint8_t *data, size_t size, std::string &error) {
  if (mBuffer.size() + size > kCapacity) {
    if (WriteError result = flush(error); result != WriteError::None)
      return result;
  }
  if (size >= kCapacity)
    return mSink.writeAll(data, size, error);
  mBuffer.insert(mBuffer.end(), data, data + size);
  return WriteError::None;
}

WriteError PcmWriter::flush(std::string &error) {
  if (mBuffer.empty())
    return WriteError::None;
  const WriteError result = mSink.writeAll(mBuffer.data(), mBuffer.size(), error);
  // What failed to go out is not sent again: the run ends on any failure.
  mBuffer.clear();
  return result;
}

} // namespace tirn::audio
