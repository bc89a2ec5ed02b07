#include "pipeline/x11src.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <gst/base/gstpushsrc.h>

#include "tirn/x11.hpp"

GST_DEBUG_CATEGORY_STATIC(x11src_debug);
#define GST_CAT_DEFAULT x11src_debug

namespace {

using Clock = std::chrono::steady_clock;
using tirn::x11::ErrorTrap;

// Free buffers kept for reuse: a frame in flight in the encoder queue, one
// held by the frame repeat, one being filled, and one spare.
constexpr std::size_t kMaxFreeImages = 4;

// One shared-memory picture: the segment (already marked for removal, so it
// goes away with its last attachment) and the XImage header that describes
// it to XShmGetImage.
struct ShmImage {
  XShmSegmentInfo info{};
  XImage *image = nullptr;
  int width = 0;
  int height = 0;
  int depth = 0;
  std::size_t size = 0;
};

// The source's pictures. Buffers downstream may outlive the element's X
// connection, so a picture comes back here from any thread and is detached
// from the server only by the streaming thread (or at close).
class ShmPool {
public:
  // Streaming thread. A picture of the given size, or null when shared
  // memory cannot be had.
  ShmImage *acquire(Display *d, Visual *visual, int depth, int width, int height) {
    std::vector<ShmImage *> stale;
    ShmImage *found = nullptr;
    {
      std::lock_guard lock(mMutex);
      for (ShmImage *image : mFree) {
        if (!found && image->width == width && image->height == height && image->depth == depth) {
          found = image;
        } else {
          stale.push_back(image);
        }
      }
      mFree.clear();
    }
    for (ShmImage *image : stale) {
      destroy(image, d);
    }
    return found ? found : make(d, visual, depth, width, height);
  }

  // Any thread: a buffer's memory was released.
  void release(ShmImage *image) {
    {
      std::lock_guard lock(mMutex);
      if (!mClosed && mFree.size() < kMaxFreeImages) {
        mFree.push_back(image);
        return;
      }
    }
    // The server lets go of a segment when the connection closes.
    destroy(image, nullptr);
  }

  // Start/stop thread, streaming stopped: detaches every free picture.
  void close(Display *d) {
    std::vector<ShmImage *> free;
    {
      std::lock_guard lock(mMutex);
      mClosed = true;
      free.swap(mFree);
    }
    for (ShmImage *image : free) {
      destroy(image, d);
    }
  }

private:
  static ShmImage *make(Display *d, Visual *visual, int depth, int width, int height) {
    auto out = std::make_unique<ShmImage>();
    out->image =
        XShmCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &out->info,
                        static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (out->image == nullptr) {
      return nullptr;
    }
    out->size = static_cast<std::size_t>(out->image->bytes_per_line) * height;
    out->info.shmid = shmget(IPC_PRIVATE, out->size, IPC_CREAT | 0600);
    if (out->info.shmid < 0) {
      freeHeader(out.get());
      return nullptr;
    }
    out->info.shmaddr = static_cast<char *>(shmat(out->info.shmid, nullptr, 0));
    out->info.readOnly = False;
    bool attached = false;
    if (out->info.shmaddr != reinterpret_cast<char *>(-1)) {
      ErrorTrap trap(d);
      attached = XShmAttach(d, &out->info) && trap.error() == 0;
    }
    shmctl(out->info.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (out->info.shmaddr != reinterpret_cast<char *>(-1)) {
        shmdt(out->info.shmaddr);
      }
      freeHeader(out.get());
      return nullptr;
    }
    out->image->data = out->info.shmaddr;
    out->width = width;
    out->height = height;
    out->depth = depth;
    return out.release();
  }

  static void freeHeader(ShmImage *image) {
    // XDestroyImage would free the segment address and the info record.
    image->image->data = nullptr;
    image->image->obdata = nullptr;
    XDestroyImage(image->image);
  }

  static void destroy(ShmImage *image, Display *d) {
    if (d != nullptr) {
      ErrorTrap trap(d);
      XShmDetach(d, &image->info);
    }
    shmdt(image->info.shmaddr);
    freeHeader(image);
    delete image;
  }

  std::mutex mMutex;
  std::vector<ShmImage *> mFree; // guarded by mMutex
  bool mClosed = false;          // guarded by mMutex
};

struct Lease {
  std::shared_ptr<ShmPool> pool;
  ShmImage *image;
};

void endLease(gpointer data) {
  auto *lease = static_cast<Lease *>(data);
  lease->pool->release(lease->image);
  delete lease;
}

struct Private {
  // Fixed at creation.
  tirncap::x11src::Target target;
  std::uint32_t fps = 1;

