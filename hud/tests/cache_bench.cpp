// Benchmark: serving a 16 MiB image through the "hudcache" handler, from the
// request to the finished answer (checks, canonical paths, read, type
// detection), on a file in the page cache. Prints figures; asserts nothing.
#include "cache/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace tirnhud;

// Times one 16 MiB GET two ways, called directly and through the reader pool, for `rounds` rounds.
// It returns 1 as soon as a direct answer is not a 200 with the whole file as its body.
int main(int argc, char **argv) {
  // atoi gives 0 for text that is not a number, so max(1, ...) keeps at least one round: "abc"
  // runs one round, no argument runs 30.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  char tmpl[] = "/tmp/hudcache-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path file = dir / "big.png";
  {
    // The file is exactly kCacheMaxFileBytes long, the largest size the handler still serves, so
    // every round reads the maximum.
    std::string bytes(kCacheMaxFileBytes, '\0');
    // The explicit length of 8 keeps the whole signature. The handler's type detection then sees a
    // PNG, and the request is not refused as a non-image.
    const std::string header("\x89PNG\r\n\x1A\n", 8);
    std::copy(header.begin(), header.end(), bytes.begin());
    for (std::size_t i = 8; i < bytes.size(); ++i) {
      // The rest of the file is filled with bytes that change with their position rather than with
      // zeros.
      bytes[i] = static_cast<char>(i * 2654435761u >> 24);
    }
    std::ofstream(file, std::ios::binary) << bytes;
  }
  auto sessionsPtr = std::make_shared<SessionStore>();
  SessionStore &sessions = *sessionsPtr;
  const std::string canonical = fs::canonical(dir).string();
  // Sets the canonical folder, and both its given and canonical spellings as roots, in the same
  // form the protocol test uses. This lets the request pass the confinement check.
  sessions.set(SessionRoots{canonical, {dir.string(), canonical}});
  auto context = std::make_shared<CacheContext>();
  tirn::WorkerPool readers("hudcache", kCacheReaderThreads, kCacheReadsWaiting);
  context->sessions = sessionsPtr;
  // The absolute path follows the host with each '/' written as %2F and every other byte copied as
  // it is. For example, "/tmp/hudcache-bench-Ab12Cd/big.png" becomes
  // "%2Ftmp%2Fhudcache-bench-Ab12Cd%2Fbig.png".
  const std::string uri = "hudcache://localhost/" + [&] {
    std::string out;
    for (unsigned char c : file.string()) {
      if (c == '/') {
        out += "%2F";
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    return out;
  }();

  std::vector<double> direct, threaded;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    const auto r = serveCacheRequest(CacheRequest{"hud", "GET", uri}, *context);
    direct.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    // Timings of refused or short answers would mean nothing, so the run stops.
    if (r.status != 200 || r.body.size() != kCacheMaxFileBytes) {
      std::fprintf(stderr, "unexpected answer %d (%zu bytes)\n", r.status, r.body.size());
      return 1;
    }
    // The way the shell calls it: through the reader pool.
    std::promise<std::size_t> done;
    auto future = done.get_future();
    start = std::chrono::steady_clock::now();
    // The callback runs on a pool thread. The promise hands completion back, so the timing
    // includes the queueing and ends only once the answer has been delivered.
    handleCacheRequest(CacheRequest{"hud", "GET", uri}, context, readers,
                       [&done](CacheResponse answer) { done.set_value(answer.body.size()); });
    future.wait();
    threaded.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  const auto report = [&](const char *label, std::vector<double> v) {
    // Sorts a copy, so v[size/2] is the median. For an even count it is the upper of the two
    // middle values: with 30 rounds it is index 15.
    std::sort(v.begin(), v.end());
    std::printf("hudcache 16 MiB %-22s min %7.2f ms  median %7.2f ms  max %7.2f ms  (%d rounds)\n",
                label, v.front(), v[v.size() / 2], v.back(), rounds);
  };
  report("(handler)", direct);
  report("(reader pool)", threaded);
  fs::remove_all(dir);
  return 0;
}
