/* A d3d11screencapturesrc as GStreamer 1.22 registers it when built without
 * Windows Graphics Capture: monitors by index or handle, the cursor flag, and
 * neither window-handle nor a capture API. Wine cannot bring up the real
 * element (it registers nothing there), so the Windows tests run the daemon
 * against this one to see what it does with a window it cannot capture.
 *
 * The element is never played: the daemon must refuse it before the
 * pipeline is built. Should it play anyway, it fails at once, so a test can
 * never mistake it for a working screen source. */
#define PACKAGE "tirn-standin"
#include <gst/gst.h>

typedef struct {
  GstElement parent;
  gint monitor_index;
  guint64 monitor_handle;
  gboolean show_cursor;
} TirnScreenStandIn;

typedef struct {
  GstElementClass parent;
} TirnScreenStandInClass;

enum { PROP_0, PROP_MONITOR_INDEX, PROP_MONITOR_HANDLE, PROP_SHOW_CURSOR };

G_DEFINE_TYPE(TirnScreenStandIn, tirn_screen_stand_in, GST_TYPE_ELEMENT)

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-raw(memory:D3D11Memory)"));

static void set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
  TirnScreenStandIn *self = (TirnScreenStandIn *)object;
  switch (id) {
  case PROP_MONITOR_INDEX:
    self->monitor_index = g_value_get_int(value);
    break;
  case PROP_MONITOR_HANDLE:
    self->monitor_handle = g_value_get_uint64(value);
    break;
  case PROP_SHOW_CURSOR:
    self->show_cursor = g_value_get_boolean(value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static void get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  TirnScreenStandIn *self = (TirnScreenStandIn *)object;
  switch (id) {
  case PROP_MONITOR_INDEX:
    g_value_set_int(value, self->monitor_index);
    break;
  case PROP_MONITOR_HANDLE:
    g_value_set_uint64(value, self->monitor_handle);
    break;
  case PROP_SHOW_CURSOR:
    g_value_set_boolean(value, self->show_cursor);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
  }
}

static GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  if (transition == GST_STATE_CHANGE_NULL_TO_READY) {
    GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("stand-in screen source: nothing to capture"),
                      (NULL));
    return GST_STATE_CHANGE_FAILURE;
  }
  return GST_ELEMENT_CLASS(tirn_screen_stand_in_parent_class)->change_state(element, transition);
}

static void tirn_screen_stand_in_class_init(TirnScreenStandInClass *klass) {
  GObjectClass *object = G_OBJECT_CLASS(klass);
  GstElementClass *element = GST_ELEMENT_CLASS(klass);
  const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  object->set_property = set_property;
  object->get_property = get_property;
  g_object_class_install_property(object, PROP_MONITOR_INDEX,
                                  g_param_spec_int("monitor-index", "Monitor Index",
                                                   "Zero-based monitor index", -1, G_MAXINT, -1,
                                                   flags));
  g_object_class_install_property(object, PROP_MONITOR_HANDLE,
                                  g_param_spec_uint64("monitor-handle", "Monitor Handle",
                                                      "A HMONITOR handle", 0, G_MAXUINT64, 0,
                                                      flags));
  g_object_class_install_property(object, PROP_SHOW_CURSOR,
                                  g_param_spec_boolean("show-cursor", "Show Mouse Cursor",
                                                       "Whether to show the cursor", FALSE, flags));
  element->change_state = change_state;
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Stand-in D3D11 screen capture source",
                                        "Source/Video", "Desktop duplication only, for tests",
                                        "tirn");
}

static void tirn_screen_stand_in_init(TirnScreenStandIn *self) {
  GstPadTemplate *templ = gst_static_pad_template_get(&src_template);
  gst_element_add_pad(GST_ELEMENT(self), gst_pad_new_from_template(templ, "src"));
  gst_object_unref(templ);
  self->monitor_index = -1;
}

static gboolean plugin_init(GstPlugin *plugin) {
  return gst_element_register(plugin, "d3d11screencapturesrc", GST_RANK_NONE,
                              tirn_screen_stand_in_get_type());
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tirnstandin_screen,
                  "Stand-in screen capture source without Windows Graphics Capture", plugin_init,
                  "1.0.0", "LGPL", "tirn", "https://invalid.example/tirn")
