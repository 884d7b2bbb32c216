/*
 * Encrypts a login token for storage and decrypts it again, under a key that depends on both a
 * random per-user key file and this machine's id. seal creates the key file when needed, while
 * unseal only reads it, so text sealed under a lost key file stays unreadable. Both get the
 * working key from derive_key, and the stored form is the marker followed by base64 of nonce,
 * ciphertext and tag. seal reports why it failed; unseal answers a failure with an empty string.
 */
#include "platform/token_sealer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "core/base64.h"
#include "core/fd_io.h"
#include "core/text_util.h"
#include "platform/user_folders.h"

namespace qz {

namespace fs = std::filesystem;

namespace {

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// Binds the derived key to this use, so the key file could never decrypt anything else by accident.
constexpr std::string_view kDerivationContext = "corvane learner-desk bearer token v1\n";

// Zeroes its key on each way out of the scope, early returns included. sodium_memzero is used
// because a plain memset before the end of a lifetime may be optimised away.
struct Wiped {
  Key key{};
  ~Wiped() { sodium_memzero(key.data(), key.size()); }
};

// Reads a key file of exactly the key length; none when it is missing or of another length.
std::optional<Key> read_key_file(const fs::path& file, int* err) {
  // O_NOFOLLOW makes the open fail with ELOOP when the file itself is a symbolic link, and the
  // caller then reports an error instead of making a new key.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return std::nullopt;
  }
  Key key{};
  unsigned char extra = 0;
  ssize_t n = ::read(fd, key.data(), key.size());
  // Asks for one byte beyond a full key, so a 33-byte file is turned down just like a 31-byte one.
  ssize_t more = n == static_cast<ssize_t>(key.size()) ? ::read(fd, &extra, 1) : 0;
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size()) || more != 0) {
    sodium_memzero(key.data(), key.size());
    *err = 0;
    return std::nullopt;
  }
  return key;
}

// Creates the key file when it is missing (or damaged) without ever exposing a half-written key:
// the key is written to a private temporary file and then linked into place.
Result<Key> load_or_create_key(const fs::path& file) {
  int err = 0;
  if (auto key = read_key_file(file, &err)) return *key;
  // Only a missing file (ENOENT) or one that opened without yielding a key (err is 0) leads to a
  // new key. After another error, such as EACCES, a good key may still be there, and replacing it
  // would make the tokens sealed under it unreadable.
  if (err != 0 && err != ENOENT) return fail("无法读取令牌密钥: " + errno_text(err));

  const fs::path folder = file.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("无法创建令牌密钥目录: " + ec.message());
  if (::chmod(folder.c_str(), 0700) != 0) return fail("无法设置令牌密钥目录权限: " + errno_text(errno));

  // The temporary file sits in the key's own folder because link and rename work only within one
  // file system.
  std::string tmpl = (folder / ".key-XXXXXX").string();
  int fd = ::mkstemp(tmpl.data());  // created with mode 0600
  if (fd < 0) return fail("无法创建令牌密钥: " + errno_text(errno));
  Key key{};
  randombytes_buf(key.data(), key.size());
  Result<void> written = write_all(fd, key.data(), key.size());
  // The key's bytes are flushed before the file gets its final name, so a crash should not leave
  // that name on an incomplete key.
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  ::close(fd);
  if (!written) {
    ::unlink(tmpl.c_str());
    sodium_memzero(key.data(), key.size());
    return fail("无法写入令牌密钥: " + written.error());
  }
  // link() refuses to replace: when another thread or process created the key first, theirs wins.
  int rc = ::link(tmpl.c_str(), file.c_str());
  // Kept at once, because the calls below may overwrite errno before the message is built.
  int link_err = errno;
  if (rc != 0 && link_err == EEXIST) {
    if (auto existing = read_key_file(file, &err)) {
      ::unlink(tmpl.c_str());
      sodium_memzero(key.data(), key.size());
      return *existing;
    }
    // The file in place is not a key (wrong length): nothing sealed under it can be read anyway.
    rc = ::rename(tmpl.c_str(), file.c_str());
    link_err = errno;
  }
  ::unlink(tmpl.c_str());
  if (rc != 0) {
    sodium_memzero(key.data(), key.size());
    return fail("无法保存令牌密钥: " + errno_text(link_err));
  }
  return key;
}

// Takes the first line only and drops trailing blanks and a carriage return, so those do not
// change the derived key. An unreadable file or a blank first line gives none.
std::optional<std::string> read_machine_id(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string id;
  std::getline(in, id);
  while (!id.empty() && (id.back() == '\r' || id.back() == ' ' || id.back() == '\t')) id.pop_back();
  if (id.empty()) return std::nullopt;
  return id;
}

