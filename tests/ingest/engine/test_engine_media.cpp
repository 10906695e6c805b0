// Runs on real file systems where the test may mount them (root with the
// right to mount): a read-only ext4 card image and a small tmpfs that fills
// up in the middle of a file. Skipped elsewhere.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/ingest/engine/engine_fixture.hpp"
#include "tests/support/processes.hpp"

namespace marlun::ingest::testing {
namespace {

class Mounted {
 public:
  Mounted(const std::filesystem::path& at, const char* type, const std::string& source, unsigned long flags,
          const std::string& options)
      : at_(at) {
    std::filesystem::create_directories(at);
    ok_ = ::mount(source.c_str(), at.c_str(), type, flags, options.c_str()) == 0;
  }
  ~Mounted() {
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path at_;
  bool ok_ = false;
};

bool may_mount() { return ::geteuid() == 0; }

TEST(RealMedia, AFullTmpfsMidFileLeavesNoPartialAndTheOtherFilesSafe) {
  if (!may_mount()) GTEST_SKIP() << "needs root to mount";
  EngineFixture f;
  std::filesystem::remove(f.dest2);
  Mounted small(f.dest2, "tmpfs", "tmpfs", 0, "size=16m");
  if (!small.ok()) GTEST_SKIP() << "cannot mount tmpfs here";
  f.add_file("DCIM/IMG_0001.CR3", 6 << 20);
  f.add_file("DCIM/IMG_0002.CR3", 6 << 20);
  f.add_file("DCIM/IMG_0003.CR3", 6 << 20);
  f.job.copies = 1;
  // Past the room check, so that the disk itself runs full.
  f.ops.free_space = std::uint64_t{1} << 40;
  const RunResult r = f.run();
  ASSERT_EQ(r.outcome.errors.size(), 1u);
  EXPECT_EQ(r.outcome.errors[0].rel, "DCIM/IMG_0003.CR3");
  EXPECT_EQ(r.outcome.errors[0].code, IngestErrorCode::Write);
  EXPECT_EQ(r.outcome.errors[0].os, std::optional<std::string>("full"));
  f.expect_no_partials();
  f.expect_card_untouched();
  f.expect_copies_equal_card(r);
  f.expect_others_verified({"DCIM/IMG_0003.CR3"});
}

TEST(RealMedia, AReadOnlyCardImageEndsSafe) {
  if (!may_mount()) GTEST_SKIP() << "needs root to mount";
  EngineFixture f;
  f.add_file("DCIM/100CANON/IMG_0001.CR3", 3 << 20);
  f.add_file("DCIM/100CANON/IMG_0001.JPG", 1 << 20);
  f.add_file("DCIM/100CANON/IMG_0002.CR3", 2 << 20);
  const auto image = f.tmp / "card.img";
  const std::string make = "mkfs.ext4 -q -F -d '" + f.root.string() + "' '" + image.string() + "' 32M >/dev/null 2>&1";
  if (marlun::testing::run_shell(make).second != 0) GTEST_SKIP() << "mkfs.ext4 cannot build an image here";
  const auto mounted = f.tmp / "mnt";
  Mounted card(mounted, "ext4", image.string(), MS_RDONLY, "");
  if (!card.ok()) {
    // A loop device is needed for a file; mount(8) sets one up.
    const std::string loop = "mount -o loop,ro '" + image.string() + "' '" + mounted.string() + "' 2>/dev/null";
    if (marlun::testing::run_shell(loop).second != 0) GTEST_SKIP() << "cannot mount a loop device here";
  }
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{mounted};
  f.job.root = mounted;
  f.root = mounted;
  const RunResult r = f.run();
  for (const auto& e : r.outcome.errors) ADD_FAILURE() << e.detail;
  EXPECT_EQ(r.outcome.copied, 3u);
  EXPECT_EQ(r.outcome.status.state, CardCopyState::Safe);
  f.expect_card_untouched();
  f.expect_no_partials();
  f.expect_copies_equal_card(r);
}

}  // namespace
}  // namespace marlun::ingest::testing
