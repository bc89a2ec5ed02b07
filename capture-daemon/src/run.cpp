// The capture run: runtime, encoder, pipeline, bus loop, control channel,
// interrupt watcher and the one shutdown sequence.
#include "run.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <unistd.h>

#include <asio/signal_set.hpp>
#include <asio/thread_pool.hpp>
#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "log.hpp"
#include "pipeline/capture_pipeline.hpp"
#include "pipeline/encoder.hpp"
#include "pipeline/video_source.hpp"
#include "pipeline/warmup.hpp"
#include "pipeline/whip_session.hpp"
#include "platform_name.hpp"
#include "process_exit.hpp"
#include "records.hpp"
#include "run_control.hpp"
#include "tirn/error.hpp"
#include "whip.hpp"

namespace tirncap {
namespace {

using log::kMain;

// Threads that may block for long: the POST (up to 15 s), the DELETE and the
// certificate warm-up run here, never on the workers.
constexpr std::size_t kBlockingThreads = 4;

// After a stop, a POST already on the wire gets this long to come back so
// that the session it creates on the server can be deleted.
constexpr std::chrono::milliseconds kPostGrace{2000};

// Set by the first stop request; every later one finds it set.
std::atomic<bool> gShuttingDown{false};

// What a started capture is: the graph and its publish. The run, the
// interrupt watcher and the control channel each hold a copy.
struct Capture {
  std::shared_ptr<CapturePipeline> pipeline;
  std::shared_ptr<WhipSession> session;
};

[[noreturn]] void waitForever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
}

// The shutdown sequence. Only the first caller runs it; it ends the process.
[[noreturn]] void stopRequest(const Capture &capture, const std::string &reason) {
  if (gShuttingDown.exchange(true)) {
    waitForever();
  }
  TIRN_LOG_INFO(kMain, "[main] shutting down (reason={})...", reason);
  try {
    // The server's session goes first (the DELETE), then the graph.
    capture.session->close(kPostGrace);
    capture.pipeline->stop();
  } catch (const std::exception &e) {
    TIRN_LOG_ERROR(kMain, "[main] Stop error: {}", e.what());
  }
  stdoutRecords().finish("stopped", {{"reason", reason}});
  endProcess(0);
}

std::string quotedOrNone(const char *text) {
  return text != nullptr ? nlohmann::json(text).dump() : "none";
}

std::string quotedOrNone(const std::string &text) {
  return text.empty() ? "none" : nlohmann::json(text).dump();
}

const char *stateName(GstState state) {
  switch (state) {
  case GST_STATE_VOID_PENDING:
    return "VoidPending";
  case GST_STATE_NULL:
    return "Null";
  case GST_STATE_READY:
    return "Ready";
  case GST_STATE_PAUSED:
    return "Paused";
  case GST_STATE_PLAYING:
    return "Playing";
  }
  return "Unknown";
}

bool isTopLevel(std::string_view path) {
  constexpr std::string_view kName = "tirncap";
  return path.size() > kName.size() && path.ends_with(kName) &&
         (path[path.size() - kName.size() - 1] == '/' ||
          path[path.size() - kName.size() - 1] == ':') &&
         path.find('/', 1) == std::string_view::npos;
}

class BusLoop {
public:
  BusLoop(std::shared_ptr<CapturePipeline> pipeline, nlohmann::json ready)
      : mPipeline(std::move(pipeline)), mReady(std::move(ready)) {}

