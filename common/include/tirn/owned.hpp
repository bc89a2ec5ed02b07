// One owning pointer for objects of C libraries that are released through a
// function of their own (GLib, GObject, GStreamer, ...):
//   tirn::Owned<GstElement, gst_object_unref> element(gst_element_factory_make(...));
//   tirn::Owned<gchar, g_free> text(g_strdup_printf(...));
// Header only; the library's header supplies the release function.
#pragma once

#include <memory>

namespace tirn {

template <auto Release> struct ReleaseWith {
  template <class T> void operator()(T *object) const noexcept {
    if (object)
      Release(object);
  }
};

template <class T, auto Release> using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

} // namespace tirn
