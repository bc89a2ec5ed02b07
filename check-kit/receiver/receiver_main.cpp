// tirn-check-receiver: the check kit's WHIP receiver as a program of its
// own (it links GStreamer, which tirn-check.exe does not: the kit starts it
// with the bundle's bin folder on the DLL path). It serves one WHIP
// endpoint on 127.0.0.1 and answers commands on standard input, one JSON
// line on standard output for each.
//
//   tirn-check-receiver --token TOKEN [--port N] [--decoder NAME|none]
//
// First line: {"event":"listening","port":N,"endpoint":URL,"decoder":NAME}
// ("decoder" null and "decoderProblem" the reason when nothing decodes
// H.264 here). Commands:
//   stats                    {"event":"stats",...} (ReceiverStats, "now")
//   picture PATH             writes the last decoded picture as a binary
//                            PPM: {"event":"picture","width":W,"height":H}
//                            or {"event":"picture","error":TEXT}
//   watch X Y RRGGBB MARGIN  {"event":"watching"}; stats' "watchSeenAt"
//                            then tells when that point showed the colour
//   audio-clear              {"event":"audio-cleared"}
//   tones HZ...              {"event":"tones","seconds":S,"shares":{HZ:SHARE}}
//                            of the PCM since audio-clear (its first half
//                            second left out)
//   quit, or end of input    ends the program
// Times are monotonic milliseconds (the same clock as the kit's).
#include "picture.hpp"
#include "tone.hpp"
#include "whip_receiver.hpp"

#include <tirn/error.hpp>
#include <tirn/utf8_path.hpp>

#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using Json = nlohmann::json;
using tirn::check::WhipReceiver;

void answer(const Json &record) {
  const std::string line = record.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

Json statsRecord(const WhipReceiver &receiver) {
  const auto s = receiver.stats();
  return {{"event", "stats"},
          {"now", tirn::check::monotonicMs()},
          {"session", s.session},
          {"answeredAt", s.answeredAt},
          {"answerMs", s.answerMs},
          {"videoFrames", s.videoFrames},
          {"decodedFrames", s.decodedFrames},
          {"streamWidth", s.streamWidth},
          {"streamHeight", s.streamHeight},
          {"width", s.width},
          {"height", s.height},
          {"firstFrameAt", s.firstFrameAt},
          {"firstDecodedAt", s.firstDecodedAt},
          {"lastDecodedAt", s.lastDecodedAt},
          {"decodedRate", s.decodedRate},
          {"audioSamples", s.audioSamples},
          {"watchSeenAt", s.watchSeenAt},
          {"mediaError", s.mediaError}};
}

Json pictureRecord(const WhipReceiver &receiver, const std::string &path) {
  const auto picture = receiver.picture();
  if (!picture)
    return {{"event", "picture"}, {"error", "no decoded picture yet"}};
  std::ofstream out(tirn::pathFromUtf8(path), std::ios::binary);
  const std::string bytes = tirn::check::ppmBytes(*picture);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    return {{"event", "picture"}, {"error", "could not write " + path}};
  return {{"event", "picture"}, {"width", picture->width}, {"height", picture->height}};
}

Json tonesRecord(const WhipReceiver &receiver, std::istringstream &words) {
  constexpr int kRate = WhipReceiver::kAudioRate;
  constexpr int kChannels = WhipReceiver::kAudioChannels;
  std::vector<float> pcm = receiver.audio();
  const std::size_t skip = static_cast<std::size_t>(kRate / 2) * kChannels;
  pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(std::min(skip, pcm.size())));
  Json shares = Json::object();
  double hz = 0;
  while (words >> hz)
    shares[std::to_string(static_cast<int>(hz))] =
        tirn::check::toneShare(pcm, kChannels, kRate, hz);
  return {{"event", "tones"},
          {"seconds", static_cast<double>(pcm.size()) / (kRate * kChannels)},
          {"shares", shares}};
}

int usage(const char *message) {
  std::fprintf(stderr,
               "tirn-check-receiver: %s\nusage: tirn-check-receiver --token TOKEN [--port N] "
               "[--decoder NAME|none]\n",
               message);
  return 2;
}

} // namespace

int main(int argc, char **argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  WhipReceiver::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      return usage("an option without its value");
    if (arg == "--token")
      options.token = argv[++i];
    else if (arg == "--port")
      options.port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
    else if (arg == "--decoder")
      options.decoder = argv[++i];
    else
      return usage("unknown argument");
  }
  if (options.token.empty())
    return usage("--token is required");

  GError *error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    answer({{"event", "error"},
            {"message", std::string("GStreamer could not be initialised: ") +
                            (error ? error->message : "unknown error")}});
    g_clear_error(&error);
    return 1;
  }
  try {
    WhipReceiver receiver(options);
    Json listening = {
        {"event", "listening"}, {"port", receiver.port()}, {"endpoint", receiver.endpoint()}};
    const auto &chosen = receiver.decoder();
    if (chosen.factory.empty()) {
      listening["decoder"] = nullptr;
      listening["decoderProblem"] = chosen.problem;
    } else {
      listening["decoder"] = chosen.factory;
    }
    answer(listening);

    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      std::istringstream words(line);
      std::string command;
      words >> command;
      if (command == "quit")
        break;
      if (command == "stats") {
        answer(statsRecord(receiver));
      } else if (command == "picture") {
        std::string path;
        std::getline(words >> std::ws, path);
        answer(pictureRecord(receiver, path));
      } else if (command == "watch") {
        int x = 0, y = 0, margin = 0;
        std::string colour;
        words >> x >> y >> colour >> margin;
        receiver.watch(x, y, static_cast<std::uint32_t>(std::stoul(colour, nullptr, 16)), margin);
        answer({{"event", "watching"}});
      } else if (command == "audio-clear") {
        receiver.clearAudio();
        answer({{"event", "audio-cleared"}});
      } else if (command == "tones") {
        answer(tonesRecord(receiver, words));
      } else if (!command.empty()) {
        answer({{"event", "error"}, {"message", "unknown command " + command}});
      }
    }
  } catch (const std::exception &e) {
    answer({{"event", "error"}, {"message", e.what()}});
    return 1;
  }
  return 0;
}
