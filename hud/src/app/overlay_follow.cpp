/*
 * Forwards each FollowTarget call from the attach tracker straight to the shared overlay. This
 * lets the tracker move, show and gate the HUD without depending on the Overlay type.
 */
#include "app/overlay_follow.hpp"

namespace tirnhud {

void OverlayFollow::setAttachedWindow(std::optional<attach::WindowId> window) {
  mOverlay->setAttached(window);
}

void OverlayFollow::setBounds(const attach::Rect &rect) {
  mOverlay->setBounds(rect);
}

bool OverlayFollow::bench() const {
  return mOverlay->bench();
}

bool OverlayFollow::shown() const {
  return mOverlay->shown();
}

void OverlayFollow::setShown(bool show) {
  mOverlay->setShown(show);
}

void OverlayFollow::contentGate() {
  mOverlay->contentGate();
}

// Maps the call onto closePanel(false); this argument is the only value the adapter adds to any
// call.
void OverlayFollow::closePanelWithoutHandBack() {
  mOverlay->closePanel(false);
}

} // namespace tirnhud
