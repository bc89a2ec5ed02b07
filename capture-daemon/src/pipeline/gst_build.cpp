/*
 * Implements the throwing build helpers: a failure to create, add or link an element becomes a
 * tirn::Error that carries the caller's message and a cause naming the factory or elements
 * involved. addAll and linkChain stop at the first element that fails. The enumeration lookup
 * finds the property's GParamSpec on the element's class before it resolves a nick.
 */
#include "pipeline/gst_build.hpp"

#include <utility>

namespace tirncap::pipeline {

tirn::Error gstError(std::string message, std::string cause) {
  return tirn::Error(std::move(message), {std::move(cause)});
}

gst::ElementPtr make(const char *factory, const char *name, const std::string &message) {
  GstElement *element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    throw gstError(message, std::string("no element \"") + factory + "\"");
  }
  // gst::ref sinks the floating reference from the factory, so the pointer owns one full reference
  // and a later gst_bin_add takes a separate one for the bin.
  return gst::ref(element);
}

void addAll(GstElement *bin, std::initializer_list<GstElement *> elements,
            const std::string &message) {
  for (GstElement *element : elements) {
    // Elements added before a failing one stay in the bin when this throws.
    if (!gst_bin_add(GST_BIN(bin), element)) {
      throw gstError(message, std::string("could not add ") + GST_ELEMENT_NAME(element));
    }
    // gst_bin_add sinks a floating reference only; our Ptr keeps its own.
  }
}

void linkChain(std::initializer_list<GstElement *> elements, const std::string &message) {
  GstElement *previous = nullptr;
  for (GstElement *element : elements) {
    // Links each element to the next in list order; a list of zero or one element links nothing.
    if (previous != nullptr && !gst_element_link(previous, element)) {
      throw gstError(message, std::string("could not link ") + GST_ELEMENT_NAME(previous) + " to " +
                                  GST_ELEMENT_NAME(element));
    }
    previous = element;
  }
}

bool hasProperty(GstElement *element, const char *property) {
  return g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) != nullptr;
}

std::optional<gint> enumValue(GstElement *element, const char *property, const char *nick) {
  GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
  if (spec == nullptr || !G_IS_PARAM_SPEC_ENUM(spec)) {
    return std::nullopt;
  }
  // Only the nick is matched, not the full value name.
  const GEnumValue *value = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, nick);
  if (value == nullptr) {
    return std::nullopt;
  }
  return value->value;
}

void setUint64(GstElement *element, const char *property, guint64 number) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_UINT64);
  g_value_set_uint64(&value, number);
  g_object_set_property(G_OBJECT(element), property, &value);
  g_value_unset(&value);
}

} // namespace tirncap::pipeline
