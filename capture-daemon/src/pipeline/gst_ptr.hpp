// Owning pointers for GStreamer and GLib references of the capture pipeline.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

namespace tirncap::gst {

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
struct CapsUnref {
  void operator()(GstCaps *caps) const { gst_caps_unref(caps); }
};
struct MessageUnref {
  void operator()(GstMessage *message) const { gst_message_unref(message); }
};
struct StructureFree {
  void operator()(GstStructure *structure) const { gst_structure_free(structure); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

template <typename T> using Ptr = std::unique_ptr<T, ObjectUnref>;
using ElementPtr = Ptr<GstElement>;
using PadPtr = Ptr<GstPad>;
using BusPtr = Ptr<GstBus>;
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
using CharPtr = std::unique_ptr<gchar, GFree>;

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
