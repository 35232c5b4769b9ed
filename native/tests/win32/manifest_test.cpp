/*
 * Checks that each executable under test carries an application manifest that asks for per-monitor
 * DPI awareness and long paths, declares Windows 10 and 11 compatibility and depends on version 6
 * of the common controls. A parameterized fixture builds an activation context from the
 * executable's process manifest resource in SetUp and releases it in TearDown, and every test
 * queries only that context. The instance names come from each executable's file stem.
 */
#include <windows.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The executables carry the manifest that Windows applies to the process before its first line runs, read here as
// Windows reads it: through an activation context made from the executable's manifest resource.
namespace {

// Built once on first call and read by ValuesIn when the suite is instantiated; only the test host
// is listed unless VELMORA_APP is defined.
const std::vector<std::filesystem::path>& executables() {
  static const std::vector<std::filesystem::path> all = {
      VELMORA_TEST_HOST,
#ifdef VELMORA_APP
      VELMORA_APP,
#endif
  };
  return all;
}

// Shared by the dpiAwareness and longPathAware queries; the older dpiAware entry is read from the
// 2005 namespace instead.
constexpr wchar_t settings_2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
// Windows 10 and Windows 11.
constexpr GUID windows_10 = {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};

class ManifestTest : public ::testing::TestWithParam<std::filesystem::path> {
 protected:
  // A failed ASSERT here skips the test body, and context_ keeps INVALID_HANDLE_VALUE, so TearDown
  // releases nothing.
  void SetUp() override {
    const std::wstring source = GetParam().wstring();
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = source.c_str();
    // The resource the loader applies to a process started from this executable.
    request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    context_ = CreateActCtxW(&request);
    ASSERT_NE(context_, INVALID_HANDLE_VALUE) << "no manifest resource, error " << GetLastError();
  }
  void TearDown() override {
    if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
  }

  // A failed query yields "(none)", so a missing setting shows up as a readable mismatch in the
  // EXPECT_EQ. The buffer length is passed in characters, not bytes.
  std::wstring setting(const wchar_t* space, const wchar_t* name) const {
    wchar_t value[128] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context_, space, name, value, std::size(value), &written)) return L"(none)";
    return value;
  }

  HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_P(ManifestTest, AsksForPerMonitorV2DpiAwarenessAndLongPaths) {
  // Compared as one whole string, so the order and spacing of the list in the manifest both count.
  EXPECT_EQ(setting(settings_2016, L"dpiAwareness"), L"PerMonitorV2, PerMonitor");
  // The older per-monitor declaration, read by systems that do not know dpiAwareness.
  EXPECT_EQ(setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), L"true/pm");
  EXPECT_EQ(setting(settings_2016, L"longPathAware"), L"true");
}

TEST_P(ManifestTest, NamesWindows10And11AsSupported) {
  // If 1024 bytes are too few, the query fails and the ASSERT prints the error code.
  std::vector<char> buffer(1024);
  SIZE_T size = 0;
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext, buffer.data(),
                           buffer.size(), &size))
      << GetLastError();
  // The element's layout grew over the SDKs (a tested version after the type), so the identifier is looked for as
  // bytes among the elements.
  const auto* information = reinterpret_cast<const ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION*>(buffer.data());
  EXPECT_GE(information->ElementCount, 1u);
  // Spans only the bytes the query reported, not the whole buffer.
  const std::string_view bytes(buffer.data(), size);
  EXPECT_NE(bytes.find(std::string_view(reinterpret_cast<const char*>(&windows_10), sizeof windows_10)),
            std::string_view::npos);
}

TEST_P(ManifestTest, DependsOnTheCommonControlsOfVersion6) {
  // The context's details carry its paths after the fixed part.
  std::vector<char> details(8192);
  SIZE_T size = 0;
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, ActivationContextDetailedInformation, details.data(), details.size(),
                           &size))
      << GetLastError();
  // The fixed part is read only for its assembly count; each assembly is then queried on its own.
  const DWORD assemblies = reinterpret_cast<const ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(details.data())->ulAssemblyCount;
  std::vector<std::wstring> identities;
  // Indices run from 1 through the count. A failing query skips that index instead of failing the
  // test.
  for (DWORD index = 1; index <= assemblies; ++index) {
    std::vector<char> buffer(8192);
    if (!QueryActCtxW(0, context_, &index, AssemblyDetailedInformationInActivationContext, buffer.data(),
                      buffer.size(), &size)) {
      continue;
    }
    const auto* assembly = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    if (assembly->lpAssemblyEncodedAssemblyIdentity != nullptr) {
      identities.emplace_back(assembly->lpAssemblyEncodedAssemblyIdentity);
    }
  }
  bool found = false;
  for (const std::wstring& identity : identities) {
    // The name and a 6.x version must appear in the same identity; "version=\"6." matches any
    // minor version.
    found = found || (identity.find(L"Microsoft.Windows.Common-Controls") != std::wstring::npos &&
                      identity.find(L"version=\"6.") != std::wstring::npos);
  }
  // On failure, the count shows whether the context held no assemblies or only other ones.
  EXPECT_TRUE(found) << identities.size() << " assemblies in the context";
}

INSTANTIATE_TEST_SUITE_P(Executables, ManifestTest, ::testing::ValuesIn(executables()),
                         [](const ::testing::TestParamInfo<std::filesystem::path>& executable) {
                           // Any stem other than VelmoraWin is named TestHost.
                           return executable.param.stem().string() == "VelmoraWin" ? std::string("Product")
                                                                                   : std::string("TestHost");
                         });

}  // namespace
