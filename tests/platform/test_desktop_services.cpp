/*
 * Checks desktop helpers on real files: the autostart entry, the replacement of a file's content,
 * the decoding of an image to RGBA, and the clipboard texts for copied files. The tests share no
 * state, and those that touch the disk have a TempDir each. The ones that write or read an
 * autostart entry point XDG_CONFIG_HOME into that folder before they build XdgAutostart, which
 * keeps them out of the real session's settings. Failures come back as values with a readable
 * error().
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/desktop/clipboard.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/autostart.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::ScopedEnv;
using marlun::testing::TempDir;
using marlun::testing::write_file;

TEST(Autostart, EntryIsWrittenReadAndRemoved) {
  TempDir tmp;
  // Declared after the TempDir, so the variable is put back before the folder it names is removed.
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  XdgAutostart autostart("com.marlun.quarn", fs::path("/opt/marlun studio/bin/marlun-studio"));
  ASSERT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.set_enabled(true));
  const fs::path entry = tmp / "config" / "autostart" / "com.marlun.quarn.desktop";
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  // The line breaks on both sides pin the whole line: the blank in the path must stay inside the
  // quotes, or the desktop would take the rest as an argument.
  EXPECT_NE(text.find("\nExec=\"/opt/marlun studio/bin/marlun-studio\"\n"), std::string::npos);
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Removing an entry that is not there is no failure.
  EXPECT_TRUE(autostart.set_enabled(false));
}

// Folders the entry needs are made the user's alone, whatever the umask;
// the entry itself is for the desktop session to read.
TEST(Autostart, FoldersMadeForTheEntryArePrivate) {
  TempDir tmp;
  // With a umask of 0 nothing is stripped from a mode, so 0700 and 0644 can only come from the
  // modes the code sets itself.
  const marlun::testing::ScopedUmask open_umask(0);
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  XdgAutostart autostart("com.marlun.quarn", fs::path("/bin/x"));
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(marlun::testing::mode_of(tmp / "config"), 0700u);
  EXPECT_EQ(marlun::testing::mode_of(tmp / "config" / "autostart"), 0700u);
  EXPECT_EQ(marlun::testing::mode_of(tmp / "config" / "autostart" / "com.marlun.quarn.desktop"), 0644u);
}

TEST(Autostart, EntryHiddenByTheDesktopCountsAsOff) {
  TempDir tmp;
  ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  fs::create_directories(tmp / "autostart");
  // The entry is there and has an Exec line, so its existence alone must not count as on.
  write_file(tmp / "autostart" / "com.marlun.quarn.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
  XdgAutostart autostart("com.marlun.quarn", fs::path("/bin/x"));
  EXPECT_EQ(autostart.is_enabled(), false);
}

// A backslash goes through both rounds of escaping: one becomes two for the argument and four in
// the key file. A percent sign is doubled because Exec would otherwise read it as the start of a
// field code.
TEST(Autostart, ExecValueQuotesAndEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/marlun", R"("/usr/bin/marlun")"},
      {"/a b/c", R"("/a b/c")"},
      // A quote, a dollar and a back-quote are escaped for the argument, and
      // the escaping backslash doubles again as a key-file string.
      {"/x\"$`y", R"("/x\\"\\$\\`y")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/p", R"("/100%%/p")"},
  };
  for (const auto& [program, want] : cases) EXPECT_EQ(desktop_exec_value(program), want) << program;
}

TEST(AtomicFile, ReplacesTheWholeContent) {
  TempDir tmp;
  const fs::path f = tmp / "s.json";
  // Longer than the new text, so that writing over it in place without cutting the file would
  // leave a tail to be seen.
  write_file(f, "a much longer old content");
  ASSERT_TRUE(write_file_replacing(f, R"({"on":true})"));
  EXPECT_EQ(read_file(f), R"({"on":true})");
  auto bad = write_file_replacing(tmp / "missing-dir" / "s.json", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No such file or directory (os error 2)");
}

// A 2x1 binary PPM: red, then blue.
std::string tiny_ppm() {
  std::string s = "P6\n2 1\n255\n";
  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would end after the first byte.
  s += std::string("\xff\x00\x00\x00\x00\xff", 6);
  return s;
}

TEST(DecodeImage, GivesRgbaPixels) {
  TempDir tmp;
  write_file(tmp / "a.ppm", tiny_ppm());
  auto image = decode_image_file_rgba(tmp / "a.ppm", 1 << 20);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  // Each pixel grows from three bytes to four, with an opaque alpha of 255 added.
  const std::vector<std::uint8_t> want{255, 0, 0, 255, 0, 0, 255, 255};
  EXPECT_EQ(image->pixels, want);
}

TEST(DecodeImage, RefusesTextFilesMissingFilesAndImagesOverTheLimit) {
  TempDir tmp;
  // The name promises a JPEG and the content is text, so the extension must not be enough.
  write_file(tmp / "notes.jpg", "this is not a picture");
  EXPECT_FALSE(decode_image_file_rgba(tmp / "notes.jpg", 1 << 20));
  EXPECT_FALSE(decode_image_file_rgba(tmp / "gone.png", 1 << 20));
  write_file(tmp / "a.ppm", tiny_ppm());
  // 2 x 1 pixels need 8 bytes.
  EXPECT_TRUE(decode_image_file_rgba(tmp / "a.ppm", 8));
  // The limit counts decoded bytes and is inclusive: 2 x 1 x 4 = 8 passes above, 7 does not.
  auto refused = decode_image_file_rgba(tmp / "a.ppm", 7);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too large"), std::string::npos);
}

// A file manager reads these bytes back into paths: every byte outside the
// URI's unreserved set must come back as it was.
TEST(FileClipboard, OffersEachFileAsAnEscapedUriInBothForms) {
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    std::string uri_list;
    std::string gnome;
  };
  // The two forms end differently: in the URI list each line closes with CRLF, while in the GNOME
  // form a line break goes before each URI and none follows the last. No files therefore give an
  // empty text and a bare "copy". Slashes stay as they are; other reserved bytes are escaped one
  // by one, so "Đ", two bytes in UTF-8, becomes %C4%90.
  const std::vector<Case> cases = {
      {"none", {}, "", "copy"},
      {"plain", {"/photos/a.jpg"}, "file:///photos/a.jpg\r\n", "copy\nfile:///photos/a.jpg"},
      {"blanks, hash, percent and a question mark",
       {"/my photos/#1 100%?.jpg"},
       "file:///my%20photos/%231%20100%25%3F.jpg\r\n",
       "copy\nfile:///my%20photos/%231%20100%25%3F.jpg"},
      {"Vietnamese in UTF-8, in order",
       {"/ảnh/Đà Lạt.jpg", "/b.png"},
       "file:///%E1%BA%A3nh/%C4%90%C3%A0%20L%E1%BA%A1t.jpg\r\nfile:///b.png\r\n",
       "copy\nfile:///%E1%BA%A3nh/%C4%90%C3%A0%20L%E1%BA%A1t.jpg\nfile:///b.png"},
      {"a name that is not UTF-8, and a line break",
       {"/x/\xff\n.jpg"},
       "file:///x/%FF%0A.jpg\r\n",
       "copy\nfile:///x/%FF%0A.jpg"},
  };
  for (const auto& c : cases) {
    auto texts = file_clipboard_texts(c.files);
    ASSERT_TRUE(texts) << c.what << ": " << texts.error();
    EXPECT_EQ(texts->uri_list, c.uri_list) << c.what;
    EXPECT_EQ(texts->gnome_copied_files, c.gnome) << c.what;
  }
  // One relative path refuses the whole list, good entries included, and the error names the
  // culprit.
  auto relative = file_clipboard_texts({"/a.jpg", "photos/b.jpg"});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "not an absolute path: photos/b.jpg");
}

}  // namespace
}  // namespace marlun::platform
