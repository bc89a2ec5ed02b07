/*
 * Builds the daemon's command line with CLI11. It has three subcommands: capture, sources and
 * probe. Most capture options bind straight into a CaptureConfig. Source, source type, audio and
 * exclude-pid go into CaptureTexts instead, and are interpreted only after parsing succeeds. Help,
 * version and parse errors end as an Exit code. Otherwise the parsed subcommand becomes the
 * matching Command alternative.
 */
#include "cli.hpp"

#include <algorithm>
#include <string>

#include <CLI/CLI.hpp>

namespace tirncap::cli {
namespace {

// Names accepted on the command line but kept out of the help.
constexpr std::string_view kHiddenAliases[] = {"server"};

// Shows short names as "-x" and long names as "--name", leaving out any long name listed in
// kHiddenAliases. As a result, "--whip-server,--server" appears in help as "--whip-server" only.
// Positional arguments keep the default form.
class HelpFormatter : public CLI::Formatter {
public:
  std::string make_option_name(const CLI::Option *opt, bool isPositional) const override {
    if (isPositional) {
      return CLI::Formatter::make_option_name(opt, isPositional);
    }
    std::vector<std::string> names;
    for (const auto &s : opt->get_snames()) {
      names.push_back("-" + s);
    }
    for (const auto &l : opt->get_lnames()) {
      if (std::find(std::begin(kHiddenAliases), std::end(kHiddenAliases), l) ==
          std::end(kHiddenAliases)) {
        names.push_back("--" + l);
      }
    }
    return CLI::detail::join(names);
  }
};

// The numbers here are plain unsigned decimals. The parser's own conversion
// (strtoull with base 0) would also take "0x10", "+5" or " 5", and read
// "010" as octal 8; leading zeros are dropped so "010" means ten.
const CLI::Validator kDecimal(
    [](std::string &value) -> std::string {
      // An empty string fails here as well, so an option given with no value is rejected.
      const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return c >= '0' && c <= '9';
      });
      if (!digits) {
        return "must be an unsigned decimal number";
      }
      // Drops leading zeros but always keeps the last character. "0010" erases 2 and leaves "10";
      // "000" finds no non-zero, so min gives 2 and leaves "0".
      value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
      return {};
    },
    "", "DECIMAL");

// Runs kDecimal as a transform, so the text is checked and rewritten before CLI11 converts it into
// the uint32 field.
CLI::Option *addNumber(CLI::App *app, const char *name, std::uint32_t &field, const char *valueName,
                       const char *help) {
  return app->add_option(name, field, help)->type_name(valueName)->transform(kDecimal);
}

// Options whose text is interpreted once parsing is done.
struct CaptureTexts {
  // These defaults go through the same interpretation as given text: "0" yields handle 0,
  // "monitor" a monitor source and "none" audio off.
  std::string source = "0";
  std::string sourceType = "monitor";
  std::string audio = "none";
  // Copied into the config only when the option was actually given, so this 0 never reaches
  // CaptureConfig.
  std::uint32_t excludePid = 0;
};

