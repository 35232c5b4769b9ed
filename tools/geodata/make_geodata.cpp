// Writes the sidecar's geo data, geoip.dat and geosite.dat, from the curated source list. Both files are protobuf
// messages (GeoIPList and GeoSiteList of the proxy's router); their few fields are encoded here by hand.
//   make_geodata SOURCES OUTPUT_DIR
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes base-128 groups, low seven bits first, with the top bit set on every byte but the last;
// 300 (0x12C) becomes 0xAC then 0x02.
void varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// A length-delimited field (wire type 2).
void bytes_field(std::string& out, int number, const std::string& bytes) {
  // The key is the field number shifted left three bits, or-ed with the wire type: field 1 gives
  // 0x0A and field 2 gives 0x12.
  varint(out, static_cast<std::uint64_t>(number) << 3 | 2);
  varint(out, bytes.size());
  out += bytes;
}

// A varint field (wire type 0); proto3 leaves zero values out.
void number_field(std::string& out, int number, std::uint64_t value) {
  // A /0 prefix or the keyword type 0 therefore writes no field at all, and the reader takes the
  // default zero.
  if (value == 0) return;
  varint(out, static_cast<std::uint64_t>(number) << 3);
  varint(out, value);
}

// Thrown by the parsers and by write; main catches it and prints its text after the source path
// and, while reading, the line number.
struct Failure {
  std::string text;
};

// CIDR { bytes ip = 1; uint32 prefix = 2; }
std::string cidr(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) throw Failure{"no prefix length in " + text};
  const std::string address = text.substr(0, slash);
  const std::string prefix_text = text.substr(slash + 1);
  // Sixteen bytes fit either family; only the first ip_size bytes go into the message.
  unsigned char ip[16];
  size_t ip_size = 4;
  int max_prefix = 32;
  if (inet_pton(AF_INET, address.c_str(), ip) != 1) {
    if (inet_pton(AF_INET6, address.c_str(), ip) != 1) throw Failure{"not an address: " + address};
    ip_size = 16;
    max_prefix = 128;
  }
  if (prefix_text.empty() || prefix_text.size() > 3 ||
      !std::all_of(prefix_text.begin(), prefix_text.end(), [](unsigned char c) { return std::isdigit(c); }) ||
      std::stoi(prefix_text) > max_prefix) {
    throw Failure{"bad prefix length in " + text};
  }
  std::string message;
  bytes_field(message, 1, std::string(reinterpret_cast<const char*>(ip), ip_size));
  number_field(message, 2, static_cast<std::uint64_t>(std::stoi(prefix_text)));
  return message;
}

// Domain { Type type = 1; string value = 2; } with Plain (keyword) 0, Regex 1, Domain 2, Full 3.
std::string domain(const std::string& text) {
  static const std::map<std::string, int> types = {{"keyword", 0}, {"regexp", 1}, {"domain", 2}, {"full", 3}};
  // The first colon splits the text, so "regexp:a:b" gives the value "a:b"; a missing value, as in
  // "full:", is rejected.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 == text.size()) throw Failure{"not TYPE:VALUE: " + text};
  const auto type = types.find(text.substr(0, colon));
  if (type == types.end()) throw Failure{"unknown domain type in " + text};
  std::string message;
  number_field(message, 1, static_cast<std::uint64_t>(type->second));
  bytes_field(message, 2, text.substr(colon + 1));
  return message;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// GeoIPList / GeoSiteList { repeated entry = 1 } of { string country_code = 1; repeated item = 2; }.
std::string entry_list(const std::map<std::string, std::vector<std::string>>& lists) {
  std::string out;
  // std::map visits the list names in sorted order, so entries are ordered by name while the items
  // in each keep their source order.
  for (const auto& [code, items] : lists) {
    std::string entry;
    bytes_field(entry, 1, upper(code));
    for (const std::string& item : items) bytes_field(entry, 2, item);
    // The entry is built in full first, because its length has to be written before it.
    bytes_field(out, 1, entry);
  }
  return out;
}

void write(const std::string& path, const std::string& bytes) {
  // Truncation replaces any existing file; errors are checked after close, since close flushes the
  // bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) throw Failure{"cannot write " + path};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_geodata SOURCES OUTPUT_DIR\n";
    return 2;
  }
  std::ifstream sources(argv[1]);
  if (!sources) {
    std::cerr << "make_geodata: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::map<std::string, std::vector<std::string>> geoip;
  std::map<std::string, std::vector<std::string>> geosite;
  int line_number = 0;
  try {
    for (std::string line; std::getline(sources, line);) {
      ++line_number;
      std::istringstream words(line);
      std::string kind, list, value, extra;
      // Blank lines and lines whose first word starts with "#" are skipped, so an indented "  #
      // note" is skipped too.
      if (!(words >> kind) || kind.starts_with("#")) continue;
      // Exactly three words are allowed; a fourth one is an error.
      if (!(words >> list >> value) || (words >> extra)) throw Failure{"expected KIND LIST VALUE"};
      if (kind == "geoip") {
        geoip[list].push_back(cidr(value));
      } else if (kind == "geosite") {
        geosite[list].push_back(domain(value));
      } else {
        throw Failure{"unknown kind " + kind};
      }
    }
    // Reset so that write failures are reported without a line number.
    line_number = 0;
    const std::string folder = argv[2];
    // geoip.dat is written first, so a failure on geosite.dat leaves the new geoip.dat in place.
    write(folder + "/geoip.dat", entry_list(geoip));
    write(folder + "/geosite.dat", entry_list(geosite));
  } catch (const Failure& failure) {
    std::cerr << "make_geodata: " << argv[1];
    // For example "sources.txt:12: unknown kind foo".
    if (line_number > 0) std::cerr << ":" << line_number;
    std::cerr << ": " << failure.text << "\n";
    return 1;
  }
  return 0;
}
