// The adapter list: the portable filter, and the Linux layer over a sysfs
// tree laid out the way the kernel lays out /sys/class/drm.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include <gtest/gtest.h>

#include "capture/adapters.hpp"
#include "capture/adapters_drm.hpp"

#include <tirn/testing/temp_dir.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tirncap::capture;

// keepAdapters trims surrounding blanks and tabs, drops entries that end up empty and entries
// flagged software, and keeps the input order. Of the five raw entries here, only the RTX and UHD
// descriptions survive. A list holding nothing but a software adapter gives an empty result.
TEST(Adapters, KeepsTrimmedHardwareDescriptionsInOrder) {
  const std::vector<RawAdapter> raw = {
      {"  NVIDIA GeForce RTX 3060 \t", false}, {"   ", false},
      {"Microsoft Basic Render Driver", true}, {"", false},
      {"Intel(R) UHD Graphics 770", false},
  };
  EXPECT_EQ(keepAdapters(raw),
            (std::vector<std::string>{"NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 770"}));
  EXPECT_TRUE(keepAdapters({{"Microsoft Basic Render Driver", true}}).empty());
}

// Builds, under a temporary directory, a tree shaped like /sys: device folders, PCI driver folders
// and class/drm entries joined by symlinks, for drmAdapters to walk.
class DrmTree : public ::testing::Test {
protected:
  // The two parent folders exist before any card() call, so its links have targets. They also give
  // drmAdapters a class folder to scan even when no card is added.
  void SetUp() override {
    fs::create_directories(mRoot / "class/drm");
    fs::create_directories(mRoot / "bus/pci/drivers");
  }

  // A device folder (PCI ids optional), its driver and the drm class entry
  // pointing at it, as relative links like the kernel's.
  void card(const std::string &name, const std::string &device, const std::string &driver,
            const std::string &vendor = "", const std::string &model = "") {
    const auto dev = mRoot / "devices" / device;
    fs::create_directories(dev / "drm" / name);
    if (!vendor.empty()) {
      // Ids are written as "0x" plus hex and a newline; the expected descriptions show them as
      // "8086:3e92", without the prefix or the newline.
      std::ofstream(dev / "vendor") << "0x" << vendor << "\n";
      std::ofstream(dev / "device") << "0x" << model << "\n";
    }
    fs::create_directories(mRoot / "bus/pci/drivers" / driver);
    // The links are relative to the folder that holds them, as in the kernel's tree, so resolving
    // them only works relative to that folder and not to the working directory.
    fs::create_symlink(fs::relative(mRoot / "bus/pci/drivers" / driver, dev), dev / "driver");
    // class/drm/{name} leads to the device's drm/{name} folder, and that folder's "device" link
    // leads back up to the device. This is the chain from a class entry to its vendor, device and
    // driver.
    fs::create_directory_symlink(fs::relative(dev / "drm" / name, mRoot / "class/drm"),
                                 mRoot / "class/drm" / name);
    fs::create_directory_symlink(fs::relative(dev, dev / "drm" / name),
                                 dev / "drm" / name / "device");
  }

  // mRoot is declared after mTemp, so it is initialised from an already created directory; members
  // are initialised in declaration order.
  const tirn::testing::TempDir mTemp{"tirncap-drm"};
  const fs::path mRoot = mTemp.path();
};

TEST_F(DrmTree, NamesGpusAndMarksSoftwareAndVirtualDevices) {
  card("card0", "pci0000:00/0000:00:02.0", "i915", "8086", "3e92");
  card("card1", "pci0000:00/0000:00:05.0", "virtio_gpu", "1af4", "1050");
  card("card2", "virtual/vkms/card2", "vkms");
  card("card10", "pci0000:00/0000:01:00.0", "amdgpu", "1002", "73bf");
  card("card3", "platform/fd000000.gpu", "panfrost");
  // Connectors and render nodes are not devices of their own.
  fs::create_directory(mRoot / "class/drm/card0-HDMI-A-1");
  fs::create_directory(mRoot / "class/drm/renderD128");

  const auto adapters = drmAdapters(mRoot / "class/drm");
  ASSERT_EQ(adapters.size(), 5u);
  // Cards are listed by number (card10 after card3), whatever order they were created in. A
  // description is the driver name, plus "(vendor:device)" only when PCI ids exist. virtio_gpu and
  // vkms are marked software, and keepAdapters then drops them.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"i915 (8086:3e92)", false}, {"virtio_gpu (1af4:1050)", true}, {"vkms", true},
      {"panfrost", false},         {"amdgpu (1002:73bf)", false},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(adapters[i].description, expected[i].first) << i;
    EXPECT_EQ(adapters[i].software, expected[i].second) << i;
  }
  EXPECT_EQ(keepAdapters(adapters),
            (std::vector<std::string>{"i915 (8086:3e92)", "panfrost", "amdgpu (1002:73bf)"}));
}

// A missing class folder gives an empty list rather than an error.
TEST_F(DrmTree, NoDrmFolderMeansNoAdapters) {
  EXPECT_TRUE(drmAdapters(mRoot / "class/none").empty());
}

} // namespace
