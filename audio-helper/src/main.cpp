/*
 * Hands the arguments after the program name, if any, to runAudioHelper with this build's
 * platform.
 */
#include "audio_helper.hpp"
#include "platform.hpp"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto platform = tirn::audio::makeHelperPlatform();
  return tirn::audio::runAudioHelper(args, *platform);
}
