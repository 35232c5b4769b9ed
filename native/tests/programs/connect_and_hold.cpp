// Connects the tunnel the way the application does, then waits to be killed while connected.
//   connect_and_hold RESOURCE_DIR SOURCE_DIR CONFIG_FILE
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "connection_manager.hpp"

namespace {

// An AppHandle that answers every resource lookup from the folder given as RESOURCE_DIR;
// resolve_resource joins the relative path without checking that it exists.
class ResourceFolder : public AppHandle {
 public:
  explicit ResourceFolder(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::optional<std::filesystem::path> resource_dir() const override { return dir_; }
  std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative) const override {
    return dir_ / relative;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: connect_and_hold RESOURCE_DIR SOURCE_DIR CONFIG_FILE\n";
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream config;
  config << in.rdbuf();
  // SOURCE_DIR is handed to the manager, and the config file's whole text goes to connect.
  ConnectionManager manager(argv[2]);
  Status connected = manager.connect(ResourceFolder(argv[1]), config.str());
  // Exits with 1 and the error text on a failed connect, and with 2 on wrong usage.
  if (!connected) {
    std::cerr << connected.error() << "\n";
    return 1;
  }
  // pause returns after any handled signal, so the loop keeps the connected process alive until a
  // signal ends it.
  for (;;) ::pause();
}
