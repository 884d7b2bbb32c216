// The product's pictures, the compiled-in window icon and the Windows resources of the executable.
// The resource script is compiled with mingw-w64's windres and linked into a resource-only PE image,
// which wrestool (icoutils) then reads back the way Windows would.
#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "config/asset_table.h"
#include "config/window_icon.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Absolute root for the repository files used below, so the tests do not depend on the working
// directory.
const fs::path kSource = QZ_SOURCE_DIR;

// Runs a shell command made only of fixed paths of this build; gives its standard output, or nothing on failure.
std::optional<std::string> run(const std::string& command) {
  // The command goes through the shell, so quotes, && and redirections work. Only standard output
  // is read; a command that wants its error text included adds 2>&1.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  // The shell reports a missing tool as a non-zero status too, so that case also ends here. Output
  // already read is dropped.
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Single quotes keep spaces and other shell characters literal, for paths that contain no single
// quote themselves.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Reads low byte first: B0 04 gives 0x04B0. The casts matter because char may be signed, and B0
// would otherwise widen to a negative number. at() throws on a truncated input instead of reading
// past its end.
uint16_t u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b.at(at)) | static_cast<unsigned char>(b.at(at + 1)) << 8);
}
// The low half comes first: BD 04 EF FE gives 0xFEEF04BD.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }
// PNG stores numbers high byte first: 00 00 04 00 gives 1024.
uint32_t be32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(b.at(at + i));
  return v;
}

struct PngHeader {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
};

// The 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 for the length, 4 for the
// type, 13 of data and 4 of checksum. That keeps the reads at 16 to 25 in range. The checksum and
// the later chunks are not examined.
std::optional<PngHeader> png_header(const std::string& bytes) {
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  return PngHeader{be32(bytes, 16), be32(bytes, 20), static_cast<unsigned char>(bytes[24]),
                   static_cast<unsigned char>(bytes[25])};
}

// ---- packaged pictures ----------------------------------------------------------------------------

struct Picture {
  const char* key;   // path under the site root
  const char* file;  // where it lies in the repository
  uint32_t width, height;
};

// The sizes are those of the pixels, not of the names: pwa-icon-256.png is expected to be 1024 by
// 1024.
constexpr Picture kPictures[] = {
    {"/pwa-icon-256.png", "web/public/pwa-icon-256.png", 1024, 1024},
    {"/brand/voice-logo.png", "brand/voice-logo.png", 1024, 1024},
    {"/brand/persona-xiaosui.png", "brand/persona-xiaosui.png", 681, 647},
    {"/brand/persona-xiaocheng.png", "brand/persona-xiaocheng.png", 742, 848},
    {"/brand/corvane-mark.png", "brand/corvane-mark.png", 256, 256},
};

TEST(PackagedPictures, AreRgbaPngsOfTheirSizeAndPackedUnderTheirSitePath) {
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.key);
    const std::string file = qz::test::slurp(kSource / p.file);
    const auto header = png_header(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, p.width);
    EXPECT_EQ(header->height, p.height);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->colour_type, 6);  // truecolour with alpha
    const auto packed = qz::lookup_asset(p.key);
    ASSERT_TRUE(packed) << "missing from the asset table";
    // Compared inside EXPECT_TRUE so that a mismatch prints the message and not two whole
    // pictures.
    EXPECT_TRUE(*packed == file) << "packed bytes differ from the repository file";
  }
}

TEST(BundleIcons, HaveTheirSizes) {
  // "@2x" means double density, so the 128x128@2x file has to be 256 pixels wide.
  const struct {
    const char* file;
    uint32_t size;
  } icons[] = {{"config/icons/32x32.png", 32}, {"config/icons/128x128.png", 128}, {"config/icons/128x128@2x.png", 256}};
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.file);
    const auto header = png_header(qz::test::slurp(kSource / icon.file));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, icon.size);
    EXPECT_EQ(header->height, icon.size);
    EXPECT_EQ(header->colour_type, 6);
  }
  EXPECT_EQ(qz::test::slurp(kSource / "config/icons/icon.icns").substr(0, 4), "icns");
  // The icon is kept in two places, and both copies must stay byte for byte the same. Replacing
  // one means replacing the other.
  EXPECT_EQ(qz::test::slurp(kSource / "config/icons/icon.ico"),
            qz::test::slurp(kSource / "config/windows/learner-desk.ico"));
}

