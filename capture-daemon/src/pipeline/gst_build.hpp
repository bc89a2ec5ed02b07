// Small steps shared by the branches of the capture graph: create an element
// or fail with a message, parse caps, add elements to a bin and link a chain.
// Each failure throws tirn::Error with the caller's message and GStreamer's
// reason as its cause. Call them while the graph is being built (one thread).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "pipeline/gst_ptr.hpp"
#include "tirn/error.hpp"

namespace tirncap::pipeline {

tirn::Error gstError(std::string message, std::string cause);

// Creates an element or throws `message` with the factory as its cause.
gst::ElementPtr make(const char *factory, const char *name, const std::string &message);

// Inline: CapsPtr's deleter is GStreamer's static inline gst_caps_unref, so
// the type has internal linkage and cannot cross translation units.
inline gst::CapsPtr parseCaps(const std::string &text, const std::string &message) {
  GstCaps *caps = gst_caps_from_string(text.c_str());
  if (caps == nullptr) {
    throw gstError(message, "could not parse caps \"" + text + "\"");
  }
  return gst::CapsPtr(caps);
}

// Adds the elements to the bin; the bin then holds its own references.
void addAll(GstElement *bin, std::initializer_list<GstElement *> elements,
            const std::string &message);

void linkChain(std::initializer_list<GstElement *> elements, const std::string &message);

// Whether the element's class declares the property. What an element offers
// can depend on how it was built (and, for some, on the running system), so
// ask before setting anything the capture depends on.
bool hasProperty(GstElement *element, const char *property);

// The value of an enumeration property's nick; nothing when the element has
// no such property, it is no enumeration, or it lacks that value.
std::optional<gint> enumValue(GstElement *element, const char *property, const char *nick);

// Sets an unsigned 64-bit property (window and monitor handles). The
// property must exist (see hasProperty).
void setUint64(GstElement *element, const char *property, guint64 number);

} // namespace tirncap::pipeline
