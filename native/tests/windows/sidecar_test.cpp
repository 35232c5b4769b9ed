#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "os/job.hpp"
#include "os/process.hpp"
#include "os/temp.hpp"
#include "os/windows/process_state.hpp"
#include "support/fake_sidecar.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch.hpp"

// The sidecar's process on Windows: how it is started, what it inherits, its standard error and its job.
namespace {

using nlohmann::json;
using testing_support::process_alive;
using testing_support::Scratch;

os::ChildProcess start_fake(const Scratch& scratch, const json& script, const std::string& config_name = "config.json",
                            const std::filesystem::path& asset = "geo") {
  test_support::put_file(scratch.root() / config_name, json{{"fake", script}}.dump());
  auto spawned = os::spawn_hidden({VELMORA_FAKE_XRAY, {"run", "-c", config_name}, scratch.root(), "XRAY_LOCATION_ASSET",
                                   asset});
  if (auto* error = std::get_if<int>(&spawned)) throw std::runtime_error("spawn failed: " + std::to_string(*error));
  return std::move(std::get<os::ChildProcess>(spawned));
}

// Reads until at least `size` bytes came or the pipe ended.
std::string read_at_least(os::PipeReader& pipe, std::size_t size) {
  std::string bytes;
  char buffer[256];
  while (bytes.size() < size) {
    auto got = pipe.read(buffer, sizeof buffer);
    if (!std::holds_alternative<std::size_t>(got) || std::get<std::size_t>(got) == 0) break;
    bytes.append(buffer, std::get<std::size_t>(got));
  }
  return bytes;
}

// Whether the program runs under Wine, whose ntdll names its own version.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DWORD exit_code(os::ChildProcess& child) {
  WaitForSingleObject(child.state().process, 5000);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(child.state().process, &code);
  return code;
}

TEST(WindowsSidecar, StartsWithItsArgumentsQuotedItsFolderAndTheAssetVariableReplaced) {
  Scratch scratch;
  // Set in another case than the one the start uses: Windows names are one variable whatever their case.
  test_support::ScopedEnv inherited("xray_location_asset", std::filesystem::path("C:\\elsewhere"));
  // Blanks and a trailing backslash, which a quoted argument must not let escape its closing quote; quotes
  // themselves cannot stand in file names and are covered by the command-line tests.
  const std::filesystem::path asset = scratch.root() / "geo with blanks\\";
  os::ChildProcess child =
      start_fake(scratch, {{"record", (scratch.root() / "record.json").string()}, {"listen", false}},
                 "my config.json", asset);
  const json record = testing_support::wait_for_record(scratch.root() / "record.json");
  EXPECT_EQ(record["args"], json({"run", "-c", "my config.json"}));
  EXPECT_EQ(record["asset"], asset.string());
  EXPECT_EQ(record["cwd"], scratch.root().string());
  EXPECT_EQ(record["pid"], child.id());
  EXPECT_EQ(record["console_window"], false) << "started without CREATE_NO_WINDOW";
  child.kill_and_wait();
}

TEST(WindowsSidecar, StandardErrorArrivesAsWrittenAndEndsWithTheProcess) {
  Scratch scratch;
  const std::string written = "first\r\nsecond\n\xff\xfe\n";
  os::ChildProcess child = start_fake(scratch, {{"stderr_hex", testing_support::hex(written)}, {"listen", false}});
  std::optional<os::PipeReader> pipe = child.take_stderr();
  ASSERT_TRUE(pipe.has_value());
  EXPECT_FALSE(child.take_stderr().has_value()) << "the pipe is handed over once";
  EXPECT_EQ(read_at_least(*pipe, written.size()), written);
  child.kill_and_wait();
  // Only the child held the writing end, so its end is the pipe's end.
  std::future<std::string> rest = std::async(std::launch::async, [&] { return read_at_least(*pipe, 1); });
  ASSERT_EQ(rest.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the pipe did not end";
  EXPECT_EQ(rest.get(), "");
}

TEST(WindowsSidecar, InheritsNoHandleOfTheProgramBesidesItsOwn) {
  Scratch scratch;
  // An inheritable pipe of the program's own, as a start on another thread could have open at that moment.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  const std::filesystem::path record = scratch.root() / "record.json";
  os::ChildProcess child = start_fake(scratch, {{"record", record.string()}, {"listen", false}});
  CloseHandle(write_end);
  // The pipe ends at once unless the sidecar holds a copy of its writing end.
  char byte;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(read_end, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(read_end);
  // Ended only once fully started: see start_quiet_fake_in_job.
  testing_support::wait_for_record(record);
  child.kill_and_wait();
}

TEST(WindowsSidecar, TheJobHoldsTheRunningSidecarAndEndsItWithExitCodeOne) {
  Scratch scratch;
  auto [child, job] = testing_support::start_quiet_fake_in_job(scratch);
  ASSERT_TRUE(job.has_value());
  BOOL in_job = FALSE;
  ASSERT_TRUE(IsProcessInJob(child.state().process, nullptr, &in_job));
  EXPECT_TRUE(in_job);
  // Resumed after joining: it runs (and would have ended at once had its start been refused).
  EXPECT_EQ(WaitForSingleObject(child.state().process, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD suspended_count = ResumeThread(child.state().thread);
  EXPECT_EQ(suspended_count, 0u) << "the main thread is no longer suspended";
  job->terminate(1);
  EXPECT_EQ(exit_code(child), 1u);
  child.kill_and_wait();
}

TEST(WindowsSidecar, ClosingTheJobEndsTheSidecarWhileItsHandlesAreStillHeld) {
  Scratch scratch;
  auto [child, job] = testing_support::start_quiet_fake_in_job(scratch);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(WaitForSingleObject(child.state().process, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  job.reset();
  EXPECT_EQ(WaitForSingleObject(child.state().process, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
  child.kill_and_wait();
}

// The access list of a folder: whether it is protected from its parent's, and whom its entries name.
struct Access {
  bool protected_list = false;
  std::vector<std::wstring> allowed;
};

Access access_of(const std::filesystem::path& folder) {
  PACL list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  Access access;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "GetNamedSecurityInfoW failed";
    return access;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.protected_list = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(list, index, &entry)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
      access.allowed.emplace_back(sid);
      LocalFree(sid);
    }
  }
  LocalFree(descriptor);
  return access;
}

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  char buffer[256];
  DWORD size = sizeof buffer;
  GetTokenInformation(token, TokenUser, buffer, size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  std::wstring text = sid ? sid : L"";
  LocalFree(sid);
  return text;
}

TEST(WindowsWorkFolder, IsOpenToTheCurrentUserAlone) {
  Scratch scratch;
  EXPECT_EQ(os::temp_dir(), scratch.temp() / "") << "GetTempPathW follows TMP";
  const auto folder = scratch.temp() / "a" / "velmora-xray-1-2";
  ASSERT_EQ(os::create_private_directory(folder), std::nullopt);
  const Access access = access_of(folder);
  // Wine keeps no access list that a program gives a new folder and answers its default one (SYSTEM and the user,
  // inherited); on Windows the folder carries exactly the list it was made with.
  if (!under_wine()) {
    EXPECT_TRUE(access.protected_list);
    EXPECT_EQ(access.allowed, std::vector<std::wstring>{current_user_sid()});
  }
  EXPECT_EQ(os::create_private_directory(folder), std::nullopt) << "the user's own folder is fine";
  test_support::put_file(scratch.temp() / "file", "");
  EXPECT_EQ(os::create_private_directory(scratch.temp() / "file"), ERROR_ALREADY_EXISTS);
}

}  // namespace
