/*
 * Tests the embedded front-end assets. They are stored as a table of Brotli-compressed files keyed
 * by request path, with helpers that turn a raw request path into a key. serve chooses the file
 * and content type for a path, with fallbacks to pages. Tables here are built with the brotli
 * helper, so every lookup goes through real decompression. A failed lookup returns nullopt, serve
 * reports a missing file as an error that names the key, and the last test checks the table
 * generated from the fixture build output.
 */
#include "assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "build_info.hpp"

namespace {

// The buffer starts at the library's worst-case bound plus a margin. BrotliEncoderCompress lowers
// size to the number of bytes it wrote, and the string is cut to that length.
std::string brotli(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The second constructor argument holds the script digests and stays empty here.
assets::AssetTable table_of(std::initializer_list<std::pair<std::string, std::string>> files) {
  assets::CompressedAssets compressed;
  for (const auto& [key, bytes] : files) compressed.emplace(key, brotli(bytes));
  return assets::AssetTable(std::move(compressed), {});
}

const std::string page = "<!doctype html><div id=\"root\"></div>";
const std::string style = std::string(5000, 'a') + "\n.b{color:red}";

// Keys must match byte for byte: no slash is added, case is not folded and no trailing slash is
// dropped. The binary file holds all 256 byte values including NUL, and an empty file comes back
// as "" rather than missing.
TEST(AssetTable, LookUpDecompressesExactKeysOnly) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  const auto table = table_of({{"/index.html", page}, {"/assets/index-DdGgW2Ec.css", style},
                               {"/assets/bin.png", binary}, {"/empty.txt", ""}});
  EXPECT_EQ(table.get("/index.html"), page);
  EXPECT_EQ(table.get("/assets/index-DdGgW2Ec.css"), style);
  EXPECT_EQ(table.get("/assets/bin.png"), binary);
  EXPECT_EQ(table.get("/empty.txt"), "");
  EXPECT_EQ(table.get("index.html"), std::nullopt);
  EXPECT_EQ(table.get("/INDEX.html"), std::nullopt);
  EXPECT_EQ(table.get("/index.html/"), std::nullopt);
  EXPECT_EQ(table.keys(),
            (std::vector<std::string>{"/assets/bin.png", "/assets/index-DdGgW2Ec.css", "/empty.txt", "/index.html"}));
}

// Three kinds of bad stored bytes are tried: a stream cut in half, bytes that are not Brotli at
// all, and a whole stream followed by junk. Each reads as missing, never as partial data.
TEST(AssetTable, StoredBytesThatAreNotBrotliCountAsMissing) {
  std::string truncated = brotli(style);
  truncated.resize(truncated.size() / 2);
  assets::CompressedAssets compressed{{"/cut.css", truncated},
                                      {"/garbage.css", "not brotli at all"},
                                      {"/trailing.css", brotli("x") + "junk"}};
  const assets::AssetTable table(std::move(compressed), {"'sha256-x'"});
  EXPECT_EQ(table.get("/cut.css"), std::nullopt);
  EXPECT_EQ(table.get("/garbage.css"), std::nullopt);
  EXPECT_EQ(table.get("/trailing.css"), std::nullopt);
  EXPECT_EQ(table.script_digests(), std::vector<std::string>{"'sha256-x'"});
}

// An escape with too few digits or non-hex digits stays as written, hex case does not matter, and
// %2F becomes a real slash. Bytes that are not valid UTF-8 become the three-byte replacement
// character. A cut-off but otherwise valid sequence counts as one, and each byte that cannot
// continue a sequence counts on its own, so the overlong pair gives two.
TEST(AssetPaths, PercentDecodingReplacesInvalidUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/a%20b", "/a b"},
           {"/%E6%BE%84", "/\xE6\xBE\x84"},
           {"/%e6%be%84", "/\xE6\xBE\x84"},
           {"/100%", "/100%"},
           {"/%zz%4", "/%zz%4"},
           {"/%2F", "//"},
           {"/%FF", "/\xEF\xBF\xBD"},
           {"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"/%E6%BE", "/\xEF\xBF\xBD"},
           {"/%E6%BEx", "/\xEF\xBF\xBDx"},
           {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"/%F0%9F%98%80", "/\xF0\x9F\x98\x80"},
           {"/%F4%90%80%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(assets::percent_decode_lossy(c.in), c.out) << c.in;
  }
}

// A leading slash is added when missing, and "" or "/" means the page document. One raw trailing
// slash is dropped before decoding: "/a%2Fb/" loses its slash and then becomes "/a/b", while
// "/%2F" has no raw trailing slash and becomes "//".
TEST(AssetPaths, KeyForRequestPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : std::initializer_list<Case>{{"/", "/index.html"},
                                                   {"", "/index.html"},
                                                   {"/index.html", "/index.html"},
                                                   {"/assets/", "/assets"},
                                                   {"/assets//", "/assets/"},
                                                   {"assets/x.js", "/assets/x.js"},
                                                   {"/a%2Fb/", "/a/b"},
                                                   {"/%2F", "//"}}) {
    EXPECT_EQ(assets::key_for_path(c.in), c.out) << c.in;
  }
}

// A missing page path is tried with ".html" appended or as a folder's "/index.html", and otherwise
// gets the page document. The content type follows the served key's extension, with
// application/octet-stream for unknown ones. Paths with no extension, with a leading dot, ending
// in ".html" or with a dot only in an earlier segment fall back to the page.
TEST(AssetServing, FallbacksAndContentTypes) {
  const auto table = table_of({{"/index.html", page},
                               {"/assets/index-DdGgW2Ec.css", style},
                               {"/assets/index-B5.js", "export{}"},
                               {"/assets/logo.svg", "<svg/>"},
                               {"/assets/g.png", "PNG"},
                               {"/about.html", "about"},
                               {"/guide/index.html", "guide"},
                               {"/data.bin", "bin"}});
  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"/", "/index.html", "text/html"},
           {"/index.html", "/index.html", "text/html"},
           {"/assets/", "/index.html", "text/html"},
           {"/assets/index-DdGgW2Ec.css", "/assets/index-DdGgW2Ec.css", "text/css"},
           {"/assets/index-B5.js", "/assets/index-B5.js", "text/javascript"},
           {"/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
           {"/assets/g.png", "/assets/g.png", "image/png"},
           {"/data.bin", "/data.bin", "application/octet-stream"},
           {"/about", "/about.html", "text/html"},
           {"/guide", "/guide/index.html", "text/html"},
           {"/guide/", "/guide/index.html", "text/html"},
           {"/missing", "/index.html", "text/html"},
           {"/missing.html", "/index.html", "text/html"},
           {"/.well-known", "/index.html", "text/html"},
           {"/v1.2/plans", "/index.html", "text/html"},
           {"/assets/../index.html", "/index.html", "text/html"},
       }) {
    const auto served = assets::serve(table, c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_EQ(served.value().key, c.key) << c.path;
    EXPECT_EQ(served.value().content_type, c.type) << c.path;
    // The served bytes must equal a direct lookup of the reported key.
    EXPECT_EQ(served.value().bytes, table.get(c.key)) << c.path;
  }
}

