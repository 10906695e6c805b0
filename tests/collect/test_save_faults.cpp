// Saving collected files when the disk fails them: a download folder that
// fills up mid-file, a file system without hard links, and a final naming
// that fails. Every failure leaves the folder as it was, and no final name
// ever holds a partial file or replaces one already there.
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "collect/saved_names.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace save_faults {

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class PatternReader final : public ContentReader {
 public:
  explicit PatternReader(std::size_t n) : left_(n) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override {
    const std::size_t n = std::min(dest.size(), left_);
    for (std::size_t i = 0; i < n; ++i) dest[i] = static_cast<std::uint8_t>(left_ - i);
    left_ -= n;
    return n;
  }

 private:
  std::size_t left_;
};

// A mount namespace of this process's own, where a small tmpfs can stand for
// a full disk: as root directly, otherwise inside a user namespace.
bool enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
      const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
        !put("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Saves into the folder args[0], made a 64 KiB file system first, and writes
// what it found into the file args[1]; 77 where no such file system can be made.
MARLUN_CHILD_ROLE(save_into_a_small_folder) {
  const std::filesystem::path folder = args.at(0);
  if (!enter_private_mounts()) return 77;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
  std::string out;
  PatternReader small(8'000);
  auto fits = unique_download_path(folder, "fits.jpg", small, 1'000'000);
  out += (fits ? fits->filename().string() : "error " + fits.error()) + "\n";
  PatternReader large(400'000);
  auto full = unique_download_path(folder, "large.jpg", large, 1'000'000);
  out += (full ? full->filename().string() : full.error()) + "\n";
  for (const std::string& n : names_in(folder)) out += n + ",";
  std::ofstream(args.at(1)) << out;
  return 0;
}

TEST(CollectSaveFaults, AFolderThatFillsUpKeepsNoPartOfTheFile) {
  testing::TempDir tmp;
  const auto folder = tmp / "small";
  const auto report = tmp / "report.txt";
  std::filesystem::create_directory(folder);
  // In a child: the mount stays with it.
  const std::vector<int> codes =
      testing::run_role_in_processes("save_into_a_small_folder", 1, {folder.string(), report.string()});
  ASSERT_EQ(codes.size(), 1u);
  if (codes[0] == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
  ASSERT_EQ(codes[0], 0);
  EXPECT_EQ(testing::read_file(report), "fits.jpg\ndownload failed: No space left on device (os error 28)\nfits.jpg,");
}

struct Naming {
  int link_errno = 0;    // 0: the link works
  int rename_errno = 0;  // 0: the rename works
  std::vector<std::string> renamed;
  FinalNaming naming() {
    return {[this](int dir, const char* from, const char* to) {
              if (link_errno == 0) return ::linkat(dir, from, dir, to, 0);
              errno = link_errno;
              return -1;
            },
            [this](const std::filesystem::path& from, const std::filesystem::path& to) {
              renamed.push_back(to.filename().string());
              if (rename_errno != 0) return rename_errno;
              // The real rename that refuses to replace, as the system's does.
              return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
            }};
  }
};

TEST(CollectSaveFaults, WithoutHardLinksTheRenameNeverReplacesAndItsFailureCleansUp) {
  testing::TempDir tmp;
  std::ofstream(tmp / "photo.jpg") << "first";
  struct Case {
    std::string name;
    int link_errno;
    int rename_errno;
    std::string outcome;
    std::vector<std::string> renamed;
  };
  const std::vector<Case> cases = {
      // A file system without links: the taken name is stepped over, never renamed onto.
      {"no links", EPERM, 0, "photo (2).jpg", {"photo (2).jpg"}},
      {"no links again", EPERM, 0, "photo (3).jpg", {"photo (3).jpg"}},
      {"rename fails", EPERM, EIO, "cannot save file: Input/output error (os error 5)", {"photo (4).jpg"}},
      {"links work", 0, 0, "photo (4).jpg", {}},
  };
  for (const Case& c : cases) {
    Naming n{c.link_errno, c.rename_errno, {}};
    PatternReader content(5'000);
    auto saved = unique_download_path(tmp.path(), "photo.jpg", content, 10'000, n.naming());
    EXPECT_EQ(saved ? saved->filename().string() : saved.error(), c.outcome) << c.name;
    EXPECT_EQ(n.renamed, c.renamed) << c.name;
  }
  EXPECT_EQ(testing::read_file(tmp / "photo.jpg"), "first");
  EXPECT_EQ(names_in(tmp.path()),
            (std::vector<std::string>{"photo (2).jpg", "photo (3).jpg", "photo (4).jpg", "photo.jpg"}));
  EXPECT_EQ(std::filesystem::file_size(tmp / "photo (4).jpg"), 5'000u);
}

}  // namespace save_faults
}  // namespace marlun::collect
