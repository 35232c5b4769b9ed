#include "secret_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "crypto.hpp"

namespace velmora {
namespace {

constexpr std::size_t kMinimumKeyLength = 32;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Writes a fresh key to a private temporary file beside `path`, then links it into place: the key
// appears complete or not at all, and a key another process placed first wins.
void create_key(const std::string& path) {
    std::string temp = path + ".tmp-" + crypto::random_token(6);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create the secret key file", temp);
    std::string key = crypto::random_token() + "\n";
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        fail("cannot write the secret key file", temp);
    }
    int linked = ::link(temp.c_str(), path.c_str());
    int link_error = errno;
    ::unlink(temp.c_str());
    errno = link_error;
    if (linked != 0 && link_error != EEXIST) fail("cannot place the secret key file", path);
}

}  // namespace

std::string load_or_create_secret(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) fail("cannot read the secret key file", path);
        create_key(path);
        if (::stat(path.c_str(), &info) != 0) fail("cannot read the secret key file", path);
    }
    if (info.st_mode & (S_IRWXG | S_IRWXO)) {
        throw std::runtime_error("the secret key file " + path + " is open to group or others; chmod 600 it");
    }
    // Another user's file may be changed or read by that user, whatever its mode.
    if (info.st_uid != ::geteuid()) {
        throw std::runtime_error("the secret key file " + path + " is owned by another user (uid " +
                                 std::to_string(info.st_uid) + "); it must belong to the user the server runs as");
    }
    std::ifstream in(path);
    std::string key;
    if (!in || !std::getline(in, key)) throw std::runtime_error("cannot read the secret key file " + path);
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
    if (key.size() < kMinimumKeyLength) {
        throw std::runtime_error("the secret key file " + path + " holds fewer than 32 characters");
    }
    return key;
}

}  // namespace velmora
