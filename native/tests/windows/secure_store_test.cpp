#include "secure_store.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <ostream>
#include <variant>
#include <vector>

#include "os/error.hpp"
#include "os/files.hpp"
#include "support/store_env.hpp"
#include "windows/scratch.hpp"

namespace {

using test_support::file_text;
using test_support::put_file;

class WindowsSecureStore : public test_support::StoreEnv {
 protected:
  std::filesystem::path token() const { return data_dir() / "token.bin"; }
  std::filesystem::path identity() const { return data_dir() / "device-identity.bin"; }
};

std::string flip(std::string blob, std::size_t at) {
  blob[at] = static_cast<char>(blob[at] ^ 0x01);
  return blob;
}

// The two places where a blob of another user fails the system's check: its sealed bytes (the middle of a blob
// that seals this much) and the signature that ends it.
std::vector<std::string> damaged(const std::string& blob) {
  return {flip(blob, blob.size() / 2), flip(blob, blob.size() - 1)};
}

// Another Windows user's "token.bin" cannot be made here; a damaged blob is refused by the same check.
TEST_F(WindowsSecureStore, ATokenThatDoesNotOpenForThisUserReadsAsNothingAndStays) {
  ASSERT_TRUE(secure_store::save_token({std::string(4096, 't'), "2030-01-01T00:00:00Z"}).ok());
  for (const std::string& blob : damaged(file_text(token()))) {
    put_file(token(), blob);
    EXPECT_EQ(secure_store::read_token(), std::nullopt);
    EXPECT_EQ(file_text(token()), blob);
  }
}

TEST_F(WindowsSecureStore, AnIdentityThatDoesNotOpenForThisUserAnswersNothingAndStays) {
  ASSERT_TRUE(secure_store::save_client_uuid(std::string(4096, 'u')).ok());
  for (const std::string& blob : damaged(file_text(identity()))) {
    put_file(identity(), blob);
    for (int call = 0; call < 3; ++call) EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
    EXPECT_EQ(file_text(identity()), blob);
  }
}

struct MissingCase {
  const char* name;
  // What exists of the data folder's path beforehand: nothing, APPDATA itself, or the data folder.
  int levels;
  int code;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class MissingIdentity : public WindowsSecureStore, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingIdentity, IsCreatedWithEveryMissingFolder) {
  const std::filesystem::path levels[] = {root() / "appdata", data_dir()};
  for (int level = 0; level < GetParam().levels; ++level) std::filesystem::create_directories(levels[level]);
  const auto read = os::read_file(identity());
  ASSERT_TRUE(std::holds_alternative<int>(read));
  EXPECT_EQ(std::get<int>(read), GetParam().code) << os::error_text(std::get<int>(read));

  const auto created = secure_store::client_uuid();
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(secure_store::dpapi::unprotect(file_text(identity())).value(), "{\"clientUuid\":\"" + *created + "\"}");
  EXPECT_EQ(secure_store::client_uuid(), created);
}

INSTANTIATE_TEST_SUITE_P(Cases, MissingIdentity,
                         ::testing::Values(MissingCase{"no APPDATA folder", 0, ERROR_PATH_NOT_FOUND},
                                           MissingCase{"no data folder", 1, ERROR_PATH_NOT_FOUND},
                                           MissingCase{"no file", 2, ERROR_FILE_NOT_FOUND}));

TEST_F(WindowsSecureStore, AnIdentityLockedByAnotherProgramIsNeitherReadNorReplaced) {
  ASSERT_TRUE(secure_store::save_client_uuid("kept").ok());
  const std::string blob = file_text(identity());
  {
    scratch::HeldFile holder(identity(), 0);
    ASSERT_TRUE(holder.held());
    const auto read = os::read_file(identity());
    ASSERT_TRUE(std::holds_alternative<int>(read));
    EXPECT_EQ(std::get<int>(read), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
    EXPECT_EQ(secure_store::client_uuid(), std::nullopt);
  }
  EXPECT_EQ(file_text(identity()), blob);
  EXPECT_EQ(secure_store::client_uuid(), "kept");
}

struct HeldCase {
  const char* file;
  Status (*save)(const std::string& value);
  // The failure's wording before the system's error text; {}, where it stands, is the file's path.
  const char* failure;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.file; }

class HeldRecord : public WindowsSecureStore, public ::testing::WithParamInterface<HeldCase> {};

// Windows has no file size limit to cut a write short; a file that another program holds open without letting it be
// replaced stops the save after its new bytes are written, just before they take the file's place.
TEST_P(HeldRecord, ASaveThatFailsHalfWayKeepsTheEarlierFileAndLeavesNothingBehind) {
  const auto path = data_dir() / GetParam().file;
  ASSERT_TRUE(GetParam().save("before").ok());
  const std::string before = file_text(path);
  std::string failure = GetParam().failure;
  if (const auto at = failure.find("{}"); at != std::string::npos) failure.replace(at, 2, os::display_path(path));
  {
    scratch::HeldFile holder(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(holder.held());
    auto saved = GetParam().save(std::string(4096, 'a'));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), failure + os::error_text(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(file_text(path), before);
  EXPECT_EQ(scratch::listing(data_dir()), std::filesystem::path(GetParam().file).wstring() + L";");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldRecord,
    ::testing::Values(
        HeldCase{"token.bin", [](const std::string& v) { return secure_store::save_token({v, "e"}); },
                 "写入 token 失败："},
        HeldCase{"account.json", [](const std::string& v) { return secure_store::save_account(v); }, "写入 {} 失败："},
        HeldCase{"subscription.json", [](const std::string& v) { return secure_store::save_subscription(v); },
                 "写入 {} 失败："},
        HeldCase{"device-identity.bin", [](const std::string& v) { return secure_store::save_client_uuid(v); },
                 "写入设备身份失败："}));

}  // namespace
