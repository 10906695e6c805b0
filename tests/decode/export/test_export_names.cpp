// Output names of exports and the exclusive, never-overwriting writer.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "decode/export/export_names.hpp"
#include "platform/os/temp_files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Only the format and the optional name are set; the remaining options keep their defaults.
// Leaving the name out means the export is named after its source, which is a different case from
// passing an empty string.
records::ExportOptions options_of(ExportFormat format, std::optional<std::string> file_name = std::nullopt) {
  records::ExportOptions o;
  o.format = format;
  o.file_name = std::move(file_name);
  return o;
}

using marlun::testing::names_in;

TEST(RenamePattern, Tokens) {
  struct Case {
    std::string pattern, stem;
    std::uint32_t counter;
    std::string expected;
  };
  // The run of N after the percent sign sets the least number of digits: 9 under %NNN gives 009,
  // while 12345 under %NN keeps all its digits. Padding stops at twelve digits, however long the
  // run. Tokens are case-sensitive, so $o, %n and a lone $ or % stay as plain text. The counter
  // 4294967295 is the largest 32-bit value and must print without wrapping.
  const std::vector<Case> cases{
      {"Trip %NNN $O", "IMG_0042", 9, "Trip 009 IMG_0042"},
      {"%N", "x", 12, "12"},
      {"%NNNNNNNNNNNNNNN", "x", 7, "000000000007"},
      {"%NN", "x", 12345, "12345"},
      {"$o $X %n %", "x", 1, "$o $X %n %"},
      {"$", "x", 1, "$"},
      {"$O$O", "ab", 1, "abab"},
      {"a%Nb%NNc", "s", 4294967295u, "a4294967295b4294967295c"},
      {"", "x", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_rename_pattern(c.pattern, c.stem, c.counter), c.expected) << c.pattern;
}

TEST(SanitizeStem, Cleaning) {
  struct Case {
    std::string in, expected;
  };
  // Path separators, the colon and control characters each become one underscore. The results fit
  // one pass in this order: trim spaces, drop leading dots, trim again. So ". x" gives "x", but "
  // . .x" gives ".x", because dots are not dropped a second time. The explicit length in the NUL
  // case is needed, since a string built from the bare literal would end at the NUL.
  const std::vector<Case> cases{
      {"a/b:c", "a_b_c"},
      {"back\\slash", "back_slash"},
      {"tab\there", "tab_here"},
      {std::string("nul\0in", 6), "nul_in"},
      {"del\x7f", "del_"},
      {"c1\xc2\x85x", "c1_x"},                       // U+0085 is a control character, not trimmed away
      {"  \xe3\x80\x80 spaced \xc2\xa0", "spaced"},  // ideographic and no-break spaces trim
      {"...hidden", "hidden"},
      {" . .x", ".x"},
      {". x", "x"},
      {"...", ""},
      {"   ", ""},
      {"*?<>|\"", "*?<>|\""},
      {"Ảnh đẹp", "Ảnh đẹp"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_export_stem(c.in), c.expected) << c.in;
}

TEST(SanitizeStem, CutAt200BytesOnACharacterBoundary) {
  EXPECT_EQ(sanitize_export_stem(std::string(300, 'a')), std::string(200, 'a'));
  // 199 ASCII bytes then a two-byte letter: the letter would end at byte 201.
  const std::string s = std::string(199, 'a') + "\xc3\xa9" + "zz";
  // The letter is dropped whole, and the "zz" after it must not move up to fill the free byte.
  EXPECT_EQ(sanitize_export_stem(s), std::string(199, 'a'));
  // Eighty letters of three bytes are 240 bytes. Only 66 whole letters fit in 200, which makes
  // 198; a cut at exactly 200 would leave two bytes of a broken letter.
  const std::string vn = [] {
    std::string t;
    for (int i = 0; i < 80; ++i) t += "\xe1\xba\xa2";  // "Ả", three bytes
    return t;
  }();
  const std::string cut = sanitize_export_stem(vn);
  EXPECT_EQ(cut.size(), 198u);
  EXPECT_EQ(cut, vn.substr(0, 198));
}

TEST(ExportName, FirstChoice) {
  struct Case {
    std::string source;
    ExportFormat format;
    std::optional<std::string> file_name;
    std::string expected;
  };
  // A requested name loses one trailing extension if that already means the chosen format, in any
  // case and in either spelling, and then gets the standard one: "Holiday.jpeg" becomes
  // "Holiday.jpg". A foreign extension stays, as in "photo.png.jpg", and "x.jpg.jpg" loses only
  // its last part before it is added back. A name that cleans to nothing falls back to the
  // source's stem, and then to "export". The original format keeps the source's extension as
  // spelled, so "renamed.jpg" turns into "renamed.JPG".
  const std::vector<Case> cases{
      {"/p/IMG_0042.CR3", ExportFormat::jpeg, "Trip 009 IMG_0042", "Trip 009 IMG_0042.jpg"},
      {"/p/a.png", ExportFormat::jpeg, "Holiday.JPG", "Holiday.jpg"},
      {"/p/a.png", ExportFormat::jpeg, "Holiday.jpeg", "Holiday.jpg"},
      {"/p/a.png", ExportFormat::tiff, "scan.tiff", "scan.tif"},
      {"/p/a.png", ExportFormat::tiff, "scan.TIF", "scan.tif"},
      {"/p/a.png", ExportFormat::jpeg, "photo.png", "photo.png.jpg"},
      {"/p/a.png", ExportFormat::jpeg, ".jpg", "jpg.jpg"},
      {"/p/src.png", ExportFormat::jpeg, "...", "src.jpg"},
      {"/p/src.png", ExportFormat::webp, "   ", "src.webp"},
      {"/p/src.png", ExportFormat::png, "", "src.png"},
      {"/p/archive.tar.gz", ExportFormat::original, std::nullopt, "archive.tar.gz"},
      {"/p/README", ExportFormat::original, std::nullopt, "README"},
      {"/p/IMG_1.JPG", ExportFormat::original, std::nullopt, "IMG_1.JPG"},
      {"/p/IMG_1.JPG", ExportFormat::original, "renamed.jpg", "renamed.JPG"},
      {"/p/.hidden", ExportFormat::original, std::nullopt, "hidden"},
      {"/p/.hidden", ExportFormat::png, std::nullopt, "hidden.png"},
      {"/p/...", ExportFormat::jpeg, std::nullopt, "export.jpg"},
      {"/p/a:b.png", ExportFormat::jpeg, std::nullopt, "a_b.jpg"},
      {"/p/x.jpg", ExportFormat::jpeg, "x.jpg.jpg", "x.jpg.jpg"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(export_file_name(c.source, options_of(c.format, c.file_name)), c.expected)
        << c.source << " " << c.file_name.value_or("(none)");
}

TEST(FreeName, Candidates) {
  // Number 1 stands for the plain name, so the first visible suffix is (2). With an empty
  // extension no dot is added.
  EXPECT_EQ(free_name_candidate("a", "jpg", 1), "a.jpg");
  EXPECT_EQ(free_name_candidate("a", "jpg", 2), "a (2).jpg");
  EXPECT_EQ(free_name_candidate("README", "", 9999), "README (9999)");
}

TEST(FreeName, TakesTheFirstFreeNumberAndNeverOverwrites) {
  TempDir dir;
  testing::write_file(dir / "a.jpg", "old a");
  testing::write_file(dir / "a (2).jpg", "old a2");
  const std::vector<std::uint8_t> data{1, 2, 3};
  // The source path need not exist when the data comes from a buffer.
  auto written = write_to_free_name(dir.path(), "a", "jpg", "/nowhere/a.png", data);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->filename(), "a (3).jpg");
  EXPECT_EQ(testing::read_file(dir / "a.jpg"), "old a");
  EXPECT_EQ(testing::read_file(dir / "a (2).jpg"), "old a2");
  EXPECT_EQ(testing::read_file(*written), std::string("\1\2\3"));
}

TEST(FreeName, NamesDifferingOnlyInCaseAreDifferentFiles) {
  TempDir dir;
  testing::write_file(dir / "IMG_1.JPG", "upper");
  auto written = write_to_free_name(dir.path(), "IMG_1", "jpg", "/nowhere/x", std::vector<std::uint8_t>{7});
  ASSERT_TRUE(written);
  // This holds on a case-sensitive file system. Where case is ignored, "IMG_1.jpg" would count as
  // taken and the number would move on.
  EXPECT_EQ(written->filename(), "IMG_1.jpg");
  EXPECT_EQ(testing::read_file(dir / "IMG_1.JPG"), "upper");
}

TEST(FreeName, SkipsTheSourceItselfAndLinksAndFolders) {
  TempDir dir;
  testing::write_file(dir / "photo.jpg", "source bytes");
  // A folder blocks its name just as a file does, so candidate 2 is passed over.
  fs::create_directory(dir / "photo (2).jpg");
  fs::create_symlink(dir / "gone", dir / "photo (3).jpg");  // a dangling link is a taken name
  // The source reached through another spelling of the folder still counts.
  const fs::path source = dir.path() / "." / "photo.jpg";
  auto written = write_to_free_name(dir.path(), "photo", "jpg", source, std::vector<std::uint8_t>{1});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->filename(), "photo (4).jpg");
  EXPECT_EQ(testing::read_file(dir / "photo.jpg"), "source bytes");
  // Had the writer opened the link and written through it, the link's missing target would now
  // exist.
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(FreeName, AllNamesTaken) {
  TempDir dir;
  testing::write_file(dir / "x", "");
  // Together with the plain "x" above, this fills each candidate from 1 up to the limit and leaves
  // the search nowhere to go.
  for (std::uint32_t n = 2; n <= kMaxFreeNameNumber; ++n) {
    const int fd = ::open((dir.path() / free_name_candidate("x", "", n)).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto written = write_to_free_name(dir.path(), "x", "", "/nowhere/x", std::vector<std::uint8_t>{1});
  ASSERT_FALSE(written);
  // Running out of numbers is reported as unsupported, not as an I/O error, so callers can tell it
  // from a failing disk.
  EXPECT_EQ(written.error().display(), "unsupported: export: no free file name");
}

TEST(FreeName, MissingFolderIsAnIoError) {
  TempDir dir;
  auto written = write_to_free_name(dir / "missing", "x", "jpg", "/nowhere/x", std::vector<std::uint8_t>{1});
  ASSERT_FALSE(written);
  // A failure that is not about a taken name must end the search at once instead of trying further
  // numbers. The folder is not created either, as the next check shows.
  EXPECT_TRUE(written.error().is(ThumbError::Kind::Io));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FreeName, CopiesAnOpenFileFromItsPosition) {
  TempDir dir;
  fs::create_directory(dir / "src");
  fs::create_directory(dir / "out");
  // 300000 bytes are more than one 256 KiB piece, so the copy has to join at least two of them
  // correctly.
  std::string content(300000, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern, so a block that is
  // skipped or copied twice shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  testing::write_file(dir / "src" / "big.bin", content);
  const int fd = ::open((dir / "src" / "big.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The copy starts at the descriptor's current offset and does not rewind, so the first five
  // bytes must be absent from the result.
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  auto written = write_to_free_name(dir / "out", "big", "bin", dir / "src" / "big.bin", OpenSourceFile{fd});
  ::close(fd);
  ASSERT_TRUE(written);
  EXPECT_EQ(testing::read_file(*written), content.substr(5));
}

// What the folder holds while a copy is under way: only the working file,
// hidden, named for the first candidate and this process.
TEST(FreeName, TheDataLiesUnderAHiddenWorkingNameUntilItIsWhole) {
  TempDir dir;
  fs::create_directory(dir / "out");
  // Four full pieces of 262144 bytes and a last one of 17 bytes make the five progress calls
  // expected below.
  const std::string content(1024 * 1024 + 17, 'k');
  testing::write_file(dir / "source.bin", content);
  const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // One folder listing per progress call, taken while the copy is still running.
  std::vector<std::vector<std::string>> seen;
  auto written = write_to_free_name(dir / "out", "big", "bin", dir / "source.bin",
                                    OpenSourceFile(fd, [&](std::uint64_t) { seen.push_back(names_in(dir / "out")); }));
  ::close(fd);
  ASSERT_TRUE(written) << written.error().display();
  ASSERT_EQ(seen.size(), 5u);  // 256 KiB pieces
  for (const auto& names : seen) {
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".big.bin.marlun-")) << names[0];
    // The process id can be read back from the name, which is what lets a later cleanup tell a
    // live writer's file from an abandoned one.
    EXPECT_EQ(platform::working_file_owner(names[0]), ::getpid()) << names[0];
  }
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(testing::read_file(*written), content);
}

// The source shrinks, grows or is rewritten while it is copied: the copy is
// not what the photo is, so it fails and nothing stays behind.
TEST(FreeName, ASourceThatChangesWhileItIsCopiedFailsAndLeavesNothing) {
  constexpr std::size_t kSize = 1024 * 1024;
  struct Case {
    const char* what;
    // Runs inside the progress callback. A failed ASSERT in it leaves only the callback, so the
    // copy goes on and the checks after it still run.
    std::function<void(const fs::path&)> change;
    std::string display;
  };
  // The first three cases change the size, and the message gives the old and new byte counts; 1000
  // is below the 262144 bytes already copied by then. The last case overwrites three bytes and
  // keeps the size, so only the file's times can reveal it, and the message has no counts.
  const std::vector<Case> cases{
      {"shrunk", [](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), 300000), 0); },
       "io: export: source changed size while being copied (1048576 → 300000 byte)"},
      {"cut to less than was read", [](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); },
       "io: export: source changed size while being copied (1048576 → 1000 byte)"},
      {"grown",
       [](const fs::path& p) {
         const int w = ::open(p.c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(w, "0123456789", 10), 10);
         ::close(w);
       },
       "io: export: source changed size while being copied (1048576 → 1048586 byte)"},
      {"rewritten in place",
       [](const fs::path& p) {
         const int w = ::open(p.c_str(), O_WRONLY);
         ASSERT_EQ(::pwrite(w, "new", 3, 10), 3);
         ::close(w);
       },
       "io: export: source changed while being copied"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir / "out");
    // The source lies outside "out", so that folder must be entirely empty after a failure.
    const fs::path source = dir / "source.bin";
    testing::write_file(source, std::string(kSize, 's'));
    // An old modification time, so the rewrite's new one differs whatever the clock's grain.
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), old_times, 0), 0);
    const int fd = ::open(source.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int pieces = 0;
    // The change happens once, after the first piece. If it ran on each call, the "grown" case
    // would append ten bytes several times and its message would no longer say 1048586.
    auto written = write_to_free_name(dir / "out", "source", "bin", source, OpenSourceFile(fd, [&](std::uint64_t) {
                                        if (++pieces == 1) c.change(source);
                                      }));
    ::close(fd);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().display(), c.display) << c.what;
    EXPECT_TRUE(names_in(dir / "out").empty()) << c.what;
  }
}

