// The audio branch: live audio from a real PulseAudio server through Opus
// into a real webrtcbin; the WASAPI source rules with stand-in elements (the
// Windows elements do not exist here); and the rollback of every failure.
#include "audio/audio_branch.hpp"
#include "audio/loopbacksrc.hpp"
#include "audio_fakes.hpp"
#include "daemon_log.hpp"
#include <tirn/testing/pulse_server.hpp>
#include <tirn/testing/scripted_engine.hpp>

#include <tirn/error.hpp>

#define GST_USE_UNSTABLE_API // the WebRTC library is marked unstable
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tirn::testing::PulseServer;
using tirncap::audio::AudioSystem;
using tirncap::audio::buildAudioBranch;
using tirncap::testing::DaemonLog;
using tirncap::testing::RtcBinMode;
using tirncap::testing::WasapiKind;

namespace {

// The names the branch gives its elements, in link order from source to payloader.
// expectConfiguredBranch checks that each one feeds the next and that the last one feeds
// webrtcbin's sink_0.
const std::vector<std::string> kBranchNames = {"audio-src", "audio-convert", "audio-resample",
                                               "opus-enc", "opus-pay"};
// This summary line is logged only once a build has fully succeeded. The failure tests check that
// no "Pipeline branch" line appears.
const std::string kBranchLine =
    "INFO [audio] Pipeline branch: <system audio> → opusenc(128kbps, 10ms, lowdelay) → webrtcbin";

// A pipeline "tirncap" holding a webrtcbin (real or stand-in).
class Capture {
public:
  // gst_init runs before any element is made. A null argument means a real webrtcbin from the
  // registry. gst_bin_add hands ownership of the element to the pipeline.
  explicit Capture(GstElement *webrtc = nullptr) {
    gst_init(nullptr, nullptr);
    mPipeline = gst_pipeline_new("tirncap");
    mWebrtc = webrtc ? webrtc : gst_element_factory_make("webrtcbin", "webrtcbin");
    gst_bin_add(GST_BIN(mPipeline), mWebrtc);
  }
  // Going to NULL first stops the streaming threads, so the pipeline and its children can be
  // released.
  ~Capture() {
    gst_element_set_state(mPipeline, GST_STATE_NULL);
    gst_object_unref(mPipeline);
  }
  GstElement *pipeline() const { return mPipeline; }
  GstElement *webrtc() const { return mWebrtc; }
  // The pointer returned is borrowed: gst_bin_get_by_name adds a reference, which is dropped at
  // once because the pipeline still holds its own. It stays valid only while the element stays in
  // the pipeline. The result is nullptr when no child has that name.
  GstElement *child(const std::string &name) const {
    GstElement *element = gst_bin_get_by_name(GST_BIN(mPipeline), name.c_str());
    if (element) {
      gst_object_unref(element); // the pipeline keeps it
    }
    return element;
  }
  // The failure tests compare this snapshot before and after a failed build; equal sets mean the
  // rollback removed every element it added.
  std::set<std::string> childNames() const {
    std::set<std::string> names;
    for (GList *l = GST_BIN_CHILDREN(mPipeline); l; l = l->next) {
      names.insert(GST_ELEMENT_NAME(l->data));
    }
    return names;
  }

private:
  GstElement *mPipeline;
  GstElement *mWebrtc;
};

// Keeps only lines tagged "[audio]", so lines from other components cannot break the exact list
// comparisons.
std::vector<std::string> audioMessages(const DaemonLog &log) {
  std::vector<std::string> out;
  for (const auto &message : log.messages()) {
    if (message.find("[audio]") != std::string::npos) {
      out.push_back(message);
    }
  }
  return out;
}

// Reads an enum property through a GValue of the property's own type and maps the value to its
// nick, for example "include-process-tree". The result is "?" when the value has no entry.
std::string enumNick(GstElement *element, const char *property) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, spec->value_type);
  g_object_get_property(G_OBJECT(element), property, &value);
  const GEnumValue *entry =
      g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, g_value_get_enum(&value));
  g_value_unset(&value);
  return entry ? entry->value_nick : "?";
}

// The element that `element`'s src pad feeds.
std::string downstreamOf(GstElement *element) {
  // Gives "element:pad" of the peer, such as "webrtcbin:sink_0", or "" when the src pad is
  // unlinked. Both pad references taken here are released.
  GstPad *src = gst_element_get_static_pad(element, "src");
  GstPad *peer = gst_pad_get_peer(src);
  std::string name = peer ? GST_ELEMENT_NAME(GST_PAD_PARENT(peer)) : "";
  if (peer) {
    name += std::string(":") + GST_PAD_NAME(peer);
    gst_object_unref(peer);
  }
  gst_object_unref(src);
  return name;
}

