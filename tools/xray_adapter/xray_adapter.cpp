// The sidecar on Linux: takes Xray's command line ("run", "-c", FILE) and XRAY_LOCATION_ASSET, and runs Debian's
// v2ray 4.34 on the same configuration. The few options that v2ray does not know and refuses are rewritten into a
// copy of the configuration beside the original; then v2ray replaces this program, so the supervised process is the
// proxy itself and its error output is v2ray's own.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#ifndef VELMORA_V2RAY_PATH
#define VELMORA_V2RAY_PATH "/usr/bin/v2ray"
#endif

namespace {

using nlohmann::ordered_json;

constexpr const char* kRewrittenName = "v2ray-config.json";

void say(const std::string& text) {
  const std::string line = "xray adapter: " + text + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

// v2ray 4.34 refuses sniffing for "quic"; "http" and "tls" cover what the routing needs from sniffing.
bool drop_unknown_sniffers(ordered_json& config) {
  bool changed = false;
  if (!config.contains("inbounds") || !config["inbounds"].is_array()) return false;
  for (ordered_json& inbound : config["inbounds"]) {
    if (!inbound.is_object() || !inbound.contains("sniffing") || !inbound["sniffing"].is_object()) continue;
    ordered_json& sniffing = inbound["sniffing"];
    if (!sniffing.contains("destOverride") || !sniffing["destOverride"].is_array()) continue;
    ordered_json kept = ordered_json::array();
    for (const ordered_json& protocol : sniffing["destOverride"]) {
      if (protocol == "quic") {
        changed = true;
      } else {
        kept.push_back(protocol);
      }
    }
    sniffing["destOverride"] = kept;
  }
  return changed;
}

// The configuration v2ray is to run: a rewritten copy when something had to change, else the file itself. A text
// that is no JSON object goes to v2ray unchanged, which then reports it in its own words.
std::string config_for_v2ray(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path;
  std::stringstream text;
  text << in.rdbuf();
  ordered_json config = ordered_json::parse(text.str(), nullptr, false);
  if (config.is_discarded() || !config.is_object() || !drop_unknown_sniffers(config)) return path;
  const size_t slash = path.rfind('/');
  const std::string rewritten = (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + kRewrittenName;
  std::ofstream out(rewritten, std::ios::binary | std::ios::trunc);
  out << config.dump();
  out.close();
  if (!out) {
    say("cannot write " + rewritten + ": " + std::strerror(errno));
    std::exit(1);
  }
  return rewritten;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "run") != 0 || std::strcmp(argv[2], "-c") != 0) {
    say("usage: xray run -c CONFIG");
    return 2;
  }
  if (const char* assets = std::getenv("XRAY_LOCATION_ASSET")) ::setenv("V2RAY_LOCATION_ASSET", assets, 1);
  const std::string config = config_for_v2ray(argv[3]);
  char* const v2ray_argv[] = {const_cast<char*>("v2ray"), const_cast<char*>("-config"),
                              const_cast<char*>(config.c_str()), nullptr};
  ::execv(VELMORA_V2RAY_PATH, v2ray_argv);
  say(std::string("cannot start " VELMORA_V2RAY_PATH ": ") + std::strerror(errno));
  return 1;
}