// ---- window icon ----------------------------------------------------------------------------------

TEST(WindowIcon, IsThePixelsOfTheBundleIconRowsTopToBottom) {
  const auto icon = qz::window_icon_rgba();
  // 32 rows of 32 pixels with 4 bytes each make 4096.
  ASSERT_EQ(icon.size(), 4096u);
  // ImageMagick's raw RGBA output runs row by row from the top, the layout the window expects.
  const auto decoded = run("convert " + quoted(kSource / "config/icons/32x32.png") + " -depth 8 rgba:- 2>/dev/null");
  ASSERT_TRUE(decoded) << "convert (imagemagick) is needed";
  ASSERT_EQ(decoded->size(), 4096u);
  // This form of std::equal has no end for the second range, so the size checks above must come
  // first.
  EXPECT_TRUE(std::equal(icon.begin(), icon.end(), decoded->begin(), [](unsigned char a, char b) {
    return a == static_cast<unsigned char>(b);
  })) << "compiled-in icon is stale";
  // The rounded corners are see-through and the middle is painted, so alpha really is the fourth byte.
  EXPECT_EQ(icon[3], 0);
  // Row 16, column 16 is pixel 16 * 32 + 16 = 528; its alpha byte is at 528 * 4 + 3 = 2115.
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
}

// ---- Windows resources ----------------------------------------------------------------------------

// One node of a version resource: key, value bytes, children (the VS_VERSIONINFO tree).
struct VersionNode {
  std::string key;
  uint16_t type = 0;
  // Raw bytes as stored; text is still UTF-16 with its terminator until utf16_to_utf8 converts it.
  std::string value;
  std::vector<VersionNode> children;
};

// Takes the bytes in pairs, low byte first, and ignores an odd last byte. Trailing zero units are
// removed, because the length of a text value can include its terminator and the comparisons below
// expect none.
std::string utf16_to_utf8(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<char16_t>(u16(bytes, i)));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  std::string out;
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(out);
  return out;
}

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
size_t align4(size_t at) { return (at + 3) & ~size_t{3}; }

// Reads three 16-bit fields, a zero-terminated key, the value and then the children, recursively.
// `at` is an offset into the whole block because padding is counted from the block's start. For
// the root, 6 header bytes and 32 key bytes reach 38, padding moves the value to 40, and its 52
// bytes end at 92.
VersionNode parse_version_node(const std::string& b, size_t at) {
  const size_t length = u16(b, at);
  const size_t value_length = u16(b, at + 2);
  VersionNode node;
  node.type = u16(b, at + 4);
  size_t p = at + 6;
  std::string key_bytes;
  // The key has no length field; its end is the first zero unit.
  while (u16(b, p) != 0) {
    key_bytes += b.substr(p, 2);
    p += 2;
  }
  node.key = utf16_to_utf8(key_bytes);
  p = align4(p + 2);
  const size_t value_bytes = node.type == 1 ? value_length * 2 : value_length;  // text values count UTF-16 units
  node.value = b.substr(p, value_bytes);
  p = align4(p + value_bytes);
  while (p < at + length) {
    node.children.push_back(parse_version_node(b, p));
    // A child's length leaves out the padding behind it, so the next child starts at the
    // rounded-up offset.
    p = align4(p + u16(b, p));
  }
  return node;
}

// Gives null when no child has the key, so callers assert before using it. The pointer refers into
// `node` and must not outlive it.
const VersionNode* child(const VersionNode& node, const std::string& key) {
  for (const auto& c : node.children)
    if (c.key == key) return &c;
  return nullptr;
}