// Hooks for one scenario: which factories exist, which fail, which windows
// exist, and what discovery finds.
struct Scenario {
  // WASAPI factories that this scenario reports as present. Other factories are always reported
  // present (see system()).
  std::set<std::string> factories;
  WasapiKind wasapi2 = WasapiKind::ProcessLoopback;
  std::set<std::string> failing;                  // factories that fail to create
  std::map<std::string, std::string> substitutes; // factory → other factory
  std::map<std::uint64_t, std::uint32_t> windows; // handle → owning pid
  std::string monitor = "tirn_test.monitor";      // empty: discovery fails
  // Our own process-loopback source exists (as on Windows), over a scripted
  // engine; `ownFails`: it cannot be created.
  bool own = false;
  tirn::testing::EngineScript engine;
  std::shared_ptr<tirn::testing::EngineRecord> engineRecord =
      std::make_shared<tirn::testing::EngineRecord>();
  bool ownFails = false;

  // Starts from the process's real hooks and overrides them. Every lambda captures this, so the
  // returned hooks must not outlive the Scenario. In the tests the scenario outlives each
  // buildAudioBranch call.
  AudioSystem system() const {
    AudioSystem hooks = AudioSystem::system();
    // Only the two WASAPI names depend on `factories`. Every other factory counts as present, so
    // the Linux elements come from the real registry.
    hooks.hasFactory = [this](const char *factory) {
      return factories.count(factory) > 0 ||
             (std::string(factory) != "wasapi2src" && std::string(factory) != "wasapisrc");
    };
    // `failing` is checked first, so a factory can be both listed and failing (the "wasapi2src
    // cannot be created" case). A substitute creates another factory under the requested name; in
    // the table, audioresample becomes videoconvert so that linking fails.
    hooks.makeElement = [this](const char *factory, const char *name) -> GstElement * {
      const std::string wanted = factory;
      if (failing.count(wanted)) {
        return nullptr;
      }
      if (wanted == "wasapi2src") {
        return tirncap::testing::makeFakeWasapi(wasapi2, name);
      }
      if (wanted == "wasapisrc") {
        return tirncap::testing::makeFakeWasapi(WasapiKind::Legacy, name);
      }
      auto substitute = substitutes.find(wanted);
      return gst_element_factory_make(
          substitute == substitutes.end() ? factory : substitute->second.c_str(), name);
    };
    // An unknown handle gives nullopt. A handle mapped to pid 0 is returned as 0, and the branch
    // treats it as not found (the "pid 0" table case).
    hooks.windowProcessId = [this](std::uint64_t handle) -> std::optional<std::uint32_t> {
      auto found = windows.find(handle);
      if (found == windows.end()) {
        return std::nullopt;
      }
      return found->second;
    };
    // An empty monitor throws. Its message becomes the cause of "Failed to discover audio monitor
    // device" in the failure table.
    hooks.discoverMonitor = [this]() -> std::string {
      if (monitor.empty()) {
        throw tirn::Error("No monitor device found. Ensure PulseAudio or PipeWire (with PA "
                          "compat) is running.");
      }
      return monitor;
    };
    // With `own`, the loopback source runs over a ScriptedEngine that shares engineRecord, so
    // tests can count engines created and destroyed. `ownFails` returns nullptr before any engine
    // exists. Without `own` the hook is null.
    if (own) {
      hooks.makeProcessLoopback = [this](const char *name) -> GstElement * {
        if (ownFails) {
          return nullptr;
        }
        return tirncap::loopbacksrc::create(name, [this] {
          return std::make_unique<tirn::testing::ScriptedEngine>(engine, engineRecord);
        });
      };
    } else {
      hooks.makeProcessLoopback = nullptr;
    }
    return hooks;
  }
};

