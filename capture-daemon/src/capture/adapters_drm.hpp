// Linux layer of the adapter list: the GPUs the kernel's DRM subsystem
// knows, read from sysfs.
#pragma once

#include <filesystem>
#include <vector>

#include "capture/adapters.hpp"

namespace tirncap::capture {

inline const std::filesystem::path kDrmClassRoot = "/sys/class/drm";

// One entry per "cardN" under `root` (a sysfs drm class folder), ordered by
// N. The description is "{driver} ({vendor}:{device})" from the PCI ids, or
// the driver alone for a device without them. Devices of software or
// virtual drivers (vgem, vkms, simpledrm, virtio_gpu, ...) and devices that
// hang under /sys/devices/virtual count as software.
std::vector<RawAdapter> drmAdapters(const std::filesystem::path &root);

} // namespace tirncap::capture