  // The X side: opened by start, closed by stop, used in between only by
  // the streaming thread.
  tirn::x11::DisplayPtr display;
  Window root = 0;
  Visual *visual = nullptr;
  int depth = 0;
  bool composite = false; // the window is redirected; read its pixmap
  Pixmap pixmap = 0;      // the window's current Composite pixmap, 0: name it anew
  Damage damage = 0;
  int damageEvent = 0;
  bool fixes = false;
  int fixesEvent = 0;
  std::shared_ptr<ShmPool> pool;
  bool shm = true; // the server can read our shared memory; else XGetImage
  int width = 0;   // the source's current size
  int height = 0;
  bool viewable = true;
  bool dirty = true; // the picture changed since the last frame
  bool gone = false;
  int pointerX = -1;
  int pointerY = -1;
  Clock::time_point nextTick;

  // Negotiated picture size: set_caps (streaming thread or the negotiation
  // at start) and create.
  int capsWidth = 0;
  int capsHeight = 0;

  // Unblocking a wait for the next tick: unlock/unlock_stop from any
  // thread, the streaming thread waits.
  std::mutex mutex;
  std::condition_variable wake;
  bool flushing = false; // guarded by mutex
  int sizeWidth = 0;     // guarded by mutex: the size get_caps answers
  int sizeHeight = 0;    // guarded by mutex
};

} // namespace

struct TirnCapX11Src {
  GstPushSrc parent;
  Private *priv;
};

struct TirnCapX11SrcClass {
  GstPushSrcClass parentClass;
};

G_DEFINE_TYPE(TirnCapX11Src, tirn_cap_x11_src, GST_TYPE_PUSH_SRC)

namespace {

GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw,format=BGRx,width=(int)[1,32767],height=(int)[1,32767],"
                    "framerate=(fraction)[0/1,1000/1],pixel-aspect-ratio=(fraction)1/1"));

TirnCapX11Src *self(gpointer object) {
  return reinterpret_cast<TirnCapX11Src *>(object);
}

GstCaps *sizedCaps(int width, int height, std::uint32_t fps) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                             width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                             static_cast<int>(fps), 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                             1, nullptr);
}

bool viewable(Display *d, Window window) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, window, &attrs) && attrs.map_state == IsViewable;
}

// Sets up the window side; false (with an element error) when the window
// cannot be captured.
bool openWindow(TirnCapX11Src *src, Private &p) {
  Display *d = p.display.get();
  const auto window = static_cast<Window>(p.target.window);
  ErrorTrap trap(d);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, window, &attrs) || trap.error() != 0) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("The shared window does not exist."),
                      ("window 0x%lx", window));
    return false;
  }
  XSelectInput(d, window, StructureNotifyMask);
  p.visual = attrs.visual;
  p.depth = attrs.depth;
  p.width = attrs.width;
  p.height = attrs.height;
  p.viewable = attrs.map_state == IsViewable;
  int major = 0;
  int minor = 2;
  int eventBase = 0;
  int errorBase = 0;
  if (XCompositeQueryExtension(d, &eventBase, &errorBase) &&
      XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2)) {
    // Automatic redirection keeps the window on screen as before and gives
    // it a pixmap of its own, which holds what is covered or off-screen.
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    p.composite = trap.error() == 0;
  }
  if (!p.composite) {
    GST_WARNING_OBJECT(src, "no Composite: reading the window's visible area from the screen");
  }
  return true;
}

void openRegion(Private &p) {
  Display *d = p.display.get();
  XWindowAttributes attrs;
  XGetWindowAttributes(d, p.root, &attrs);
  p.visual = attrs.visual;
  p.depth = attrs.depth;
  p.width = static_cast<int>(p.target.region.width);
  p.height = static_cast<int>(p.target.region.height);
}

void watchChanges(TirnCapX11Src *src, Private &p, Drawable drawable) {
  Display *d = p.display.get();
  int errorBase = 0;
  if (XDamageQueryExtension(d, &p.damageEvent, &errorBase)) {
    p.damage = XDamageCreate(d, drawable, XDamageReportNonEmpty);
  } else {
    GST_WARNING_OBJECT(src, "no XDamage: taking a frame at every tick");
  }
  if (XFixesQueryExtension(d, &p.fixesEvent, &errorBase)) {
    p.fixes = true;
    XFixesSelectCursorInput(d, p.root, XFixesDisplayCursorNotifyMask);
  }
}