void addCaptureOptions(CLI::App *capture, CaptureConfig &c, CaptureTexts &texts) {
  // "--server" is accepted as an alias but hidden from help by HelpFormatter.
  capture->add_option("--whip-server,--server", c.whip_server, "TirnSpace server URL")
      ->type_name("WHIP_SERVER")
      ->required();
  capture->add_option("--token", c.token, "Authentication token")->type_name("TOKEN")->required();
  capture->add_option("--channel", c.channel, "Channel ID to stream to")
      ->type_name("CHANNEL")
      ->required();
  capture
      ->add_option(
          "--ingest-path", c.ingest_path,
          "Server ingest path for the WHIP POST. Default \"/whip\" (external WHIP, e.g. OBS — "
          "shared whip_token, one slot per channel). The desktop app passes "
          "\"/api/capture/screen\" to use the per-user sidecar ingest (JWT → real user, real "
          "screen-share tile, multiple sharers per channel). The WHIP signaling protocol is "
          "identical for both")
      ->type_name("INGEST_PATH");
  capture
      ->add_option("--source", texts.source, "Capture source ID (default: \"0\" = primary monitor)")
      ->type_name("SOURCE");
  capture
      ->add_option("--source-type", texts.sourceType,
                   "Source type: \"monitor\" or \"window\". Authoritative — the daemon does not "
                   "infer it from the (untagged) source id. Default: monitor")
      ->type_name("SOURCE_TYPE");
  addNumber(capture, "--width", c.width, "WIDTH",
            "Target output width in px (0 = auto). When only --height is given, width "
            "auto-scales to preserve the source aspect ratio; set both for an explicit exact WxH "
            "box");
  addNumber(capture, "--height", c.height, "HEIGHT",
            "Target output height in px — the app's aspect-preserving downscale knob: capture is "
            "scaled to this height keeping the source aspect ratio (0 = native resolution)");
  addNumber(capture, "--fps", c.fps, "FPS", "Target frame rate");
  addNumber(capture, "--bitrate", c.bitrate, "BITRATE",
            "Target bitrate in bits/sec (e.g. 5000000 = 5 Mbps)");
  capture
      ->add_flag("--synthetic", c.synthetic, "Use synthetic test frames instead of native capture")
      ->disable_flag_override();
  capture->add_option("--audio", texts.audio, "Audio capture mode (system, none)")
      ->type_name("AUDIO");
  // The empty default string keeps the placeholder 0 out of the help text, even though option
  // defaults are captured.
  addNumber(capture, "--exclude-pid", texts.excludePid, "EXCLUDE_PID",
            "Windows only: exclude this PID's process tree from SYSTEM-audio loopback (e.g. the "
            "desktop app's own PID, to avoid echoing call audio back into the share). Ignored "
            "when capturing a window — a window share always captures that window's own process "
            "audio")
      ->default_str(""); // absent unless given
}

} // namespace

Command parse(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
  CLI::App app("TirnSpace screen capture daemon: shares a screen or window over WHIP",
               kProgramName);
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("-V,--version", std::string(kProgramName) + " " + kVersion);
  // Exactly one subcommand must be given. None or several throws a ParseError, which ends as exit
  // code 2.
  app.require_subcommand(1);
  // Makes help show each option's initial value as its default.
  app.option_defaults()->always_capture_default();

  CaptureConfig config;
  CaptureTexts texts;
  auto *capture = app.add_subcommand("capture", "Start screen capture and stream via WHIP");
  addCaptureOptions(capture, config, texts);
  auto *sources = app.add_subcommand("sources", "List available capture sources as JSON");
  auto *probe = app.add_subcommand(
      "probe", "Probe whether a hardware H.264 encoder is available; print JSON and exit");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    // app.exit prints help or version text to out and returns the exception's exit code.
    return Exit{app.exit(e, out, err)};
  } catch (const CLI::CallForAllHelp &e) {
    return Exit{app.exit(e, out, err)};
  } catch (const CLI::CallForVersion &e) {
    return Exit{app.exit(e, out, err)};
  } catch (const CLI::ParseError &e) {
    // Whatever code the parser would give, a command-line error always maps to kExitUsage.
    app.exit(e, out, err); // the parser's message (and usage hint) on `err`
    return Exit{kExitUsage};
  }

  // Interpretation happens here rather than in validators. A bad --source therefore yields an
  // absent handle instead of a parse error.
  if (capture->parsed()) {
    config.source = parseSourceHandle(texts.source);
    config.source_type = parseSourceType(texts.sourceType);
    config.audio = parseAudioMode(texts.audio);
    // Keeps --audio as typed, so any text other than "system" can be reported.
    config.audio_option = texts.audio;
    // count() tells an absent option apart from an explicit "--exclude-pid 0".
    if (capture->get_option("--exclude-pid")->count() > 0) {
      config.exclude_pid = texts.excludePid;
    }
    return Capture{config};
  }
  if (sources->parsed()) {
    return Sources{};
  }
  if (probe->parsed()) {
    return Probe{};
  }
  err << "A subcommand is required\n";
  return Exit{kExitUsage};
}

} // namespace tirncap::cli
