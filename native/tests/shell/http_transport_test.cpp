#include "http_transport.hpp"

#include <gtest/gtest.h>

namespace {

using http::transport::HeaderList;
using http::transport::promised_length;

TEST(PromisedLength, CountsOnlyALengthThatTheHandedOnBytesMustReach) {
  struct Case {
    const char* name;
    const char* method;
    long status;
    HeaderList headers;
    std::optional<std::uint64_t> promised;
  };
  const Case cases[] = {
      {"a plain length", "GET", 200, {{"content-length", "204800"}}, 204800},
      {"an empty body", "POST", 201, {{"content-length", "0"}}, 0},
      {"no length: the body ends with the connection", "GET", 200, {{"content-type", "text/plain"}}, std::nullopt},
      {"chunked", "GET", 200, {{"transfer-encoding", "chunked"}, {"content-length", "10"}}, std::nullopt},
      {"compressed: the stack hands on more", "GET", 200, {{"content-encoding", "gzip"}, {"content-length", "10"}},
       std::nullopt},
      {"identity coding", "GET", 200, {{"content-encoding", "identity"}, {"content-length", "10"}}, 10},
      {"an answer to HEAD", "HEAD", 200, {{"content-length", "10"}}, std::nullopt},
      {"no content", "DELETE", 204, {{"content-length", "10"}}, std::nullopt},
      {"not modified", "GET", 304, {{"content-length", "10"}}, std::nullopt},
      {"a malformed length", "GET", 200, {{"content-length", "10 bytes"}}, std::nullopt},
      {"a negative length", "GET", 200, {{"content-length", "-1"}}, std::nullopt},
      {"repeated lengths that agree", "GET", 200, {{"content-length", "7"}, {"content-length", "7"}}, 7},
      {"repeated lengths that differ", "GET", 200, {{"content-length", "7"}, {"content-length", "8"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(promised_length(c.method, c.status, c.headers), c.promised);
  }
}

}  // namespace