gboolean start(GstBaseSrc *base) {
  TirnCapX11Src *src = self(base);
  Private &p = *src->priv;
  p.display = tirn::x11::openDisplay();
  if (!p.display) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Cannot open the X display."), (nullptr));
    return FALSE;
  }
  Display *d = p.display.get();
  p.root = DefaultRootWindow(d);
  if (p.target.window != 0) {
    if (!openWindow(src, p)) {
      p.display.reset();
      return FALSE;
    }
  } else {
    openRegion(p);
  }
  if (p.depth != 24 && p.depth != 32) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ,
                      ("The shared window's colour depth is not supported."),
                      ("depth %d", p.depth));
    p.display.reset();
    return FALSE;
  }
  {
    ErrorTrap trap(d);
    watchChanges(src, p, p.target.window != 0 ? static_cast<Drawable>(p.target.window) : p.root);
  }
  p.pool = std::make_shared<ShmPool>();
  // MIT-SHM needs the extension and a server that can attach our segment:
  // not so for a server of another user or on another machine. Those pictures come over the
  // connection instead. The probe picture stays in the pool for the first
  // grab.
  ShmImage *probe =
      XShmQueryExtension(d)
          ? p.pool->acquire(d, p.visual, p.depth, std::max(p.width, 1), std::max(p.height, 1))
          : nullptr;
  p.shm = probe != nullptr;
  if (probe != nullptr) {
    p.pool->release(probe);
  } else {
    GST_WARNING_OBJECT(src, "the X server cannot attach our shared memory: reading pictures "
                            "with XGetImage");
  }
  p.dirty = true;
  p.gone = false;
  p.pixmap = 0;
  p.nextTick = Clock::now();
  std::lock_guard lock(p.mutex);
  p.sizeWidth = p.width;
  p.sizeHeight = p.height;
  return TRUE;
}

gboolean stop(GstBaseSrc *base) {
  Private &p = *self(base)->priv;
  if (!p.display) {
    return TRUE;
  }
  Display *d = p.display.get();
  {
    ErrorTrap trap(d);
    if (p.damage != 0) {
      XDamageDestroy(d, p.damage);
      p.damage = 0;
    }
    if (p.pixmap != 0) {
      XFreePixmap(d, p.pixmap);
      p.pixmap = 0;
    }
    if (p.composite && !p.gone) {
      XCompositeUnredirectWindow(d, static_cast<Window>(p.target.window),
                                 CompositeRedirectAutomatic);
    }
    p.composite = false;
    p.pool->close(d);
  }
  p.pool.reset();
  p.display.reset();
  return TRUE;
}

