// Every program the bundle ships, read back from the built executable the
// way Windows reads it: the version resource through the version API, the
// application manifest as the loader finds it (one RT_MANIFEST resource,
// id 1) and as an activation context accepts it, and the PE header's
// subsystem and time stamp.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One row per shipped executable: its expected version strings, subsystem and two optional
// manifest features.
struct Shipped {
  const wchar_t *path;
  const char *name;        // OriginalFilename without ".exe"
  const char *description; // FileDescription
  WORD subsystem;          // IMAGE_SUBSYSTEM_WINDOWS_GUI or _CUI
  bool perMonitorDpi;      // declares PerMonitorV2
  bool commonControls6;    // binds Microsoft.Windows.Common-Controls 6
};

// Rows under #ifdef exist only when the build defines that executable's path, so the suite covers
// whatever subset was built.
const Shipped kShipped[] = {
#ifdef TIRN_EXE_TIRNCAP
    {TIRN_EXE_TIRNCAP, "tirncap-daemon", "tirn screen share capture daemon",
     IMAGE_SUBSYSTEM_WINDOWS_CUI, false, false},
#endif
    {TIRN_EXE_TIRNHUD, "tirnhud", "tirn in-game overlay", IMAGE_SUBSYSTEM_WINDOWS_GUI, true, true},
    {TIRN_EXE_AUDIO_HELPER, "tirn-audio-helper", "tirn process audio helper",
     IMAGE_SUBSYSTEM_WINDOWS_CUI, false, false},
    {TIRN_EXE_VIEWER_BOOST, "tirn-viewer-boost", "tirn viewer priority boost",
     IMAGE_SUBSYSTEM_WINDOWS_GUI, false, false},
#ifdef TIRN_EXE_CHECK_RECEIVER
    {TIRN_EXE_CHECK_RECEIVER, "tirn-check-receiver", "tirn check kit WHIP receiver",
     IMAGE_SUBSYSTEM_WINDOWS_CUI, false, false},
#endif
};

// Keeps ASCII code units and turns every other one into '?', enough for comparing against the
// ASCII expectations here.
std::string narrow(const wchar_t *text) {
  std::string out;
  for (; *text; ++text)
    out += static_cast<char>(*text < 0x80 ? *text : '?');
  return out;
}

class ShippedExe : public ::testing::TestWithParam<Shipped> {};

// An absent key or a null value gives "<missing>", so a failure shows the absence rather than an
// empty string.
std::string versionString(const std::vector<char> &block, const char *key) {
  std::wstring query = L"\\StringFileInfo\\040904B0\\";
  for (const char *c = key; *c; ++c)
    query += static_cast<wchar_t>(*c);
  wchar_t *value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &length) ||
      !value)
    return "<missing>";
  return narrow(value);
}

TEST_P(ShippedExe, CarriesTheSuiteVersionResource) {
  const Shipped &exe = GetParam();
  DWORD ignored = 0;
  // A size of zero means the file has no version resource.
  const DWORD size = GetFileVersionInfoSizeW(exe.path, &ignored);
  ASSERT_GT(size, 0u) << "no version resource (error " << GetLastError() << ")";
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.path, 0, size, block.data()));

  EXPECT_EQ(versionString(block, "ProductName"), "tirn companion suite");
  EXPECT_EQ(versionString(block, "CompanyName"), "Tirn");
  EXPECT_EQ(versionString(block, "ProductVersion"), TIRN_VERSION);
  EXPECT_EQ(versionString(block, "FileVersion"), TIRN_VERSION);
  EXPECT_EQ(versionString(block, "FileDescription"), exe.description);
  EXPECT_EQ(versionString(block, "OriginalFilename"), std::string(exe.name) + ".exe");

  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  // The "\\" query returns the fixed-size part, whose signature is checked before its fields are
  // used.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Only three of the four parts are compared: product version 2,6,51,0 gives "2.6.51", and the
  // low word of dwProductVersionLS is ignored.
  const std::string numeric = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  EXPECT_EQ(numeric, TIRN_VERSION);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

