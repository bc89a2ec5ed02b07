// Finding and tuning a hardware H.264 encoder. The daemon never encodes in
// software: when none of the candidates is installed and opens its device,
// there is no encoder.
//
// Threading: every function runs on the calling thread (selectEncoder
// opens each candidate on a short-lived thread of its own so that the wait
// stays bounded); GStreamer must be initialised first. selectEncoder blocks
// for at most 2 s per candidate.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gst/gst.h>

#include <tirn/owned.hpp>

namespace tirncap::pipeline {

// Owns one full (non-floating) reference to an element.
using ElementPtr = tirn::Owned<GstElement, gst_object_unref>;

// Tried strictly in this order.
inline constexpr std::array<std::string_view, 8> kEncoderCandidates = {
    "vah264enc",      "vah264lpenc", "mfh264enc", "qsvh264enc",
    "nvd3d11h264enc", "amfh264enc",  "nvh264enc", "vaapih264enc"};

// Bound on the hardware open test: a hung driver must not hang the daemon.
inline constexpr GstClockTime kOpenTimeout = 2 * GST_SECOND;

// The chosen encoder. `element` is in NULL state and holds its own full
// reference: gst_bin_add() takes another one, so the choice may be dropped
// once the element is in a bin.
struct EncoderChoice {
  ElementPtr element;
  std::string name;                     // the factory name
  std::string payloader = "rtph264pay"; // RTP payloader factory for its output
};

// The first candidate that is registered, is hardware (mfh264enc's klass
// must say "Hardware") and reaches READY; created with `bitrate` = kbps
// (and `rate-control` = 2 for vaapih264enc). Every rejected element is back
// in NULL and released before the next candidate is tried, except one whose
// open outlasts kOpenTimeout: its open thread keeps a reference, sets it
// back to NULL and releases it whenever the driver returns.
std::optional<EncoderChoice> selectEncoder(std::uint32_t kbps);

// Tunes the encoder for real-time WebRTC: low latency, constant bitrate, no
// B-frames, where the element has such properties. Never fails.
void applyLowLatency(GstElement *encoder, std::string_view name);

// Sets an enumeration property by its nick. A missing property is skipped
// silently; a property that is not an enumeration, or a nick the
// enumeration lacks, leaves the default with a warn line. Never fails.
void setEnumByNick(GstElement *element, const char *property, const char *nick);

} // namespace tirncap::pipeline