// The sealing key: the per-user random key, bound to this machine by hashing its identity under it.
void derive_key(const Key& file_key, const std::string& machine_id, Key& out) {
  std::string message(kDerivationContext);
  message += machine_id;
  // A keyed BLAKE2b hash: the file key is the hash key, the context and machine id are the
  // message. The same inputs give the same key again, and a change in any of them makes earlier
  // sealed tokens fail to open.
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                     file_key.data(), file_key.size());
}

// A dry run of ICU's conversion with no output buffer: well-formed text ends in a buffer overflow
// status once its length is counted, while malformed bytes give a different error.
bool valid_utf8(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, s.data(), static_cast<int32_t>(s.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status);
}

}  // namespace

SodiumTokenSealer::SodiumTokenSealer(fs::path key_file, fs::path machine_id_file)
    : key_file_(std::move(key_file)), machine_id_file_(std::move(machine_id_file)) {}

Result<std::string> SodiumTokenSealer::seal(std::string_view clear) const {
  if (!sodium_ready()) return fail("无法加密登录令牌: 加密库初始化失败");
  if (key_file_.empty()) return fail("无法加密登录令牌: 无法确定用户主目录");
  auto machine = read_machine_id(machine_id_file_);
  if (!machine) return fail("无法加密登录令牌: 无法读取本机标识");
  Result<Key> loaded = load_or_create_key(key_file_);
  if (!loaded) return fail(loaded.error());
  Wiped file_key, key;
  file_key.key = *loaded;
  sodium_memzero(loaded->data(), loaded->size());
  derive_key(file_key.key, *machine, key.key);

  // Laid out as a 24-byte nonce, the ciphertext, then a 16-byte tag: a 100-byte token takes 140
  // bytes. The nonce is random for each call, so sealing one token twice gives different text.
  std::vector<unsigned char> box(kNonce + clear.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  randombytes_buf(box.data(), kNonce);
  unsigned long long box_len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(box.data() + kNonce, &box_len,
                                             reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                                             reinterpret_cast<const unsigned char*>(kSodiumSealedMarker.data()),
                                             kSodiumSealedMarker.size(), nullptr, box.data(), key.key.data());
  box.resize(kNonce + box_len);

  std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, which must not reach the stored text: 140 bytes
  // give 189, cut here to 188.
  b64.resize(std::strlen(b64.c_str()));
  return std::string(kSodiumSealedMarker) + b64;
}

std::string SodiumTokenSealer::unseal(std::string_view stored) const {
  if (!sodium_ready() || key_file_.empty()) return {};
  if (stored.substr(0, kSodiumSealedMarker.size()) != kSodiumSealedMarker) return {};
  const std::string_view b64 = stored.substr(kSodiumSealedMarker.size());
  Result<std::vector<unsigned char>> decoded = decode_standard_base64(b64);
  if (!decoded) return {};
  const std::vector<unsigned char>& box = *decoded;
  const std::size_t box_len = box.size();
  // Nonce and tag alone take 40 bytes. Without this check the subtraction that sizes the clear
  // text below would wrap around for shorter input.
  if (box_len < kNonce + crypto_aead_xchacha20poly1305_ietf_ABYTES) return {};

  auto machine = read_machine_id(machine_id_file_);
  if (!machine) return {};
  int err = 0;
  auto file_key = read_key_file(key_file_, &err);
  if (!file_key) return {};
  Wiped fk, key;
  fk.key = *file_key;
  sodium_memzero(file_key->data(), file_key->size());
  derive_key(fk.key, *machine, key.key);

  std::string clear(box_len - kNonce - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  unsigned long long clear_len = 0;
  // The marker is authenticated along with the ciphertext, so it must be the same bytes that seal
  // passed. A wrong key, another machine's id or an altered byte fails the tag check.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(clear.data()), &clear_len, nullptr,
                                                 box.data() + kNonce, box_len - kNonce,
                                                 reinterpret_cast<const unsigned char*>(kSodiumSealedMarker.data()),
                                                 kSodiumSealedMarker.size(), box.data(), key.key.data()) != 0)
    return {};
  clear.resize(clear_len);
  if (!valid_utf8(clear)) return {};
  return clear;
}

// The key's place follows the account's home from the user database, so a changed HOME does not
// lead to a different key. Without a home the path stays empty, and the sealer then refuses to
// seal or unseal.
std::shared_ptr<const TokenSealer> system_token_sealer() {
  fs::path key_file;
  if (auto home = account_home_dir()) key_file = *home / ".config" / "com.corvane.student" / "token-seal.key";
  std::error_code ec;
  fs::path machine_id = "/etc/machine-id";
  if (!fs::exists(machine_id, ec)) machine_id = "/var/lib/dbus/machine-id";
  return std::make_shared<SodiumTokenSealer>(std::move(key_file), std::move(machine_id));
}

}  // namespace qz