// Builds the image once for the whole suite, and the tests then only read from it. The members are
// static because the suite set-up runs without a fixture object.
class WindowsResources : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One folder per test process: ctest runs the tests of this suite side by side.
    dir_ = fs::path(QZ_BINARY_DIR) / ("windows-resources-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const fs::path rc = kSource / "config/windows/learner-desk.rc";
    // No mingw C compiler here: the host's preprocessor does windres's preprocessing.
    const std::string windres =
        "x86_64-w64-mingw32-windres --preprocessor=cpp --preprocessor-arg=-DRC_INVOKED -c 65001";
    // The linker runs only if windres succeeded. What counts is that run() returned a value, so
    // empty output is still a success. The cd makes the script's folder the base for relative file
    // names.
    built_ = run("cd " + quoted(rc.parent_path()) + " && " + windres + " -O coff -i " + quoted(rc) + " -o " +
                 quoted(dir_ / "resources.o") + " 2>&1") &&
             run("x86_64-w64-mingw32-ld --subsystem windows --entry 0 -o " + quoted(dir_ / "resources.exe") + " " +
                 quoted(dir_ / "resources.o") + " 2>&1");
  }

  static void TearDownTestSuite() {
    // With an error code, remove_all reports failure without throwing, so a failed clean-up does
    // not disturb the results.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // --raw keeps the bytes as they are stored; the tests below read the resource structures
  // themselves, not a rebuilt .ico file.
  static std::optional<std::string> extract(int type, int name) {
    return run("wrestool -x --raw --type=" + std::to_string(type) + " --name=" + std::to_string(name) +
               " --language=1033 " + quoted(dir_ / "resources.exe"));
  }

  // Checked here and not in the suite set-up, so that every test reports a failed build before
  // touching the image.
  void SetUp() override { ASSERT_TRUE(built_) << "windres/ld (binutils-mingw-w64-x86-64) failed"; }

  static inline fs::path dir_;
  static inline bool built_ = false;
};

TEST_F(WindowsResources, HoldExactlyTheIconGroupVersionAndManifestInLanguage1033) {
  const auto listing = run("wrestool -l " + quoted(dir_ / "resources.exe"));
  ASSERT_TRUE(listing) << "wrestool (icoutils) is needed";
  std::map<std::string, int> kinds;
  size_t lines = 0;
  for (size_t at = 0; at < listing->size();) {
    const size_t end = listing->find('\n', at);
    // On a last line without a newline, `end` is npos and substr takes whatever is left; the next
    // statement then ends the loop.
    const std::string line = listing->substr(at, end - at);
    at = end == std::string::npos ? listing->size() : end + 1;
    if (line.empty()) continue;
    ++lines;
    EXPECT_NE(line.find("--language=1033 "), std::string::npos) << line;
    const std::string type_name = line.substr(0, line.find(" --language"));
    // Icon images are counted together whatever their numbers, while other kinds keep type and
    // name. The space after "--type=3" stops it from matching a longer number such as 30.
    ++kinds[type_name.rfind("--type=3 ", 0) == 0 ? "--type=3" : type_name];
  }
  const std::map<std::string, int> expected = {
      {"--type=3", 6}, {"--type=14 --name=32512", 1}, {"--type=16 --name=1", 1}, {"--type=24 --name=1", 1}};
  EXPECT_EQ(kinds, expected) << *listing;
  EXPECT_EQ(lines, 9u);
}

TEST_F(WindowsResources, IconGroupHoldsSixWholePngsInExplorerOrder) {
  const auto group = extract(14, 32512);
  ASSERT_TRUE(group);
  ASSERT_GE(group->size(), 6u);
  EXPECT_EQ(u16(*group, 0), 0);  // reserved
  EXPECT_EQ(u16(*group, 2), 1);  // icons, not cursors
  ASSERT_EQ(u16(*group, 4), 6);
  const uint32_t order[] = {32, 16, 24, 48, 64, 256};
  for (size_t i = 0; i < 6; ++i) {
    // A 6-byte header is followed by entries of 14 bytes each, so image 2 starts at 6 + 2 * 14 =
    // 34.
    const size_t entry = 6 + i * 14;
    SCOPED_TRACE("image " + std::to_string(i));
    const uint32_t listed_width = static_cast<unsigned char>(group->at(entry));
    EXPECT_EQ(listed_width == 0 ? 256u : listed_width, order[i]);  // 0 stands for 256
    EXPECT_EQ(u16(*group, entry + 6), 32);                         // bits per pixel
    // The entry's last two bytes name the separate icon resource that holds the picture. Its real
    // size must match the one the entry lists.
    const auto image = extract(3, u16(*group, entry + 12));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), u32(*group, entry + 8));
    const auto header = png_header(*image);
    ASSERT_TRUE(header) << "not stored as PNG";
    EXPECT_EQ(header->width, order[i]);
    EXPECT_EQ(header->height, order[i]);
    EXPECT_EQ(header->colour_type, 6);
  }
}

