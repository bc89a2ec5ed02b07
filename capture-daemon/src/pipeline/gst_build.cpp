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
  return gst::ref(element);
}

void addAll(GstElement *bin, std::initializer_list<GstElement *> elements,
            const std::string &message) {
  for (GstElement *element : elements) {
    if (!gst_bin_add(GST_BIN(bin), element)) {
      throw gstError(message, std::string("could not add ") + GST_ELEMENT_NAME(element));
    }
    // gst_bin_add sinks a floating reference only; our Ptr keeps its own.
  }
}

void linkChain(std::initializer_list<GstElement *> elements, const std::string &message) {
  GstElement *previous = nullptr;
  for (GstElement *element : elements) {
    if (previous != nullptr && !gst_element_link(previous, element)) {
      throw gstError(message, std::string("could not link ") + GST_ELEMENT_NAME(previous) + " to " +
                                  GST_ELEMENT_NAME(element));
    }
    previous = element;
  }
}

} // namespace tirncap::pipeline