// The order traced through the cases below: wasapi2src wins when present. Next comes our own
// source, but only when there is a live window or an exclude pid. Otherwise wasapisrc is used,
// with the whole-system warning when a window was asked for or a pid given. The mode is
// include-process-tree with the window's owner pid, else exclude-process-tree with the exclude
// pid, else default with pid 0.
TEST(AudioBranch, WasapiSourceRulesTable) {
  struct Case {
    const char *name;
    Scenario scenario;
    std::optional<std::uint64_t> window;
    bool isWindow;
    std::optional<std::uint32_t> exclude;
    const char *source; // the stand-in's type name
    const char *mode;   // loopback-mode nick, nullptr when the type has none
    guint pid;          // loopback-target-pid
    std::vector<std::string> messages;
  };
  const std::string using2 = "INFO [audio] Using wasapi2src (WASAPI loopback)";
  const std::string usingOwn = "INFO [audio] Using TirnCapLoopbackSrc (WASAPI process loopback)";
  const std::string usingLegacy = "INFO [audio] Using wasapisrc (WASAPI loopback)";
  const std::string legacyWholeSystem = "WARN [audio] legacy wasapisrc cannot do per-process "
                                        "loopback — capturing whole-system audio";
  // Our own source beside the given WASAPI factories, over a working engine.
  auto own = [](std::set<std::string> factories,
                std::map<std::uint64_t, std::uint32_t> windows = {}) {
    Scenario scenario;
    scenario.factories = std::move(factories);
    scenario.windows = std::move(windows);
    scenario.own = true;
    return scenario;
  };
  // Scenario fields fill in declaration order: factories, wasapi2 kind, failing, substitutes,
  // windows. In the first case, handle 0x3a0042 is owned by pid 4321 in `windows`, so the tree of
  // 4321 is included and exclude pid 1234 is not used.
  const std::vector<Case> cases = {
      {"window share of a live window includes its process tree, exclude pid unused",
       {{"wasapi2src", "wasapisrc"}, WasapiKind::ProcessLoopback, {}, {}, {{0x3a0042, 4321}}},
       0x3a0042,
       true,
       1234,
       "TirnTestWasapi2Src",
       "include-process-tree",
       4321,
       {"INFO [audio] wasapi2src: per-window audio (include process tree PID 4321)", using2,
        kBranchLine}},
      {"window gone, exclude pid given",
       {{"wasapi2src"}},
       0x3a0042,
       true,
       1234,
       "TirnTestWasapi2Src",
       "exclude-process-tree",
       1234,
       {"INFO [audio] wasapi2src: system audio excluding process tree PID 1234", using2,
        kBranchLine}},
      {"window gone, no exclude pid: plain loopback",
       {{"wasapi2src"}},
       0x3a0042,
       true,
       std::nullopt,
       "TirnTestWasapi2Src",
       "default",
       0,
       {using2, kBranchLine}},
      {"window owned by pid 0 counts as not found",
       {{"wasapi2src"}, WasapiKind::ProcessLoopback, {}, {}, {{77, 0}}},
       77,
       true,
       std::nullopt,
       "TirnTestWasapi2Src",
       "default",
       0,
       {using2, kBranchLine}},
      {"window share whose source id is not a number",
       {{"wasapi2src"}, WasapiKind::ProcessLoopback, {}, {}, {{0, 555}}},
       std::nullopt,
       true,
       99,
       "TirnTestWasapi2Src",
       "exclude-process-tree",
       99,
       {"INFO [audio] wasapi2src: system audio excluding process tree PID 99", using2,
        kBranchLine}},
      {"monitor share, no exclude pid",
       {{"wasapi2src", "wasapisrc"}},
       12,
       false,
       std::nullopt,
       "TirnTestWasapi2Src",
       "default",
       0,
       {using2, kBranchLine}},
      {"monitor share ignores windows",
       {{"wasapi2src"}, WasapiKind::ProcessLoopback, {}, {}, {{12, 4321}}},
       12,
       false,
       1234,
       "TirnTestWasapi2Src",
       "exclude-process-tree",
       1234,
       {"INFO [audio] wasapi2src: system audio excluding process tree PID 1234", using2,
        kBranchLine}},
      {"wasapi2src without process loopback",
       {{"wasapi2src"}, WasapiKind::SystemOnly},
       std::nullopt,
       false,
       1234,
       "TirnTestWasapi2SrcSystemOnly",
       nullptr,
       0,
       {"WARN [audio] wasapi2src lacks process-loopback (OS < Win10 20348?) — capturing "
        "whole-system audio",
        using2, kBranchLine}},
      {"only legacy wasapisrc, monitor share with exclude pid",
       {{"wasapisrc"}},
       std::nullopt,
       false,
       1234,
       "TirnTestWasapiSrc",
       nullptr,
       0,
       {legacyWholeSystem, usingLegacy, kBranchLine}},
      {"only legacy wasapisrc, window share",
       {{"wasapisrc"}, WasapiKind::ProcessLoopback, {}, {}, {{5, 6}}},
       5,
       true,
       std::nullopt,
       "TirnTestWasapiSrc",
       nullptr,
       0,
       {legacyWholeSystem, usingLegacy, kBranchLine}},
      {"own process loopback: window share of a live window, before wasapisrc",
       own({"wasapisrc"}, {{0x3a0042, 4321}}),
       0x3a0042,
       true,
       1234,
       "TirnCapLoopbackSrc",
       "include-process-tree",
       4321,
       {"INFO [audio] TirnCapLoopbackSrc: per-window audio (include process tree PID 4321)",
        usingOwn, kBranchLine}},
      {"own process loopback: monitor share with exclude pid",
       own({"wasapisrc"}),
       std::nullopt,
       false,
       1234,
       "TirnCapLoopbackSrc",
       "exclude-process-tree",
       1234,
       {"INFO [audio] TirnCapLoopbackSrc: system audio excluding process tree PID 1234", usingOwn,
        kBranchLine}},
      {"own process loopback: window gone, exclude pid given",
       own({"wasapisrc"}),
       0x3a0042,
       true,
       1234,
       "TirnCapLoopbackSrc",
       "exclude-process-tree",
       1234,
       {"INFO [audio] TirnCapLoopbackSrc: system audio excluding process tree PID 1234", usingOwn,
        kBranchLine}},
      {"own process loopback without any WASAPI element",
       own({}),
       std::nullopt,
       false,
       77,
       "TirnCapLoopbackSrc",
       "exclude-process-tree",
       77,
       {"INFO [audio] TirnCapLoopbackSrc: system audio excluding process tree PID 77", usingOwn,
        kBranchLine}},
      {"own process loopback: plain monitor share stays with wasapisrc",
       own({"wasapisrc"}),
       std::nullopt,
       false,
       std::nullopt,
       "TirnTestWasapiSrc",
       nullptr,
       0,
       {usingLegacy, kBranchLine}},
      {"own process loopback: window gone, no exclude pid stays with wasapisrc",
       own({"wasapisrc"}),
       0x3a0042,
       true,
       std::nullopt,
       "TirnTestWasapiSrc",
       nullptr,
       0,
       {legacyWholeSystem, usingLegacy, kBranchLine}},
      {"wasapi2src comes before our own process loopback",
       own({"wasapi2src", "wasapisrc"}, {{0x3a0042, 4321}}),
       0x3a0042,
       true,
       std::nullopt,
       "TirnTestWasapi2Src",
       "include-process-tree",
       4321,
       {"INFO [audio] wasapi2src: per-window audio (include process tree PID 4321)", using2,
        kBranchLine}},
      {"only legacy wasapisrc, plain monitor share",
       {{"wasapisrc"}},
       std::nullopt,
       false,
       std::nullopt,
       "TirnTestWasapiSrc",
       nullptr,
       0,
       {usingLegacy, kBranchLine}},
  };
  // A fresh Capture and DaemonLog for each case, so no children or log lines carry over from one
  // case to the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    DaemonLog log("info");
    // Passes the window handle, whether the share is a window and the exclude pid, with hooks
    // built from this case's scenario.
    buildAudioBranch(capture.pipeline(), capture.webrtc(), c.window, c.isWindow, c.exclude,
                     c.scenario.system());
    GstElement *source = capture.child("audio-src");
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(source), c.source);
    // Every chosen source, whichever type, has loopback set to true.
    gboolean loopback = FALSE;
    g_object_get(source, "loopback", &loopback, nullptr);
    EXPECT_TRUE(loopback);
    // mode is nullptr for the system-only and legacy types, which have no loopback-mode or
    // loopback-target-pid property to read.
    if (c.mode) {
      EXPECT_EQ(enumNick(source, "loopback-mode"), c.mode);
      guint pid = 0;
      g_object_get(source, "loopback-target-pid", &pid, nullptr);
      EXPECT_EQ(pid, c.pid);
    }
    EXPECT_EQ(audioMessages(log), c.messages);
    EXPECT_EQ(downstreamOf(capture.child("opus-pay")), "webrtcbin:sink_0");
    // Our source was opened once to see that it can capture, and left
    // closed like the rest of the branch until the pipeline plays.
    const int opened = c.scenario.engineRecord->created;
    // Only our own source touches the engine: it opens one engine during the build to check that
    // it can capture, then destroys it. Every other source leaves both counts at 0.
    EXPECT_EQ(opened, std::string(c.source) == "TirnCapLoopbackSrc" ? 1 : 0);
    EXPECT_EQ(c.scenario.engineRecord->destroyed, opened);
    // The build does not change the source's state; it stays NULL until the pipeline is set
    // playing.
    EXPECT_EQ(GST_STATE(source), GST_STATE_NULL);
  }
}

