// Follow mode's calls into the overlay: the attach tracker moves, shows,
// gates and hides the HUD through this adapter.
//
// Threading: UI thread, like the tracker's follow-up.
#pragma once

#include "attach/tracker.hpp"
#include "overlay/overlay.hpp"

#include <memory>
#include <optional>

namespace tirnhud {

class OverlayFollow final : public attach::FollowTarget {
public:
  explicit OverlayFollow(std::shared_ptr<Overlay> overlay) : mOverlay(std::move(overlay)) {}
  void setAttachedWindow(std::optional<attach::WindowId> window) override;
  void setBounds(const attach::Rect &rect) override;
  bool bench() const override;
  bool shown() const override;
  void setShown(bool show) override;
  void contentGate() override;
  void closePanelWithoutHandBack() override;

private:
  std::shared_ptr<Overlay> mOverlay;
};

} // namespace tirnhud
