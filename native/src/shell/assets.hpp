#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

// The page's files, kept in the executable Brotli-compressed, and the rule by which the shell serves them.
namespace assets {

// Key: the file's path inside the front-end folder as an absolute path with forward slashes ("/index.html").
// Value: the file's bytes compressed with Brotli, nothing else about the file.
using CompressedAssets = std::map<std::string, std::string, std::less<>>;

class AssetTable {
 public:
  // `script_digests`: "'sha256-<base64>'" of each script asset, for a content-security policy.
  AssetTable(CompressedAssets compressed, std::vector<std::string> script_digests);

  // The file's uncompressed bytes when the key matches a stored key byte for byte. Stored bytes that do not
  // decompress count as missing: the table is built by our own tool, so that can only be a broken build.
  std::optional<std::string> get(std::string_view key) const;
  // Every key, in byte order.
  std::vector<std::string> keys() const;
  const std::vector<std::string>& script_digests() const { return script_digests_; }

 private:
  CompressedAssets compressed_;
  std::vector<std::string> script_digests_;
};

// The table of the built front-end; defined by the source that `velmora_embed_assets` (cmake/embed_assets.cmake)
// generates into the executable.
const AssetTable& embedded_table();

// Bytes after %XX sequences are decoded ("%" without two hex digits stays as it is), with every invalid UTF-8
// sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The key asked for by a request path (the URL's path, without query or fragment): one trailing "/" removed,
// percent-decoded, "index.html" for an empty path, made absolute.
std::string key_for_path(std::string_view request_path);

// The content type for the key's extension; "application/octet-stream" for an unknown one.
std::string_view content_type_for(std::string_view key);

struct Served {
  std::string key;  // the key whose bytes are served; differs from the asked-for key after a fallback
  std::string bytes;
  std::string_view content_type;
};

// The asked-for key, else that key with ".html", else with "/index.html", else "/index.html" unless the key
// names a file other than a page; fails when none of them is in the table.
Result<Served> serve(const AssetTable& table, std::string_view request_path);

}  // namespace assets
