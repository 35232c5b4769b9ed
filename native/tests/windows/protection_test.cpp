#include "os/protection.hpp"

#include <windows.h>
#include <dpapi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "os/error.hpp"

namespace {

// The system's own call, made here independently of the code under test. Answers the plain bytes, or the error
// code it left; `description` receives the blob's description and `entropy` is handed to it as it is.
struct Opened {
  std::optional<std::string> bytes;
  DWORD error = 0;
  std::wstring description;
};

DATA_BLOB blob_of(std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

Opened system_unprotect(std::string blob, std::string entropy = {}) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{0, nullptr};
  LPWSTR description = nullptr;
  Opened opened;
  if (!CryptUnprotectData(&in, &description, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    opened.error = GetLastError();
    return opened;
  }
  opened.bytes = std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (description != nullptr) opened.description = description;
  LocalFree(out.pbData);
  LocalFree(description);
  return opened;
}

std::string system_protect(std::string bytes, const wchar_t* description, std::string entropy = {}) {
  DATA_BLOB in = blob_of(bytes);
  DATA_BLOB extra = blob_of(entropy);
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, description, entropy.empty() ? nullptr : &extra, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    ADD_FAILURE() << "CryptProtectData failed: " << GetLastError();
    return {};
  }
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

std::string sealed(const std::string& bytes) {
  auto blob = os::protect_for_user(bytes);
  EXPECT_TRUE(blob.ok()) << blob.error();
  return blob.ok() ? blob.value() : std::string();
}

TEST(WindowsProtection, BlobsAreTheSystemsOwnForThisUserWithoutDescriptionOrEntropy) {
  // Zero bytes and bytes that are no text must come back exactly.
  const std::string bytes = std::string("{\"clientUuid\":\"a\"}\0\xff\r\n", 23) + std::string(100000, 'x');
  const std::string blob = sealed(bytes);
  const Opened by_system = system_unprotect(blob);
  ASSERT_TRUE(by_system.bytes.has_value()) << os::error_text(static_cast<int>(by_system.error));
  EXPECT_EQ(*by_system.bytes, bytes);
  EXPECT_EQ(by_system.description, L"");

  // What the system sealed for this user (a description is only a label) opens here.
  auto opened = os::unprotect_for_user(system_protect(bytes, L"label"));
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened.value(), bytes);

  // A blob that needs additional entropy does not open without it: none is ever handed over.
  EXPECT_FALSE(os::unprotect_for_user(system_protect(bytes, nullptr, "entropy")).ok());
}

TEST(WindowsProtection, EveryBlobIsNewAndHidesTheBytes) {
  const std::string first = sealed("secret-token");
  EXPECT_NE(sealed("secret-token"), first);
  EXPECT_EQ(first.find("secret-token"), std::string::npos);
  EXPECT_EQ(os::unprotect_for_user(first).value(), "secret-token");
}

struct DamageCase {
  const char* name;
  std::string (*damage)(std::string blob);
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

std::string flip(std::string blob, std::size_t at) {
  blob[at] = static_cast<char>(blob[at] ^ 0x01);
  return blob;
}

class ForeignBlob : public ::testing::TestWithParam<DamageCase> {};

// Another user's or another machine's blob cannot be made here; a blob that is not this user's, or is damaged in
// its sealed bytes or its signature, is refused by the same check. The blob's inner form is the system's: with
// this many bytes sealed, its middle lies in the sealed bytes and its last byte in the signature that ends it.
TEST_P(ForeignBlob, FailsWithTheSystemsErrorTextForItsLastError) {
  const std::string blob = GetParam().damage(sealed(std::string(4096, 's')));
  const Opened by_system = system_unprotect(blob);
  ASSERT_FALSE(by_system.bytes.has_value());
  ASSERT_NE(by_system.error, 0u);
  auto opened = os::unprotect_for_user(blob);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), os::error_text(static_cast<int>(by_system.error)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignBlob,
    ::testing::Values(DamageCase{"never sealed", [](std::string) { return std::string("never sealed"); }},
                      DamageCase{"nothing", [](std::string) { return std::string(); }},
                      DamageCase{"cut short", [](std::string blob) { return blob.substr(0, blob.size() / 2); }},
                      DamageCase{"sealed bytes", [](std::string blob) { return flip(blob, blob.size() / 2); }},
                      DamageCase{"signature", [](std::string blob) { return flip(blob, blob.size() - 1); }}));

}  // namespace