// Where process loopback is not available (Windows before 10 build 20348,
// Wine) our source cannot open: the branch fails, so the capture goes on
// without audio, rather than with the whole system's audio (other
// programs, or the call's own voices).
TEST(AudioBranch, ProcessLoopbackUnavailableDropsTheAudio) {
  const std::string unavailable =
      "Per-process audio is not available (process loopback needs Windows 10 build 20348 or later)";
  struct Case {
    const char *name;
    const char *failAt; // the engine step that fails, nullptr: the element cannot be created
    bool isWindow;
    std::string message;
    std::vector<std::string> causes;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"activation refused, window share",
       "activate",
       true,
       unavailable,
       {"Loopback client failed: Not implemented"},
       {"INFO [audio] TirnCapLoopbackSrc: per-window audio (include process tree PID 4321)"}},
      {"activation refused, monitor share leaving out tirnApp",
       "activate",
       false,
       unavailable,
       {"Loopback client failed: Not implemented"},
       {"INFO [audio] TirnCapLoopbackSrc: system audio excluding process tree PID 1234"}},
      {"COM cannot start",
       "initializeThread",
       false,
       unavailable,
       {"COM init failed: Not implemented"},
       {"INFO [audio] TirnCapLoopbackSrc: system audio excluding process tree PID 1234"}},
      {"the element cannot be created",
       nullptr,
       true,
       "Failed to create TirnCapLoopbackSrc (loopback)",
       {},
       {}},
  };
  // Each case has wasapisrc and our own source, with window 0x3a0042 owned by pid 4321. failAt
  // names the engine step that fails with "Not implemented". A nullptr failAt sets ownFails
  // instead, and the empty string leaves every engine step working.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.factories = {"wasapisrc"};
    scenario.windows = {{0x3a0042, 4321}};
    scenario.own = true;
    scenario.ownFails = c.failAt == nullptr;
    scenario.engine.failAt = c.failAt ? c.failAt : "";
    scenario.engine.failure = "Not implemented";
    // The rtc bin accepts the pad request, so the failure can only come from the source.
    GstElement *rtc = tirncap::testing::makeFakeRtcBin(RtcBinMode::Accept);
    Capture capture(rtc);
    const auto before = capture.childNames();
    DaemonLog log("info");
    try {
      // A window share logs include of 4321 and a monitor share logs exclude of 1234 before
      // opening fails. The creation case fails before any mode line, so its expected log is empty.
      buildAudioBranch(capture.pipeline(), rtc, 0x3a0042, c.isWindow, 1234, scenario.system());
      ADD_FAILURE() << "no error";
    } catch (const tirn::Error &e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.causes(), c.causes);
    }
    EXPECT_EQ(audioMessages(log), c.messages);
    // Rollback: no child is left behind, no sink pad stays on the rtc bin, and every engine
    // created was destroyed.
    EXPECT_EQ(capture.childNames(), before);
    EXPECT_EQ(rtc->numsinkpads, 0);
    EXPECT_EQ(scenario.engineRecord->destroyed, scenario.engineRecord->created);
  }
}