// The browser asks for "/favicon.ico" by itself, and a stale page for scripts of an older build: a missing file
// is answered as missing, never with the page document under its name.
TEST(AssetServing, AMissingFileOtherThanAPageIsNotAnsweredWithThePageDocument) {
  const auto table = table_of({{"/index.html", page}, {"/assets/index-B5.js", "export{}"}, {"/v2.x/index.html", "v2"}});
  for (const char* path : {"/favicon.ico", "/assets/index-OLD.js", "/assets/missing.png", "/assets/index-DdGgW2Ec.css",
                           "/robots.txt", "/favicon.ico/"}) {
    // Each path names a file with an extension, even with the trailing slash, so serve fails and
    // the error contains the key built from that path.
    const auto served = assets::serve(table, path);
    ASSERT_FALSE(served.ok()) << path << " served " << served.value().key;
    EXPECT_NE(served.error().find(assets::key_for_path(path)), std::string::npos) << served.error();
  }
  // A folder name containing a dot is still found through its index.
  const auto folder = assets::serve(table, "/v2.x");
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(folder.value().key, "/v2.x/index.html");
}

// There is no fallback beyond the page document: when that key is absent the request fails, while
// an existing asset is still served.
TEST(AssetServing, FailsWhenEvenThePageDocumentIsMissing) {
  const auto table = table_of({{"/assets/a.css", style}});
  EXPECT_TRUE(assets::serve(table, "/assets/a.css").ok());
  const auto served = assets::serve(table, "/nothing");
  ASSERT_FALSE(served.ok());
  EXPECT_NE(served.error().find("/nothing"), std::string::npos);
}

// The fixture front-end under tests/shell/fixtures/dist is embedded into this test binary by the real tool.
TEST(EmbeddedAssets, ToolEmbedsEveryFileByteForByteWithTheScriptDigest) {
  // Every embedded key is compared with the file at the same relative path in the fixture folder
  // of the source tree.
  const std::filesystem::path dist = std::filesystem::path(build_info::source_native_dir) / "tests/shell/fixtures/dist";
  const auto& table = assets::embedded_table();
  EXPECT_EQ(table.keys(), (std::vector<std::string>{"/about.html", "/assets/dot.png", "/assets/index-T3st_01.js",
                                                    "/assets/index-Xy-9.css", "/assets/mode-global-f6.svg",
                                                    "/guide/index.html", "/index.html"}));
  for (const std::string& key : table.keys()) {
    std::ifstream in(dist.string() + key, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(table.get(key), bytes.str()) << key;
  }
  // openssl dgst -sha256 -binary assets/index-T3st_01.js | base64
  EXPECT_EQ(table.script_digests(), std::vector<std::string>{"'sha256-TMKG1QkYpVj71gSvdthZWdgvpxCcVCiknC7cdQGjSzc='"});
  // The length is one quote, 7 characters for "sha256-", 44 base64 characters for the 32 hash
  // bytes, and a closing quote: 53.
  EXPECT_EQ(table.script_digests()[0].size(), 53u);
}

}  // namespace
