// Replays the frame fuzzer's seed corpus (and any crash reproducers kept
// beside it) through the fuzz target with the regular build.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

TEST(FrameFuzzCorpus, EveryInputRunsClean) {
  std::size_t inputs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(TIRN_FUZZ_CORPUS)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()),
        0);
    ++inputs;
  }
  EXPECT_GT(inputs, 0u) << "the seed corpus is missing";
}
