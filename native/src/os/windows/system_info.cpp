/*
 * Gathers facts about the machine: physical memory, a readable version text, the user's first
 * interface language and the IANA time zone name. Version numbers come from the kernel through
 * RtlGetVersion. The update revision, product name and release label are read from the
 * CurrentVersion key under HKEY_LOCAL_MACHINE and passed with those numbers to describe_version.
 * The time zone's Windows key name is mapped by the system's icu.dll when it loads, and otherwise
 * by iana_zone_for. Failures give nullopt, or zero for memory.
 */
#include "os/system_info.hpp"

#include <windows.h>

#include <vector>

#include "os/windows/time_zones.hpp"
#include "os/windows/version_text.hpp"
#include "os/windows/wide_text.hpp"

namespace os {
namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

std::optional<std::wstring> machine_text(const wchar_t* name) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // The size is in bytes, not wchar_t units.
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, name, RRF_RT_REG_SZ, nullptr,
                                        buffer.data(), &size);
    if (status == ERROR_MORE_DATA) {
      // The needed byte count becomes wchar_t units plus one spare, so 600 bytes gives 301 units.
      buffer.resize(size / sizeof(wchar_t) + 1);
      continue;
    }
    if (status != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(buffer.data());
  }
}

std::optional<std::uint32_t> machine_number(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  // RRF_RT_REG_DWORD accepts only a DWORD value, so a missing value or one of another type gives
  // nullopt.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

// RtlGetVersion tells the truth where GetVersionEx answers what the program's manifest asks for.
bool kernel_version(RTL_OSVERSIONINFOW& info) {
  using RtlGetVersionCall = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
  // ntdll is loaded in every process, so looking up its handle is enough and takes no reference to
  // free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto call = reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  // The structure must be zeroed and carry its own size before the call.
  info = {};
  info.dwOSVersionInfoSize = sizeof info;
  // The call returns an NTSTATUS, where 0 means success.
  return call != nullptr && call(&info) == 0;
}

// ICU's own mapping, shipped with the system since Windows 10 1903; loaded when it is there.
std::optional<std::string> iana_from_system_icu(const std::wstring& windows_zone) {
  using IcuMapping = std::int32_t (*)(const wchar_t*, std::int32_t, const char*, wchar_t*, std::int32_t, int*);
  // The search is limited to the system folder, so only the system's own copy is loaded.
  HMODULE icu = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (icu == nullptr) return std::nullopt;
  std::optional<std::string> zone;
  auto mapping = reinterpret_cast<IcuMapping>(
      reinterpret_cast<void*>(GetProcAddress(icu, "ucal_getTimeZoneIDForWindowsID")));
  if (mapping != nullptr) {
    wchar_t buffer[128] = {};
    int status = 0;
    // No region is passed, so ICU answers its default zone for the Windows name.
    const std::int32_t length = mapping(windows_zone.c_str(), static_cast<std::int32_t>(windows_zone.size()),
                                        nullptr, buffer, static_cast<std::int32_t>(std::size(buffer)), &status);
    // ICU reports failures as positive status codes; warnings are negative.
    if (status <= 0 && length > 0 && length < static_cast<std::int32_t>(std::size(buffer))) {
      zone = windows::to_utf8(std::wstring_view(buffer, static_cast<std::size_t>(length)));
    }
  }
  // The library is freed only after the name has been copied into zone.
  FreeLibrary(icu);
  return zone;
}

}  // namespace

std::uint64_t total_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // Zero stands for unknown memory.
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

std::optional<std::string> os_version_text() {
  RTL_OSVERSIONINFOW info;
  if (!kernel_version(info)) return std::nullopt;
  windows::VersionFacts facts;
  facts.major = info.dwMajorVersion;
  facts.minor = info.dwMinorVersion;
  facts.build = info.dwBuildNumber;
  // A missing UBR stays nullopt for describe_version to handle.
  facts.update_revision = machine_number(L"UBR");
  facts.product_name = windows::to_utf8(machine_text(L"ProductName").value_or(L""));
  std::optional<std::wstring> release = machine_text(L"DisplayVersion");
  // ReleaseId is used only when DisplayVersion is absent, and an empty string when neither exists.
  if (!release) release = machine_text(L"ReleaseId");
  facts.display_version = windows::to_utf8(release.value_or(L""));
  return windows::describe_version(facts);
}

std::optional<std::string> preferred_ui_language() {
  ULONG count = 0;
  ULONG size = 0;
  // The first call asks for the buffer size in wchar_t units.
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return std::nullopt;
  std::vector<wchar_t> names(size);
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, names.data(), &size) || count == 0) return std::nullopt;
  // A list of NUL-ended names that ends in an empty one; the first is the user's first choice.
  std::wstring first(names.data());
  if (first.empty()) return std::nullopt;
  return windows::to_utf8(first);
}

std::optional<std::string> iana_time_zone() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  // TIME_ZONE_ID_INVALID is the failure answer; any other value comes with the structure filled
  // in.
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return std::nullopt;
  const std::wstring key_name(zone.TimeZoneKeyName);
  // An empty key name leaves nothing to map.
  if (key_name.empty()) return std::nullopt;
  if (auto from_icu = iana_from_system_icu(key_name)) return from_icu;
  return windows::iana_zone_for(windows::to_utf8(key_name));
}

}  // namespace os