// The LONG_PTR carries the address of the caller's counter; returning TRUE keeps the enumeration
// going.
BOOL CALLBACK countName(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
  ++*reinterpret_cast<int *>(count);
  return TRUE;
}

// Maps the file as a data file and image resource, so none of its code runs, counts the names of
// the resource type searched below and copies the one with id 1. Returns an empty string when the
// file cannot be loaded, leaving resources as the caller set it, or when id 1 is absent.
std::string manifestOf(const wchar_t *path, int &resources) {
  HMODULE module =
      LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module)
    return {};
  resources = 0;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(24), countName,
                     reinterpret_cast<LONG_PTR>(&resources));
  std::string text;
  if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const auto *bytes = static_cast<const char *>(LockResource(LoadResource(module, found)));
    // Resource bytes carry no terminator, so the length comes from SizeofResource; they are copied
    // before FreeLibrary unmaps them.
    text.assign(bytes, SizeofResource(module, found));
  }
  FreeLibrary(module);
  return text;
}

bool has(const std::string &text, const char *needle) {
  return text.find(needle) != std::string::npos;
}

TEST_P(ShippedExe, CarriesTheApplicationManifest) {
  const Shipped &exe = GetParam();
  // -1 marks a file that never loaded, distinct from a count of zero.
  int resources = -1;
  const std::string manifest = manifestOf(exe.path, resources);
  ASSERT_FALSE(manifest.empty()) << "no RT_MANIFEST resource 1";
  // A second manifest (a toolchain default) would leave it to chance which
  // one the loader reads.
  EXPECT_EQ(resources, 1);

  // These are substring matches on the raw XML, so they depend on exact spelling, quoting and
  // attribute order.
  EXPECT_TRUE(has(manifest, "<requestedExecutionLevel level=\"asInvoker\""));
  EXPECT_TRUE(has(manifest, "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"))
      << "Windows 10/11 compatibility";
  EXPECT_TRUE(has(manifest, ">true</longPathAware>"));
  // Comparing the boolean checks both ways: an executable not meant to declare the feature fails
  // if it does.
  EXPECT_EQ(has(manifest, ">PerMonitorV2</dpiAwareness>"), exe.perMonitorDpi);
  EXPECT_EQ(has(manifest, "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            exe.commonControls6);
  EXPECT_TRUE(has(manifest, (std::string("name=\"Tirn.") + exe.name + "\"").c_str()));

  // The system's own manifest parser accepts it.
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = exe.path;
  context.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE handle = CreateActCtxW(&context);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "CreateActCtxW failed: " << GetLastError();
  if (handle != INVALID_HANDLE_VALUE)
    ReleaseActCtx(handle);
}

TEST_P(ShippedExe, HasItsSubsystemAndNoTimeStamp) {
  const Shipped &exe = GetParam();
  std::ifstream in(exe.path, std::ios::binary);
  ASSERT_TRUE(in) << narrow(exe.path);
  // The NT headers are read at the offset e_lfanew gives, and each signature is checked before the
  // fields after it are used.
  IMAGE_DOS_HEADER dos{};
  in.read(reinterpret_cast<char *>(&dos), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt{};
  in.seekg(dos.e_lfanew);
  in.read(reinterpret_cast<char *>(&nt), sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, exe.subsystem);
  // The link stamps no time, so the same sources give the same bytes.
  EXPECT_EQ(nt.FileHeader.TimeDateStamp, 0u);
}

// Test names may not contain '-', so it is dropped: "tirn-audio-helper" becomes "tirnaudiohelper".
INSTANTIATE_TEST_SUITE_P(Bundle, ShippedExe, ::testing::ValuesIn(kShipped),
                         [](const ::testing::TestParamInfo<Shipped> &param) {
                           std::string name;
                           for (const char *c = param.param.name; *c; ++c)
                             if (*c != '-')
                               name += *c;
                           return name;
                         });

} // namespace