  // Takes bus messages until one ends the run; returns the shutdown reason.
  std::string run() {
    for (;;) {
      gst::MessagePtr message(gst_bus_timed_pop(mPipeline->bus(), GST_CLOCK_TIME_NONE));
      if (!message) {
        return mReason;
      }
      if (!handle(message.get())) {
        return mReason;
      }
    }
  }

private:
  // False when the message ends the loop.
  bool handle(GstMessage *message) {
    if (gShuttingDown.load()) {
      // A stop is under way and writes the last record; what the teardown
      // posts on the bus is no news for the parent.
      return false;
    }
    std::string source = gst::pathString(GST_MESSAGE_SRC(message));
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS:
      TIRN_LOG_INFO(kMain, "[gst] End of stream");
      return false;
    case GST_MESSAGE_ERROR:
      return onError(message, source);
    case GST_MESSAGE_WARNING: {
      GError *warning = nullptr;
      gst_message_parse_warning(message, &warning, nullptr);
      TIRN_LOG_WARN(kMain, "[gst] Warning from {}: {}", quotedOrNone(source),
                    warning != nullptr ? warning->message : "");
      g_clear_error(&warning);
      return true;
    }
    case GST_MESSAGE_STATE_CHANGED:
      // Only the top-level pipeline's own changes are worth a line. Its path
      // reads "/GstPipeline:tirncap", so the name is matched after the
      // last separator, whichever of "/" or ":" it is.
      if (isTopLevel(source) && log::enabled(log::Level::Info, kMain)) {
        GstState oldState, newState;
        gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
        TIRN_LOG_INFO(kMain, "[gst] Pipeline state: {} → {}", stateName(oldState),
                      stateName(newState));
      }
      return true;
    case GST_MESSAGE_APPLICATION:
      return onApplication(gst_message_get_structure(message));
    default:
      return true;
    }
  }

  bool onError(GstMessage *message, const std::string &source) {
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error != nullptr ? error->message : "";
    TIRN_LOG_ERROR(kMain, "[gst] Error from {}: {} ({})", quotedOrNone(source), text,
                   quotedOrNone(debug));
    g_clear_error(&error);
    g_free(debug);
    stdoutRecords().event("error", {{"code", "pipeline_error"}, {"message", text}});
    mReason = "pipeline_error";
    return false;
  }

  bool onApplication(const GstStructure *structure) {
    if (structure == nullptr || !gst_structure_has_name(structure, kWhipOutcome)) {
      return true;
    }
    gboolean published = FALSE;
    if (!gst_structure_get_boolean(structure, "published", &published)) {
      return true;
    }
    if (published) {
      if (!mReadySent) {
        mReadySent = true;
        stdoutRecords().event("ready", mReady);
      }
      return true;
    }
    const gchar *code = gst_structure_get_string(structure, "code");
    if (code == nullptr) {
      return true;
    }
    const gchar *text = gst_structure_get_string(structure, "message");
    nlohmann::json record = {{"code", code}, {"message", text != nullptr ? text : ""}};
    guint status = 0;
    if (gst_structure_get_uint(structure, "status", &status) && status >= 1 && status <= 65535) {
      record["status"] = status;
    }
    stdoutRecords().event("error", record);
    mReason = "whip_failed";
    return false;
  }

  std::shared_ptr<CapturePipeline> mPipeline;
  nlohmann::json mReady;
  bool mReadySent = false;     // bus-loop thread only
  std::string mReason = "eos"; // bus-loop thread only
};

void spawnInterruptWatcher(asio::thread_pool &workers, Capture capture) {
  auto signals = std::make_shared<asio::signal_set>(workers.get_executor());
  asio::error_code ec;
  signals->add(SIGINT, ec);
  if (ec) {
    // Stopping right away would end every capture at start; without the
    // watcher the parent can still stop it through standard input.
    TIRN_LOG_WARN(kMain,
                  "[main] cannot watch for SIGINT ({}); Ctrl+C will not stop the capture cleanly",
                  ec.message());
    return;
  }
  signals->async_wait([signals, capture = std::move(capture)](const asio::error_code &error, int) {
    if (error) {
      return;
    }
    TIRN_LOG_INFO(kMain, "[main] SIGINT received");
    stopRequest(capture, "signal");
  });
}

// Runs on the control channel's own thread; a stop request there ends the
// process, so the thread is never joined on that road.
void onControlEvent(const Capture &capture, const ControlEvent &event) {
  switch (event.kind) {
  case ControlEvent::Kind::Stop:
    TIRN_LOG_INFO(kMain, "[main] stdin 'stop' received");
    stopRequest(capture, "stdin");
  case ControlEvent::Kind::EndOfInput:
    stopRequest(capture, "stdin_eof");
  case ControlEvent::Kind::ReadError:
    TIRN_LOG_WARN(kMain, "[main] stdin read error (keeping control channel open): {}", event.error);
    break;
  case ControlEvent::Kind::Other:
  case ControlEvent::Kind::Interrupted:
    break;
  }
}

