#include "os/protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <variant>

#include "os/environment.hpp"
#include "os/error.hpp"
#include "os/files.hpp"

// Stands in for the Windows Data Protection API: authenticated encryption (secretbox) under a key that
// belongs to the user and lives outside the data folder, so a blob copied from another user or machine
// does not open. Blob: the nonce, then the sealed bytes with their authentication tag.
namespace os {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

std::filesystem::path key_path() { return user_config_dir() / "user-protection.key"; }

Result<Key> key_from(const std::filesystem::path& path, const std::string& bytes) {
  if (bytes.size() != crypto_secretbox_KEYBYTES) return fail("用户密钥文件已损坏：" + display_path(path));
  Key key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

Result<Key> read_key(const std::filesystem::path& path, bool create);

// Writes a fresh key under a temporary name and links it into place, so that two processes creating
// the key at once agree on one of them and nobody ever reads a half-written key.
Result<Key> create_key(const std::filesystem::path& path) {
  const std::filesystem::path dir = path.parent_path();
  if (auto error = os::create_directories(dir.parent_path())) return fail(error_text(*error));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_text(errno));

  Key key;
  crypto_secretbox_keygen(key.data());
  const std::filesystem::path temporary =
      dir / ("user-protection.key.new-" + std::to_string(::getpid()) + "-" + std::to_string(randombytes_random()));
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error_text(errno));
  int error = 0;
  ssize_t put = ::write(fd, key.data(), key.size());
  if (put < 0) {
    error = errno;
  } else if (static_cast<std::size_t>(put) != key.size()) {
    error = EIO;
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
  ::unlink(temporary.c_str());
  sodium_memzero(key.data(), key.size());
  if (error != 0) return fail(error_text(error));
  return read_key(path, false);
}

Result<Key> read_key(const std::filesystem::path& path, bool create) {
  auto bytes = read_file(path);
  if (auto* code = std::get_if<int>(&bytes)) {
    if (create && is_not_found(*code)) return create_key(path);
    return fail(error_text(*code));
  }
  return key_from(path, std::get<std::string>(bytes));
}

// The user's key; made on first use only when sealing, since nothing can be opened without it.
Result<Key> user_key(bool create) {
  if (sodium_init() < 0) return fail(error_text(EIO));
  return read_key(key_path(), create);
}

}  // namespace

Result<std::string> protect_for_user(std::string_view bytes) {
  auto key = user_key(true);
  if (!key) return fail(key.error());
  std::string blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + bytes.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size(), out, key.value().data());
  sodium_memzero(key.value().data(), key.value().size());
  return blob;
}

Result<std::string> unprotect_for_user(std::string_view blob) {
  auto key = user_key(false);
  if (!key) return fail(key.error());
  constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (blob.size() < overhead) return fail(error_text(EBADMSG));
  std::string bytes(blob.size() - overhead, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(bytes.data()), in + crypto_secretbox_NONCEBYTES,
                                          blob.size() - crypto_secretbox_NONCEBYTES, in, key.value().data());
  sodium_memzero(key.value().data(), key.value().size());
  if (opened != 0) return fail(error_text(EBADMSG));
  return bytes;
}

}  // namespace os
