// The small helpers shared by several parts of the native code: blank text, trailing slashes, strict
// Base64 and whole writes to a descriptor.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/fd_io.h"
#include "core/text_util.h"

namespace {

TEST(SharedHelpers, BlankMeansOnlyUnicodeWhiteSpace) {
  const struct {
    std::string text;
    bool blank;
  } cases[] = {
      {"", true},
      {" \t\r\n", true},
      {"\xE3\x80\x80", true},   // U+3000 ideographic space
      {"\xC2\xA0", true},       // U+00A0 no-break space
      {"\xE2\x80\x8B", false},  // U+200B zero width space is not white space
      {" a ", false},
      {"\xFF", false},  // not UTF-8
      {"\xC2", false},  // cut-off sequence
  };
  for (const auto& c : cases) EXPECT_EQ(qz::is_blank(c.text), c.blank) << c.text;
}

TEST(SharedHelpers, TrailingSlashesAreAllRemoved) {
  EXPECT_EQ(qz::without_trailing_slashes("http://127.0.0.1:1/"), "http://127.0.0.1:1");
  EXPECT_EQ(qz::without_trailing_slashes("http://127.0.0.1:1///"), "http://127.0.0.1:1");
  EXPECT_EQ(qz::without_trailing_slashes("http://127.0.0.1:1/a"), "http://127.0.0.1:1/a");
  EXPECT_EQ(qz::without_trailing_slashes("//"), "");
}

TEST(SharedHelpers, StandardBase64IsDecodedStrictly) {
  const struct {
    std::string b64;
    std::string bytes;  // when accepted
    std::string error;  // empty when accepted
  } cases[] = {
      {"", "", ""},
      {"QUJD", "ABC", ""},
      {"QUJDRA==", "ABCD", ""},
      {"QUJDRA", "", "Invalid input length."},
      {"QUJ", "", "Invalid input length."},
      {"QR==", "", "Invalid padding or trailing bits."},
      {"QUJD RA==", "", "Invalid symbol 32, offset 4."},
      {"QUJD-_==", "", "Invalid symbol 45, offset 4."},
  };
  for (const auto& c : cases) {
    const auto decoded = qz::decode_standard_base64(c.b64);
    EXPECT_EQ(decoded.error(), c.error) << c.b64;
    EXPECT_EQ(decoded.ok(), c.error.empty()) << c.b64;
    const std::vector<unsigned char> out = decoded ? *decoded : std::vector<unsigned char>{};
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.b64;
  }
}

TEST(SharedHelpers, WriteAllDeliversEveryByteOrTheErrnosWording) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Far more than a pipe holds, so the writer must wait for the reader.
  const std::string sent(1 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_TRUE(qz::write_all(fds[1], sent.data(), sent.size()).ok());
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received.size(), sent.size());

  const qz::Result<void> closed = qz::write_all(fds[1], "a", 1);
  EXPECT_FALSE(closed.ok());
  EXPECT_EQ(closed.error(), qz::errno_text(EBADF));
  EXPECT_EQ(qz::errno_text(ENOENT), "No such file or directory");
}

}  // namespace