// Another writer takes the first name while the data is being written: the
// rename never replaces it and the file takes the next number.
TEST(FreeName, ANameTakenWhileTheDataIsWrittenIsLeftAlone) {
  TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "source.bin", std::string(600000, 'n'));
  const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto written =
      write_to_free_name(dir / "out", "big", "bin", dir / "source.bin", OpenSourceFile(fd, [&](std::uint64_t copied) {
                           // The callback receives the running total. Of the 600000 bytes, only
                           // the first call reports no more than 262144, so the rival file appears
                           // once, after the copy began and before the final name is taken.
                           if (copied <= 256 * 1024) testing::write_file(dir / "out" / "big.bin", "theirs");
                         }));
  ::close(fd);
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(written->filename(), "big (2).bin");
  EXPECT_TRUE(testing::read_file(dir / "out" / "big.bin") == "theirs");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 600000 bytes.
  EXPECT_TRUE(testing::read_file(*written) == std::string(600000, 'n'));
  // A space sorts before a dot, so the numbered name comes first.
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"big (2).bin", "big.bin"}));
}

TEST(FreeName, ALongNameStillFitsItsWorkingFile) {
  TempDir dir;
  // 200 bytes of stem and a 50-byte extension: a 251-byte name, whose working
  // name would pass the 255-byte limit uncut.
  const std::string stem(200, 'a');
  const std::string ext(50, 'e');
  auto written = write_to_free_name(dir.path(), stem, ext, "/nowhere/x", std::vector<std::uint8_t>{1, 2});
  ASSERT_TRUE(written) << written.error().display();
  // Only the working name may be shortened; the final name keeps all 251 bytes.
  EXPECT_EQ(written->filename().string(), stem + "." + ext);
  EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

TEST(FreeName, WorkingFilesOfDeadWritersAreCleared) {
  TempDir dir;
  const pid_t child = testing::ended_process_id();
  // Built by hand in the form of a working name: a dot, the target name, the marker, the owner's
  // process id and a running number. The owner has ended, so this file may go.
  const std::string dead = ".a.jpg.marlun-" + std::to_string(child) + "-0.tmp";
  // This one belongs to the running test process and must survive the cleanup.
  const std::string mine = platform::working_file_name("b.jpg");
  for (const std::string& name : {dead, mine, std::string(".hidden"), std::string("a.jpg")})
    testing::write_file(dir / name, "x");
  // The return value counts removed files. A hidden file without the marker and a finished export
  // are not touched.
  EXPECT_EQ(clear_dead_export_files(dir.path()), 1u);
  std::vector<std::string> kept{".hidden", mine, "a.jpg"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
  // A missing folder means nothing to clear, not an error.
  EXPECT_EQ(clear_dead_export_files(dir / "missing"), 0u);
}

// The file-size limit makes the write fail part-way, as a full disk does.
class FileSizeLimit {
 public:
  // By default, passing the limit raises SIGXFSZ, which ends the process. With the signal ignored
  // first, the write fails with an error the writer can handle.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without privileges.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // The limit is lifted before the signal handler returns, the reverse of the constructor's order.
  // Both settings cover the whole process, so an object of this class should live only around the
  // write under test.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

TEST(FreeName, AWriteThatFailsHalfWayLeavesNoFile) {
  TempDir dir;
  fs::create_directory(dir / "out");
  testing::write_file(dir / "source.bin", std::string(200000, 'x'));
  const std::vector<std::uint8_t> buffer(200000, 9);
  struct Case {
    const char* what;
    bool stream;
  };
  for (const Case c : {Case{"buffer", false}, Case{"open file", true}}) {
    // The empty path is a placeholder, so the result can be assigned inside the inner scope and
    // checked after it.
    ThumbResult<fs::path> written = fs::path();
    {
      // 65536 bytes fit and the rest of the 200000 do not, so the write stops part-way. The scope
      // ends the limit before the checks; the source file was written before it began.
      FileSizeLimit limit(64 * 1024);
      if (c.stream) {
        const int fd = ::open((dir / "source.bin").c_str(), O_RDONLY);
        written = write_to_free_name(dir / "out", "big", "bin", dir / "source.bin", OpenSourceFile{fd});
        ::close(fd);
      } else {
        written = write_to_free_name(dir / "out", "big", "bin", dir / "source.bin", buffer);
      }
    }
    ASSERT_FALSE(written) << c.what;
    EXPECT_TRUE(written.error().is(ThumbError::Kind::Io)) << c.what;
    // The partly written working file must be removed too, not just kept from getting its final
    // name.
    EXPECT_TRUE(names_in(dir / "out").empty()) << c.what;
  }
}

TEST(FreeName, TwoWritersOfOneNameGetTwoFiles) {
  TempDir dir;
  constexpr int kWriters = 8;
  // Sized in advance, so each worker assigns its own element and no lock is needed.
  std::vector<ThumbResult<fs::path>> results(kWriters, fs::path());
  {
    Threads threads;
    WorkerGroup writers(threads);
    // The workers capture i by copy, because the loop goes on changing it while they run.
    for (int i = 0; i < kWriters; ++i)
      writers.start("test-write", [&, i] {
        results[i] = write_to_free_name(dir.path(), "x", "jpg", "/nowhere/x",
                                        std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(i)));
      });
    // The results may be read only after all workers have finished.
    writers.wait();
  }
  std::set<std::string> names;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(results[i]);
    names.insert(results[i]->filename().string());
    // Each writer fills its file with its own byte value, so data mixed between two writers would
    // show here.
    EXPECT_EQ(testing::read_file(*results[i]), std::string(1000, static_cast<char>(i)));
  }
  EXPECT_EQ(names.size(), std::size_t(kWriters));
  EXPECT_TRUE(names.contains("x.jpg"));
  // Number 8 is reached only when the seven names before it are taken, so eight writers fill the
  // numbers 1 to 8 without a gap.
  EXPECT_TRUE(names.contains("x (8).jpg"));
}

}  // namespace
}  // namespace marlun::decode
