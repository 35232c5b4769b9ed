#include "os/error.hpp"

#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Messages come in the user's UI language; the tests pin the thread to US English, which every Windows carries.
class EnglishMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetThreadUILanguage();
    SetThreadUILanguage(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  }
  void TearDown() override { SetThreadUILanguage(saved_); }

 private:
  LANGID saved_ = 0;
};

struct MessageCase {
  int code;
  // Windows' own wording first. Wine keeps shorter messages of its own ("File not found."); the suites run under
  // Wine, so its wording is accepted as the system's message too.
  std::vector<std::string> messages;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << "code " << c.code; }

class SystemErrorText : public EnglishMessages, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(SystemErrorText, IsTheMessageWithoutLineBreakThenTheCode) {
  const MessageCase& c = GetParam();
  const std::string text = os::error_text(c.code);
  const std::string suffix = " (os error " + std::to_string(c.code) + ")";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  const std::string message = text.substr(0, text.size() - suffix.size());
  EXPECT_NE(std::find(c.messages.begin(), c.messages.end(), message), c.messages.end()) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SystemErrorText,
    ::testing::Values(MessageCase{2, {"The system cannot find the file specified.", "File not found."}},
                      MessageCase{3, {"The system cannot find the path specified.", "Path not found."}},
                      MessageCase{5, {"Access is denied.", "Access denied."}},
                      MessageCase{183, {"Cannot create a file when that file already exists.", "File already exists."}}));

TEST_F(EnglishMessages, CodeOfTheLastFailedCallIsTheThreadsLastError) {
  ASSERT_FALSE(DeleteFileW(L"C:\\velmora-no-such-folder\\no-such-file"));
  const int code = os::last_error();
  EXPECT_EQ(code, ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(os::is_not_found(code));
}

TEST_F(EnglishMessages, CodeWithoutSystemMessageStillNamesTheCode) {
  // Bit 29 marks application-defined codes, for which the system has no message.
  EXPECT_EQ(os::error_text(0x20000001), "Unknown error 536870913 (os error 536870913)");
}

TEST_F(EnglishMessages, CodeAboveIntMaxIsWrittenSigned) {
  // An HRESULT handed over as a Win32 code; only the number's form matters here, whatever the system's words.
  const int code = static_cast<int>(0x80070005u);
  const std::string text = os::error_text(code);
  const std::string suffix = " (os error -2147024891)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
}

struct NotFoundCase {
  int code;
  bool not_found;
};

void PrintTo(const NotFoundCase& c, std::ostream* out) { *out << "code " << c.code; }

class NotFoundClass : public ::testing::TestWithParam<NotFoundCase> {};

TEST_P(NotFoundClass, HoldsExactlyTheMissingFileAndPathCodes) {
  EXPECT_EQ(os::is_not_found(GetParam().code), GetParam().not_found) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Codes, NotFoundClass,
                         ::testing::Values(NotFoundCase{ERROR_FILE_NOT_FOUND, true},
                                           NotFoundCase{ERROR_PATH_NOT_FOUND, true},
                                           NotFoundCase{ERROR_INVALID_DRIVE, true}, NotFoundCase{ERROR_BAD_NETPATH, true},
                                           NotFoundCase{ERROR_BAD_NET_NAME, true}, NotFoundCase{0, false},
                                           NotFoundCase{ERROR_ACCESS_DENIED, false},
                                           NotFoundCase{ERROR_SHARING_VIOLATION, false},
                                           NotFoundCase{ERROR_FILE_EXISTS, false},
                                           NotFoundCase{ERROR_ALREADY_EXISTS, false},
                                           NotFoundCase{ERROR_DIRECTORY, false},
                                           NotFoundCase{ERROR_INVALID_NAME, false}));

}  // namespace
