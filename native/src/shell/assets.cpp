#include "assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <utility>

namespace assets {
namespace {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<uint8_t, 65536> buffer{};
  size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after a complete stream mean the value is not one Brotli stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Invalid sequences become U+FFFD, one for each maximal prefix of a well-formed sequence.
std::string utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    size_t valid = 0;  // continuation bytes that fit
    while (length != 0 && valid + 1 < length && i + valid + 1 < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + valid + 1]);
      const bool fits = valid == 0 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!fits) break;
      ++valid;
    }
    if (length != 0 && valid + 1 == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += replacement;
    }
    i += valid + 1;
  }
  return out;
}

// Whether the key's last segment has an extension other than ".html" (a leading dot is no extension): a request
// for a file such as a script, an image or an icon, not for a route of the page.
bool names_file_other_than_page(std::string_view key) {
  const std::string_view name = key.substr(key.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot) != ".html";
}

}  // namespace

AssetTable::AssetTable(CompressedAssets compressed, std::vector<std::string> script_digests)
    : compressed_(std::move(compressed)), script_digests_(std::move(script_digests)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const auto found = compressed_.find(key);
  if (found == compressed_.end()) return std::nullopt;
  return brotli_decompress(found->second);
}

std::vector<std::string> AssetTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(compressed_.size());
  for (const auto& entry : compressed_) keys.push_back(entry.first);
  return keys;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string key_for_path(std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> types = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  }};
  const size_t slash = key.rfind('/');
  const size_t dot = key.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view extension = key.substr(dot);
    for (const auto& [known, type] : types) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

Result<Served> serve(const AssetTable& table, std::string_view request_path) {
  const std::string key = key_for_path(request_path);
  // A missing script, image or icon ("/favicon.ico", which Chromium asks for by itself) is answered as missing:
  // the page document in its place would reach the engine as a broken file of that kind.
  const bool page_fallback = !names_file_other_than_page(key);
  std::vector<std::string> candidates{key, key + ".html", key + "/index.html"};
  if (page_fallback) candidates.emplace_back("/index.html");
  for (std::string& candidate : candidates) {
    if (std::optional<std::string> bytes = table.get(candidate)) {
      const std::string_view type = content_type_for(candidate);
      return Served{std::move(candidate), std::move(*bytes), type};
    }
  }
  return fail("页面资源缺失：" + key + (page_fallback ? "，且没有 /index.html" : ""));
}

}  // namespace assets