GstCaps *getCaps(GstBaseSrc *base, GstCaps *filter) {
  Private &p = *self(base)->priv;
  GstCaps *caps = nullptr;
  {
    std::lock_guard lock(p.mutex);
    if (p.sizeWidth > 0 && p.sizeHeight > 0) {
      caps = sizedCaps(p.sizeWidth, p.sizeHeight, p.fps);
    }
  }
  if (caps == nullptr) {
    caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  }
  if (filter != nullptr) {
    GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

gboolean setCaps(GstBaseSrc *base, GstCaps *caps) {
  Private &p = *self(base)->priv;
  const GstStructure *s = gst_caps_get_structure(caps, 0);
  return gst_structure_get_int(s, "width", &p.capsWidth) &&
         gst_structure_get_int(s, "height", &p.capsHeight);
}

gboolean unlock(GstBaseSrc *base) {
  Private &p = *self(base)->priv;
  std::lock_guard lock(p.mutex);
  p.flushing = true;
  p.wake.notify_all();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc *base) {
  Private &p = *self(base)->priv;
  std::lock_guard lock(p.mutex);
  p.flushing = false;
  return TRUE;
}

// Waits for the next frame slot; false when flushing.
bool waitTick(Private &p) {
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / p.fps;
  std::unique_lock lock(p.mutex);
  const auto now = Clock::now();
  if (p.nextTick + interval < now) {
    p.nextTick = now; // fell behind: no burst to catch up
  }
  if (p.wake.wait_until(lock, p.nextTick, [&] { return p.flushing; })) {
    return false;
  }
  p.nextTick += interval;
  return true;
}

// The window's pixmap is replaced when it is resized or unmapped.
void dropPixmap(Private &p) {
  if (p.pixmap != 0) {
    XFreePixmap(p.display.get(), p.pixmap);
    p.pixmap = 0;
  }
}

// Takes every pending event: damage, pointer shape, the window's changes.
void takeEvents(Private &p) {
  Display *d = p.display.get();
  const auto window = static_cast<Window>(p.target.window);
  bool damaged = false;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (p.damage != 0 && event.type == p.damageEvent + XDamageNotify) {
      damaged = true;
    } else if (p.fixes && event.type == p.fixesEvent + XFixesCursorNotify) {
      p.dirty = true;
    } else if (event.type == ConfigureNotify && event.xconfigure.window == window) {
      if (event.xconfigure.width != p.width || event.xconfigure.height != p.height) {
        p.width = event.xconfigure.width;
        p.height = event.xconfigure.height;
        p.dirty = true;
      }
      dropPixmap(p);
    } else if (event.type == MapNotify && event.xmap.window == window) {
      p.viewable = viewable(d, window);
      p.dirty = true;
    } else if (event.type == UnmapNotify && event.xunmap.window == window) {
      p.viewable = false;
      dropPixmap(p);
    } else if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
      p.gone = true;
    }
  }
  if (damaged) {
    XDamageSubtract(d, p.damage, None, None);
    p.dirty = true;
  }
  if (p.damage == 0) {
    p.dirty = true;
  }
  if (p.fixes) {
    Window rootReturn = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    if (XQueryPointer(d, p.root, &rootReturn, &child, &x, &y, &wx, &wy, &mask) &&
        (x != p.pointerX || y != p.pointerY)) {
      p.pointerX = x;
      p.pointerY = y;
      p.dirty = true;
    }
  }
}

// Blends the pointer's ARGB (premultiplied) picture over the frame.
void drawPointer(Private &p, XImage &image) {
  Display *d = p.display.get();
  tirn::x11::XFreed<XFixesCursorImage> cursor(XFixesGetCursorImage(d));
  if (!cursor) {
    return;
  }
  int originX = p.target.region.x;
  int originY = p.target.region.y;
  if (p.target.window != 0) {
    Window child = 0;
    if (!XTranslateCoordinates(d, static_cast<Window>(p.target.window), p.root, 0, 0, &originX,
                               &originY, &child)) {
      return;
    }
  }
  const int left = cursor->x - cursor->xhot - originX;
  const int top = cursor->y - cursor->yhot - originY;
  auto *pixels = reinterpret_cast<std::uint8_t *>(image.data);
  const int stride = image.bytes_per_line;
  for (int cy = std::max(0, -top); cy < cursor->height && top + cy < image.height; ++cy) {
    for (int cx = std::max(0, -left); cx < cursor->width && left + cx < image.width; ++cx) {
      const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
      const std::uint32_t alpha = argb >> 24;
      if (alpha == 0) {
        continue;
      }
      std::uint8_t *px = pixels + (top + cy) * stride + (left + cx) * 4;
      for (int c = 0; c < 3; ++c) { // B, G, R
        const std::uint32_t over = (argb >> (8 * c)) & 0xFF;
        px[c] = static_cast<std::uint8_t>(over + px[c] * (255 - alpha) / 255);
      }
    }
  }
}

void destroyImage(gpointer image) {
  XDestroyImage(static_cast<XImage *>(image));
}

// grab() without shared memory: the picture comes over the connection into
// memory Xlib allocates, which the buffer then owns.
GstBuffer *grabCopy(Private &p, Drawable drawable, int x, int y) {
  Display *d = p.display.get();
  ErrorTrap trap(d);
  XImage *image = XGetImage(d, drawable, x, y, static_cast<unsigned>(p.width),
                            static_cast<unsigned>(p.height), AllPlanes, ZPixmap);
  if (image == nullptr || trap.error() != 0) {
    if (image != nullptr) {
      XDestroyImage(image);
    }
    return nullptr;
  }
  p.dirty = false;
  if (p.fixes) {
    drawPointer(p, *image);
  }
  const auto size = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  return gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), image->data, size, 0, size,
                                     image, destroyImage);
}

