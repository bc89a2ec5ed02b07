// Owning pointers for GStreamer and GLib references of the capture pipeline.
#pragma once

#include <gst/gst.h>

#include <string>

#include <tirn/owned.hpp>

namespace tirncap::gst {

// Releases one full reference of any GstObject.
using ObjectUnref = tirn::ReleaseWith<gst_object_unref>;

template <typename T> using Ptr = tirn::Owned<T, gst_object_unref>;
using ElementPtr = Ptr<GstElement>;
using PadPtr = Ptr<GstPad>;
using BusPtr = Ptr<GstBus>;
using CapsPtr = tirn::Owned<GstCaps, gst_caps_unref>;
using MessagePtr = tirn::Owned<GstMessage, gst_message_unref>;
using StructurePtr = tirn::Owned<GstStructure, gst_structure_free>;
using CharPtr = tirn::Owned<gchar, g_free>;

// Takes a new strong reference (sinking a floating one).
template <typename T> Ptr<T> ref(T *object) {
  return Ptr<T>(object ? static_cast<T *>(gst_object_ref_sink(object)) : nullptr);
}

// The object's path ("/GstPipeline:tirncap/GstQueue:enc-queue"), "" for null.
inline std::string pathString(GstObject *object) {
  if (object == nullptr) {
    return {};
  }
  CharPtr path(gst_object_get_path_string(object));
  return path ? path.get() : "";
}

} // namespace tirncap::gst