// A failure of the running capture outside the pipeline (the control
// channel or the interrupt watcher could not start): reported like a
// pipeline error, then the usual shutdown.
[[noreturn]] void failRunning(const Capture &capture, const std::string &what) {
  if (!gShuttingDown.load()) {
    TIRN_LOG_ERROR(kMain, "[main] the running capture failed: {}", what);
    stdoutRecords().event("error", {{"code", "pipeline_error"}, {"message", what}});
  }
  stopRequest(capture, "pipeline_error");
}

int run(const CaptureConfig &config, asio::thread_pool &workers, asio::thread_pool &blocking) {
  GError *initError = nullptr;
  if (!gst_init_check(nullptr, nullptr, &initError)) {
    std::string cause = initError != nullptr ? initError->message : "unknown error";
    g_clear_error(&initError);
    throw tirn::Error("Failed to init GStreamer", {cause});
  }
  pipeline::warmUp(blocking);
  std::optional<pipeline::EncoderChoice> encoder = pipeline::selectEncoder(config.bitrate / 1000);
  if (!encoder) {
    stdoutRecords().event("hw_unavailable", {{"codec", "h264"},
                                             {"fallback", "chromium_getdisplaymedia"},
                                             {"reason", "no_hw_h264_encoder"}});
    TIRN_LOG_WARN(kMain, "[main] No hardware H.264 encoder — signaling fallback to Chromium");
    return 0;
  }
  std::string encoderName = encoder->name;
  TIRN_LOG_INFO(kMain, "[main] Starting {} capture (encoder={})",
                config.synthetic ? "synthetic" : "native", encoderName);
  Capture capture;
  try {
    capture.pipeline = CapturePipeline::build(config, std::move(*encoder));
  } catch (const pipeline::SourceRefused &e) {
    // Nothing was built or published: tirnApp hears of it as of a source
    // that cannot start, with what is missing as the message.
    TIRN_LOG_ERROR(kMain, "[main] {}", e.chain());
    stdoutRecords().event("error", {{"code", "pipeline_error"}, {"message", e.message()}});
    stdoutRecords().finish("stopped", {{"reason", "pipeline_error"}});
    return 0;
  } catch (const std::exception &e) {
    throw tirn::Error::context("Failed to create GStreamer pipeline", e);
  }
  capture.session = WhipSession::attach(
      capture.pipeline->pipeline(), capture.pipeline->webrtcbin(),
      {whip::endpointUrl(config.whip_server, config.ingest_path, config.channel), config.token},
      RuntimeHandle{workers.get_executor(), blocking.get_executor()});
  capture.pipeline->start();
  // From here on the capture has started: whatever happens, it ends with the
  // shutdown sequence and its "stopped" record.
  try {
    nlohmann::json ready = {{"codec", "h264"},
                            {"encoder", encoderName},
                            {"native", !config.synthetic},
                            {"platform", kPlatformName}};
    spawnInterruptWatcher(workers, capture);
    ControlChannel control(
        STDIN_FILENO, [capture](const ControlEvent &event) { onControlEvent(capture, event); });
    std::string reason = BusLoop(capture.pipeline, std::move(ready)).run();
    stopRequest(capture, reason);
  } catch (const std::exception &e) {
    failRunning(capture, e.what());
  } catch (...) {
    failRunning(capture, "unknown error");
  }
}

} // namespace

void runCapture(const CaptureConfig &config) {
  std::optional<asio::thread_pool> workers, blocking;
  try {
    workers.emplace(std::max(1u, std::thread::hardware_concurrency()));
    blocking.emplace(kBlockingThreads);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "fatal: cannot start the asynchronous runtime: %s\n", e.what());
    endProcess(70);
  }
  int code = 0;
  try {
    code = run(config, *workers, *blocking);
  } catch (const tirn::Error &e) {
    std::fputs(e.report().c_str(), stderr);
    code = 1;
  } catch (const std::exception &e) {
    std::fputs(tirn::Error(e.what()).report().c_str(), stderr);
    code = 1;
  }
  // The pools' threads may still be busy (the certificate warm-up, a
  // GStreamer call) on work nobody waits for any more; leave without
  // joining them. Records are written unbuffered, so nothing is lost.
  endProcess(code);
}

} // namespace tirncap
