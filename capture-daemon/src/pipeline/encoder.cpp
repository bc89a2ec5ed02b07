#include "pipeline/encoder.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "log.hpp"
#include "tirn/owned.hpp"

namespace tirncap::pipeline {
namespace {

using log::kEncoder;

using FactoryPtr = tirn::Owned<GstElementFactory, gst_object_unref>;

// Creates the candidate with its construction properties, or reports why not.
ElementPtr create(GstElementFactory *factory, std::string_view name, std::uint32_t kbps,
                  std::string &error) {
  GValue bitrate = G_VALUE_INIT;
  g_value_init(&bitrate, G_TYPE_UINT);
  g_value_set_uint(&bitrate, kbps);
  GValue rateControl = G_VALUE_INIT;
  g_value_init(&rateControl, G_TYPE_UINT);
  g_value_set_uint(&rateControl, 2);

  const char *names[] = {"bitrate", "rate-control"};
  const GValue values[] = {bitrate, rateControl};
  const guint count = name == "vaapih264enc" ? 2 : 1;
  GstElement *element = gst_element_factory_create_with_properties(factory, count, names, values);
  g_value_unset(&bitrate);
  g_value_unset(&rateControl);
  if (!element) {
    error = "the factory could not create an element";
    return nullptr;
  }
  return ElementPtr(GST_ELEMENT(gst_object_ref_sink(element)));
}

// Verdict of one open test, shared between the caller and the thread that
// drives the element's state.
struct OpenTest {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false; // guarded by mutex
  bool opened = false;   // guarded by mutex
};

// Opens the device once by going to READY, then back to NULL, on a thread
// of its own: GStreamer commits a READY change at once even when the
// element answers ASYNC, so a hanging driver blocks inside set_state itself
// and only a separate thread keeps the wait bounded. When the bound passes,
// the thread keeps its own reference and releases the element whenever the
// driver returns; the caller drops its reference and moves on.
bool opens(GstElement *element) {
  auto test = std::make_shared<OpenTest>();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kOpenTimeout);
  gst_object_ref(element);
  std::thread([test, element, deadline] {
    const GstStateChangeReturn ret = gst_element_set_state(element, GST_STATE_READY);
    bool ok = false;
    if (ret == GST_STATE_CHANGE_ASYNC) {
      const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                                 std::chrono::steady_clock::duration::zero());
      GstState current = GST_STATE_VOID_PENDING;
      gst_element_get_state(element, &current, nullptr,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
      ok = current == GST_STATE_READY;
    } else {
      ok = ret != GST_STATE_CHANGE_FAILURE;
    }
    gst_element_set_state(element, GST_STATE_NULL);
    {
      std::lock_guard lock(test->mutex);
      test->finished = true;
      test->opened = ok;
    }
    test->done.notify_all();
    gst_object_unref(element);
  }).detach();

  std::unique_lock lock(test->mutex);
  test->done.wait_until(lock, deadline, [&] { return test->finished; });
  return test->finished && test->opened;
}

// Sets `property` when the element's class has it, writable and of a type
// the value converts to (an encoder that spells b-frames as a signed int
// still gets 0; a property of an unrelated type is left at its default).
void setIfPresent(GstElement *element, const char *property, const GValue &value) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  if (!spec || !(spec->flags & G_PARAM_WRITABLE) ||
      !g_value_type_transformable(G_VALUE_TYPE(&value), spec->value_type)) {
    return;
  }
  GValue converted = G_VALUE_INIT;
  g_value_init(&converted, spec->value_type);
  if (g_value_transform(&value, &converted)) {
    g_object_set_property(G_OBJECT(element), property, &converted);
  }
  g_value_unset(&converted);
}

} // namespace

std::optional<EncoderChoice> selectEncoder(std::uint32_t kbps) {
  for (const auto candidate : kEncoderCandidates) {
    const std::string name(candidate);
    FactoryPtr factory(gst_element_factory_find(name.c_str()));
    if (!factory) {
      TIRN_LOG_DEBUG(kEncoder, "[encoder] {} not registered, skipping", name);
      continue;
    }
    if (name == "mfh264enc") {
      const char *klass =
          gst_element_factory_get_metadata(factory.get(), GST_ELEMENT_METADATA_KLASS);
      if (!klass || std::string_view(klass).find("Hardware") == std::string_view::npos) {
        TIRN_LOG_WARN(kEncoder, "[encoder] mfh264enc is a software MFT (Klass lacks Hardware) — "
                                "skipping to keep HW-only");
        continue;
      }
    }
    std::string error;
    auto element = create(factory.get(), name, kbps, error);
    if (!element) {
      TIRN_LOG_WARN(kEncoder, "[encoder] {} registered but failed to build: {}", name, error);
      continue;
    }
    if (!opens(element.get())) {
      TIRN_LOG_WARN(kEncoder,
                    "[encoder] {} present but could not open hardware (READY failed/timed out) — "
                    "skipping",
                    name);
      continue; // `element` is released here, back in NULL
    }
    TIRN_LOG_INFO(kEncoder, "[encoder] Selected hardware H.264 encoder: {}", name);
    return EncoderChoice{std::move(element), name, "rtph264pay"};
  }
  TIRN_LOG_WARN(kEncoder, "[encoder] No usable hardware H.264 encoder found");
  return std::nullopt;
}

void setEnumByNick(GstElement *element, const char *property, const char *nick) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  if (!spec) {
    return;
  }
  if (!G_IS_PARAM_SPEC_ENUM(spec)) {
    TIRN_LOG_WARN(kEncoder, "[encoder] {} is not an enum property — leaving default", property);
    return;
  }
  GEnumClass *enumClass = G_PARAM_SPEC_ENUM(spec)->enum_class;
  const GEnumValue *value = g_enum_get_value_by_nick(enumClass, nick);
  if (!value) {
    TIRN_LOG_WARN(kEncoder, "[encoder] {}: enum has no nick '{}' on this encoder — leaving default",
                  property, nick);
    return;
  }
  g_object_set(element, property, value->value, nullptr);
}

void applyLowLatency(GstElement *encoder, std::string_view name) {
  GValue on = G_VALUE_INIT;
  g_value_init(&on, G_TYPE_BOOLEAN);
  g_value_set_boolean(&on, TRUE);
  GValue zero = G_VALUE_INIT;
  g_value_init(&zero, G_TYPE_UINT);
  g_value_set_uint(&zero, 0);

  setIfPresent(encoder, "low-latency", on);
  setEnumByNick(encoder, "rate-control", "cbr");
  setEnumByNick(encoder, "rc-mode", "cbr");
  setIfPresent(encoder, "b-frames", zero);
  setIfPresent(encoder, "bframes", zero);
  setEnumByNick(encoder, "usage", "ultra-low-latency");
  setIfPresent(encoder, "max-b-frames", zero);
  TIRN_LOG_INFO(kEncoder,
                "[encoder] Applied low-latency WebRTC settings to {} (low-latency / CBR / no "
                "B-frames)",
                name);
}

} // namespace tirncap::pipeline
