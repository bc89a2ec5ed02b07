/*
 * Lists the kernel's DRM devices from a sysfs class folder: entries named cardN are collected,
 * sorted by N and described from the driver link and PCI id files of their device folder. A device
 * counts as software when its folder cannot be resolved, when it resolves under /devices/virtual/,
 * or when its driver is in kSoftwareDrivers.
 */
#include "capture/adapters_drm.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace tirncap::capture {
namespace {

namespace fs = std::filesystem;

// Drivers of software renderers, firmware framebuffers and the emulated
// display adapters of virtual machines: none of them has a hardware encoder.
constexpr std::string_view kSoftwareDrivers[] = {
    "vgem",      "vkms",       "simpledrm",     "efidrm", "vesadrm",    "ofdrm",      "bochs-drm",
    "bochs",     "cirrus",     "cirrus-qemu",   "qxl",    "virtio_gpu", "virtio-gpu", "vmwgfx",
    "vboxvideo", "hyperv_drm", "xen_drm_front", "udl",    "gm12u320",   "ast-virtual"};

// Accepts "card" followed by digits only, e.g. "card12" gives 12; a bare "card" is refused, and
// the n > 100000 check stops before the value could overflow.
std::optional<unsigned> cardNumber(const std::string &name) {
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) {
    return std::nullopt;
  }
  unsigned n = 0;
  for (std::size_t i = 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 100000) {
      return std::nullopt; // "card0-HDMI-A-1" is a connector, not a device
    }
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return n;
}

// "0x8086\n" -> "8086".
std::string pciId(const fs::path &file) {
  // Reads the first white-space-delimited token; a missing file gives an empty string, which
  // leaves the ids out of the description.
  std::ifstream in(file);
  std::string value;
  in >> value;
  if (value.rfind("0x", 0) == 0) {
    value.erase(0, 2);
  }
  return value;
}

RawAdapter describe(const fs::path &card) {
  std::error_code ec;
  const auto device = card / "device";
  const auto driver = fs::read_symlink(device / "driver", ec).filename().string();
  // The error code tested below is the one canonical leaves, so a device folder that cannot be
  // resolved counts as software.
  const auto resolved = fs::canonical(device, ec).string();
  RawAdapter adapter;
  adapter.software = ec || resolved.find("/devices/virtual/") != std::string::npos ||
                     std::find(std::begin(kSoftwareDrivers), std::end(kSoftwareDrivers), driver) !=
                         std::end(kSoftwareDrivers);
  const auto vendor = pciId(device / "vendor");
  const auto model = pciId(device / "device");
  adapter.description = driver;
  if (!vendor.empty() && !model.empty()) {
    adapter.description += " (" + vendor + ":" + model + ")";
  }
  return adapter;
}

} // namespace

std::vector<RawAdapter> drmAdapters(const fs::path &root) {
  std::vector<std::pair<unsigned, fs::path>> cards;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto n = cardNumber(it->path().filename().string())) {
      cards.emplace_back(*n, it->path());
    }
  }
  // Sorting the (number, path) pairs puts card2 before card10, which sorting by name would not.
  std::sort(cards.begin(), cards.end());
  std::vector<RawAdapter> adapters;
  for (const auto &[n, path] : cards) {
    adapters.push_back(describe(path));
  }
  return adapters;
}

std::vector<RawAdapter> enumerateAdapters() {
  return drmAdapters(kDrmClassRoot);
}

} // namespace tirncap::capture