TEST_F(WindowsResources, VersionBlockNamesTheProductInUtf16) {
  const auto raw = extract(16, 1);
  ASSERT_TRUE(raw);
  ASSERT_GE(raw->size(), 92u);  // header, key and the fixed part at the least
  const VersionNode root = parse_version_node(*raw, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const std::string& fixed = root.value;
  EXPECT_EQ(u32(fixed, 0), 0xFEEF04BDu);
  // The major number sits in the high half and the minor in the low half: 32.8 becomes 0x00200008.
  const uint32_t version_ms = 32u << 16 | 8u;
  EXPECT_EQ(u32(fixed, 8), version_ms);   // file version 32.8
  EXPECT_EQ(u32(fixed, 12), 0u);          //              .0.0
  EXPECT_EQ(u32(fixed, 16), version_ms);  // product version
  EXPECT_EQ(u32(fixed, 20), 0u);
  EXPECT_EQ(u32(fixed, 28), 0u);           // no flags
  EXPECT_EQ(u32(fixed, 32), 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(u32(fixed, 36), 1u);           // VFT_APP

  const VersionNode* string_info = child(root, "StringFileInfo");
  ASSERT_TRUE(string_info);
  ASSERT_EQ(string_info->children.size(), 1u);
  const VersionNode& table = string_info->children[0];
  // The key spells the language 0000 and the code page 04b0 in hex, and has to agree with the
  // Translation value checked below.
  EXPECT_EQ(table.key, "000004b0");
  std::map<std::string, std::string> strings;
  for (const auto& s : table.children) strings[s.key] = utf16_to_utf8(s.value);
  const std::map<std::string, std::string> expected = {
      {"CompanyName", "corvane"},     {"FileDescription", "澄穗·学员端"}, {"FileVersion", "32.8.0"},
      {"ProductName", "澄穗·学员端"}, {"ProductVersion", "32.8.0"},
  };
  // Comparing whole maps also rejects a string that was added without being listed here.
  EXPECT_EQ(strings, expected);

  const VersionNode* var_info = child(root, "VarFileInfo");
  ASSERT_TRUE(var_info);
  const VersionNode* translation = child(*var_info, "Translation");
  ASSERT_TRUE(translation);
  // The explicit length is needed because the literal begins with a zero byte and would otherwise
  // give an empty string. The low byte comes first in each half.
  EXPECT_EQ(translation->value, std::string("\x00\x00\xb0\x04", 4));  // language 0x0000, code page 0x04B0
}

TEST_F(WindowsResources, ManifestAsksOnlyForCommonControlsSix) {
  const auto manifest = extract(24, 1);
  ASSERT_TRUE(manifest);
  // Plain text search, so the order of the attributes is free, but their spelling and double
  // quotes must match exactly.
  for (const char* attribute :
       {"name=\"Microsoft.Windows.Common-Controls\"", "type=\"win32\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "language=\"*\"", "publicKeyToken=\"6595b64144ccf1df\""}) {
    EXPECT_NE(manifest->find(attribute), std::string::npos) << attribute;
  }
  size_t dependencies = 0;
  for (size_t at = manifest->find("<dependentAssembly>"); at != std::string::npos;
       at = manifest->find("<dependentAssembly>", at + 1))
    ++dependencies;
  EXPECT_EQ(dependencies, 1u);
  // Neither word may occur anywhere in the manifest, not even in an XML comment. "dpiAware" also
  // matches the longer "dpiAwareness".
  EXPECT_EQ(manifest->find("requestedExecutionLevel"), std::string::npos);
  EXPECT_EQ(manifest->find("dpiAware"), std::string::npos);
}

}  // namespace