// Covers failure at each step: pad request, link to webrtcbin, adding, linking and creating
// elements, and monitor discovery. Each one throws tirn::Error and leaves the pipeline as it was.
// `released` is 1 only when a pad was obtained before the failure.
TEST(AudioBranch, FailuresLeaveThePipelineWithoutTheBranch) {
  struct Case {
    const char *name;
    Scenario scenario;
    RtcBinMode rtc;
    const char *preexisting; // an element already in the pipeline under this name
    std::string message;
    std::vector<std::string> causes;
    int released; // request pads handed back to the webrtcbin
  };
  // Scenario positions: factories, wasapi2 kind, failing, substitutes, windows, monitor. So {{},
  // {}, {"audioconvert"}} makes audioconvert fail, and {{}, {}, {}, {}, {}, ""} empties the
  // monitor.
  const std::vector<Case> cases = {
      {"webrtcbin refuses the pad",
       {},
       RtcBinMode::Refuse,
       nullptr,
       "webrtcbin: failed to request audio sink pad",
       {},
       0},
      {"webrtcbin pad cannot take RTP",
       {},
       RtcBinMode::VideoOnly,
       nullptr,
       "Failed to link rtpopuspay → webrtcbin",
       {"no common format"},
       1},
      {"an element of the same name is already there",
       {},
       RtcBinMode::Accept,
       "opus-enc",
       "Failed to add audio elements",
       {"opus-enc"},
       0},
      {"elements that cannot link",
       {{}, {}, {}, {{"audioresample", "videoconvert"}}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to link audio branch",
       {"audio-convert → audio-resample"},
       0},
      {"no audioconvert",
       {{}, {}, {"audioconvert"}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to create audioconvert",
       {},
       0},
      {"no audioresample",
       {{}, {}, {"audioresample"}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to create audioresample",
       {},
       0},
      {"no opusenc",
       {{}, {}, {"opusenc"}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to create opusenc (is gst-plugins-base installed?)",
       {},
       0},
      {"no rtpopuspay",
       {{}, {}, {"rtpopuspay"}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to create rtpopuspay (is gst-plugins-good installed?)",
       {},
       0},
      {"no pulsesrc",
       {{}, {}, {"pulsesrc"}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to create pulsesrc (is gst-plugins-good installed?)",
       {},
       0},
      {"wasapi2src cannot be created",
       {{"wasapi2src"}, {}, {"wasapi2src"}},
       RtcBinMode::Accept,
       nullptr,
       "Failed to create wasapi2src (loopback)",
       {},
       0},
      {"no monitor source",
       {{}, {}, {}, {}, {}, ""},
       RtcBinMode::Accept,
       nullptr,
       "Failed to discover audio monitor device",
       {"No monitor device found. Ensure PulseAudio or PipeWire (with PA compat) is running."},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GstElement *rtc = tirncap::testing::makeFakeRtcBin(c.rtc);
    Capture capture(rtc);
    // An identity element holding a branch name makes adding the branch fail, and the clashing
    // name becomes the cause. The snapshot taken after this counts it as already present.
    if (c.preexisting) {
      gst_bin_add(GST_BIN(capture.pipeline()), gst_element_factory_make("identity", c.preexisting));
    }
    const auto before = capture.childNames();
    DaemonLog log("info");
    try {
      // No window and no exclude pid. With no WASAPI factory listed, the build takes the pulsesrc
      // path through monitor discovery, unless a case fails earlier.
      buildAudioBranch(capture.pipeline(), rtc, std::nullopt, false, std::nullopt,
                       c.scenario.system());
      ADD_FAILURE() << "no error";
    } catch (const tirn::Error &e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.causes(), c.causes);
    }
    EXPECT_EQ(capture.childNames(), before);
    EXPECT_EQ(rtc->numsinkpads, 0);
    for (const auto &message : audioMessages(log)) {
      EXPECT_EQ(message.find("Pipeline branch"), std::string::npos) << message;
    }
    EXPECT_EQ(tirncap::testing::releasedPads(rtc), c.released);
  }
}

// Counts buffers at a pad; a predicate picks the interesting ones.
struct PadCounter {
  // Atomics, because the probe runs on a streaming thread while the test thread polls the counts.
  std::atomic<int> all{0};
  std::atomic<int> matching{0};
  bool (*match)(GstBuffer *) = nullptr;

  // Returning GST_PAD_PROBE_OK lets every buffer pass; the probe only counts.
  static GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *info, gpointer data) {
    auto *self = static_cast<PadCounter *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    ++self->all;
    if (self->match && self->match(buffer)) {
      ++self->matching;
    }
    return GST_PAD_PROBE_OK;
  }
  // The probe keeps a raw pointer to this counter and has no destroy notify.
  void attach(GstPad *pad) {
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, this, nullptr);
  }
};

// Any nonzero byte counts as sound. A buffer that cannot be mapped counts as silent.
bool notSilent(GstBuffer *buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return false;
  }
  bool sound = false;
  for (gsize i = 0; i < map.size && !sound; ++i) {
    sound = map.data[i] != 0;
  }
  gst_buffer_unmap(buffer, &map);
  return sound;
}

// In an RTP header the top two bits of byte 0 hold the version, which must be 2. The low seven
// bits of byte 1 hold the payload type, with the marker bit masked off. A buffer shorter than two
// bytes gives false.
bool isOpusRtp(GstBuffer *buffer) {
  guint8 header[2] = {0, 0};
  return gst_buffer_extract(buffer, 0, header, 2) == 2 && (header[0] >> 6) == 2 &&
         (header[1] & 0x7f) == 111;
}

// Blocks until webrtcbin answers the promise. The result is "" when there is no reply or the reply
// holds no offer.
std::string createOffer(GstElement *webrtc) {
  GstPromise *promise = gst_promise_new();
  g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
  std::string text;
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    GstWebRTCSessionDescription *offer = nullptr;
    gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                      &offer, nullptr);
    if (offer) {
      gchar *sdp = gst_sdp_message_as_text(offer->sdp);
      text = sdp;
      g_free(sdp);
      gst_webrtc_session_description_free(offer);
    }
  }
  gst_promise_unref(promise);
  return text;
}

// A tone played into the PulseAudio server's default sink while it lives.
class Tone {
public:
  // A live 440 Hz sine into pulsesink, set playing at once, so the monitor source of the server's
  // sink carries sound. Throws runtime_error when the pipeline cannot be parsed.
  Tone() {
    GError *error = nullptr;
    mPlayer = gst_parse_launch(
        "audiotestsrc is-live=true wave=sine freq=440 volume=0.5 ! pulsesink", &error);
    if (!mPlayer) {
      throw std::runtime_error(error ? error->message : "cannot play a tone");
    }
    gst_element_set_state(mPlayer, GST_STATE_PLAYING);
  }
  ~Tone() {
    gst_element_set_state(mPlayer, GST_STATE_NULL);
    gst_object_unref(mPlayer);
  }

private:
  GstElement *mPlayer;
};

// Checks the chain and the settings that kBranchLine names: the monitor device on the source,
// 128000 bps, frame-size "10", restricted-lowdelay and payload type 111.
void expectConfiguredBranch(const Capture &capture, const std::string &device) {
  for (std::size_t i = 0; i < kBranchNames.size(); ++i) {
    GstElement *element = capture.child(kBranchNames[i]);
    ASSERT_NE(element, nullptr) << kBranchNames[i];
    // The last element, opus-pay, must feed webrtcbin's request pad sink_0; every other element
    // feeds the next one's "sink".
    const std::string next =
        i + 1 < kBranchNames.size() ? kBranchNames[i + 1] + ":sink" : "webrtcbin:sink_0";
    EXPECT_EQ(downstreamOf(element), next);
  }
  gchar *source = nullptr;
  g_object_get(capture.child("audio-src"), "device", &source, nullptr);
  EXPECT_EQ(std::string(source), device);
  g_free(source);
  GstElement *encoder = capture.child("opus-enc");
  gint bitrate = 0;
  g_object_get(encoder, "bitrate", &bitrate, nullptr);
  EXPECT_EQ(bitrate, 128000);
  EXPECT_EQ(enumNick(encoder, "frame-size"), "10");
  EXPECT_EQ(enumNick(encoder, "audio-type"), "restricted-lowdelay");
  guint pt = 0;
  g_object_get(capture.child("opus-pay"), "pt", &pt, nullptr);
  EXPECT_EQ(pt, 111u);
}

// Live audio all the way: the tone comes in from the monitor and leaves the
// branch as Opus RTP with payload type 111. (A real webrtcbin holds media
// back until a peer has connected; the stand-in takes it at once.)
TEST(AudioBranch, SystemAudioFromPulseAudioLeavesAsOpusRtp) {
  // The server is exported to this process, so pulsesrc, pulsesink and pactl all reach it. It is
  // created before the tone that plays into it.
  PulseServer server({.exportToProcess = true});
  gst_init(nullptr, nullptr);
  Tone tone;
  GstElement *rtc = tirncap::testing::makeFakeRtcBin(RtcBinMode::Accept);
  Capture capture(rtc);
  {
    DaemonLog log("info");
    // With default hooks, discovery is real. Exclude pid 4242 leaves no trace on the pulsesrc
    // path, as the exact message list shows.
    buildAudioBranch(capture.pipeline(), rtc, std::nullopt, false, 4242);
    const std::string device = server.sink() + ".monitor";
    EXPECT_EQ(audioMessages(log),
              (std::vector<std::string>{
                  "INFO [audio] Monitor device discovered via pactl: " + device,
                  "INFO [audio] Using pulsesrc (monitor: " + device + ")", kBranchLine}));
    expectConfiguredBranch(capture, device);
  }

  PadCounter captured;
  captured.match = notSilent;
  GstPad *sourcePad = gst_element_get_static_pad(capture.child("audio-src"), "src");
  captured.attach(sourcePad);
  gst_object_unref(sourcePad);
  ASSERT_NE(gst_element_set_state(capture.pipeline(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // Polls up to 200 × 50 ms = 10 s, until at least 5 non-silent source buffers have been counted
  // and 5 RTP packets with type 111 have arrived.
  for (int i = 0; i < 200 && (captured.matching < 5 || tirncap::testing::rtpPackets(rtc, 111) < 5);
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(captured.matching.load(), 5) << captured.all << " buffers captured";
  EXPECT_GE(tirncap::testing::rtpPackets(rtc, 111), 5);
  // Nothing reaches the rtc bin with payload type 96.
  EXPECT_EQ(tirncap::testing::rtpPackets(rtc, 96), 0);
}

// Our own process-loopback source feeds the same chain: its audio leaves
// as Opus RTP with payload type 111.
TEST(AudioBranch, OwnProcessLoopbackLeavesAsOpusRtp) {
  // No PulseServer is needed here: the source's audio comes from the scripted engine.
  gst_init(nullptr, nullptr);
  Scenario scenario;
  scenario.factories = {"wasapisrc"};
  scenario.own = true;
  GstElement *rtc = tirncap::testing::makeFakeRtcBin(RtcBinMode::Accept);
  Capture capture(rtc);
  // With no window and exclude pid 4242, the own source activates with target 4242, as the engine
  // record shows below.
  buildAudioBranch(capture.pipeline(), rtc, std::nullopt, false, 4242, scenario.system());
  ASSERT_NE(gst_element_set_state(capture.pipeline(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  for (int i = 0; i < 200 && tirncap::testing::rtpPackets(rtc, 111) < 5; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(tirncap::testing::rtpPackets(rtc, 111), 5);
  // Stopping first lets the engine be destroyed before its record is read. The lock guards against
  // the engine's thread writing the record at the same time.
  gst_element_set_state(capture.pipeline(), GST_STATE_NULL);
  std::lock_guard lock(scenario.engineRecord->mutex);
  EXPECT_EQ(scenario.engineRecord->activation.targetProcessId, 4242u);
  EXPECT_EQ(scenario.engineRecord->format.samplesPerSec, 48000u);
  EXPECT_EQ(scenario.engineRecord->format.channels, 2u);
  // Opened once during the build, then again to play.
  EXPECT_EQ(scenario.engineRecord->created, 2);
  EXPECT_EQ(scenario.engineRecord->destroyed, 2);
}

// A real webrtcbin takes the branch's RTP on its request pad and offers it
// as an Opus media section with payload type 111.
TEST(AudioBranch, WebrtcbinTakesTheBranchAndOffersOpus) {
  PulseServer server({.exportToProcess = true});
  gst_init(nullptr, nullptr);
  Capture capture;
  // Max-bundle policy is set before the branch requests its pad.
  g_object_set(capture.webrtc(), "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  buildAudioBranch(capture.pipeline(), capture.webrtc(), std::nullopt, false, std::nullopt);
  expectConfiguredBranch(capture, server.sink() + ".monitor");

  // Counted where the payloader pushes into webrtcbin (webrtcbin's own
  // probe holds media back on its pad until a peer has connected).
  PadCounter delivered;
  delivered.match = isOpusRtp;
  GstPad *payPad = gst_element_get_static_pad(capture.child("opus-pay"), "src");
  delivered.attach(payPad);
  gst_object_unref(payPad);
  // This reference is held until the caps check below, then released.
  GstPad *rtcPad = gst_element_get_static_pad(capture.webrtc(), "sink_0");
  ASSERT_NE(gst_element_set_state(capture.pipeline(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // The offer describes the stream from its caps: wait for the first packet.
  for (int i = 0; i < 200 && (delivered.matching == 0 || !gst_pad_has_current_caps(rtcPad)); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(delivered.matching.load(), 1);
  ASSERT_TRUE(gst_pad_has_current_caps(rtcPad));
  gst_object_unref(rtcPad);

  // The offer must carry an audio section mapping 111 to OPUS/48000/2.
  const std::string sdp = createOffer(capture.webrtc());
  EXPECT_NE(sdp.find("m=audio"), std::string::npos) << sdp;
  EXPECT_NE(sdp.find("a=rtpmap:111 OPUS/48000/2"), std::string::npos) << sdp;
}

} // namespace