// One picture of the source, or null when it cannot be read right now (the
// window is changing); the frame stays due.
GstBuffer *grab(TirnCapX11Src *src, Private &p) {
  Display *d = p.display.get();
  ErrorTrap trap(d);
  Drawable drawable = p.target.window != 0 ? static_cast<Drawable>(p.target.window) : p.root;
  if (p.composite) {
    if (p.pixmap == 0) {
      p.pixmap = XCompositeNameWindowPixmap(d, static_cast<Window>(p.target.window));
      if (trap.error() != 0) {
        p.pixmap = 0;
        return nullptr;
      }
    }
    drawable = p.pixmap;
  }
  const int x = p.target.window != 0 ? 0 : p.target.region.x;
  const int y = p.target.window != 0 ? 0 : p.target.region.y;
  if (!p.shm) {
    return grabCopy(p, drawable, x, y);
  }
  ShmImage *image = p.pool->acquire(d, p.visual, p.depth, p.width, p.height);
  if (image == nullptr) {
    GST_WARNING_OBJECT(src, "no shared memory for a %dx%d picture", p.width, p.height);
    return nullptr;
  }
  if (!XShmGetImage(d, drawable, image->image, x, y, AllPlanes) || trap.error() != 0) {
    p.pool->release(image);
    return nullptr;
  }
  p.dirty = false;
  if (p.fixes) {
    drawPointer(p, *image->image);
  }
  return gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), image->image->data,
                                     image->size, 0, image->size, new Lease{p.pool, image},
                                     endLease);
}

GstFlowReturn create(GstPushSrc *push, GstBuffer **out) {
  TirnCapX11Src *src = self(push);
  Private &p = *src->priv;
  for (;;) {
    if (!waitTick(p)) {
      return GST_FLOW_FLUSHING;
    }
    {
      ErrorTrap trap(p.display.get());
      takeEvents(p);
    }
    if (p.gone) {
      GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("The shared window was closed."),
                        ("window 0x%lx", static_cast<unsigned long>(p.target.window)));
      return GST_FLOW_ERROR;
    }
    if (!p.viewable || !p.dirty || p.width <= 0 || p.height <= 0) {
      continue; // nothing new to show; the frame repeat covers the gap
    }
    GstBuffer *buffer = grab(src, p);
    if (buffer == nullptr) {
      continue;
    }
    if (p.width != p.capsWidth || p.height != p.capsHeight) {
      {
        std::lock_guard lock(p.mutex);
        p.sizeWidth = p.width;
        p.sizeHeight = p.height;
      }
      GstCaps *caps = sizedCaps(p.width, p.height, p.fps);
      const bool ok = gst_base_src_set_caps(GST_BASE_SRC(src), caps);
      gst_caps_unref(caps);
      if (!ok) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(src, CORE, NEGOTIATION, ("Could not follow the shared window's size."),
                          ("%dx%d", p.width, p.height));
        return GST_FLOW_NOT_NEGOTIATED;
      }
    }
    *out = buffer;
    return GST_FLOW_OK;
  }
}

void finalize(GObject *object) {
  delete self(object)->priv;
  G_OBJECT_CLASS(tirn_cap_x11_src_parent_class)->finalize(object);
}

} // namespace

static void tirn_cap_x11_src_class_init(TirnCapX11SrcClass *klass) {
  GST_DEBUG_CATEGORY_INIT(x11src_debug, "tirncapx11src", 0, "TirnCap X11 screen source");
  G_OBJECT_CLASS(klass)->finalize = finalize;
  GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      elementClass, "TirnCap X11 screen source", "Source/Video",
      "Captures an X11 window or a region of the screen when it changes", "TirnSpace");
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
  GstBaseSrcClass *baseClass = GST_BASE_SRC_CLASS(klass);
  baseClass->start = start;
  baseClass->stop = stop;
  baseClass->get_caps = getCaps;
  baseClass->set_caps = setCaps;
  baseClass->unlock = unlock;
  baseClass->unlock_stop = unlockStop;
  GST_PUSH_SRC_CLASS(klass)->create = create;
}

static void tirn_cap_x11_src_init(TirnCapX11Src *src) {
  src->priv = new Private;
  gst_base_src_set_live(GST_BASE_SRC(src), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(GST_BASE_SRC(src), TRUE);
}

namespace tirncap::x11src {

GType type() {
  return tirn_cap_x11_src_get_type();
}

GstElement *create(const char *name, const Target &target, std::uint32_t fps) {
  auto *element = GST_ELEMENT(g_object_new(type(), "name", name, nullptr));
  Private &p = *self(element)->priv;
  p.target = target;
  p.fps = fps == 0 ? 1 : fps;
  return element;
}

} // namespace tirncap::x11src
