/*
 * Checks how a path is traced to the volume it lies on, from the text of the Linux mount table up
 * to the finished facts: kind, mount point, uuid and label. The parsing and lookup functions are
 * tested alone on literal text, then together through LinuxVolumeProvider, which reads the places
 * named in LinuxVolumeRoots. Fixture builds those places in a temp folder, with real directories
 * as mount points, because a path has to exist to get an answer. A few tests use the machine's own
 * /proc and skip themselves where it is missing. The in-memory FakeVolumeProvider is checked last
 * against the same longest-mount rule.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/os/volumes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun::platform;
namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// A backslash and three octal digits stand for one byte: 040 is 4*8 = 32, the space, and 134 is 64
// + 24 + 4 = 92, the backslash itself. Whatever falls short of three octal digits is copied
// unchanged. The backslashes are doubled only for the C++ literals.
TEST(Mountinfo, UnescapesOctalSequences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/mnt/My\\040Disk", "/mnt/My Disk"},
      {"/a\\011b\\012c", "/a\tb\nc"},
      {"/back\\134slash", "/back\\slash"},
      {"/trailing\\04", "/trailing\\04"},    // cut-off escape stays as written
      {"/not\\089octal", "/not\\089octal"},  // 8 and 9 are not octal
      {"\\040", " "},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_mount_field(c.in), c.out) << c.in;
}

// The number of tags before the lone hyphen varies, here from none to two, so type and source have
// to be found from the hyphen and not by a fixed column.
TEST(Mountinfo, ParsesFieldsAroundOptionalTags) {
  const char* text =
      "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "40 22 0:38 / /mnt/nas\\040share rw - cifs //NAS/Photos rw,vers=3.0\n"
      "41 22 8:17 /sub /media/u/STICK rw shared:5 master:2 - vfat /dev/sdb1 rw\n"
      "garbage line\n"
      "42 22 x:y / /bad rw - ext4 /dev/x rw\n"
      "43 22 8:3 / /no-separator rw ext4 /dev/sda3 rw\n"
      "44 22 8:4 / relative rw - ext4 /dev/sda4 rw\n"
      "\n"
      "45 22 0:50 / /run/user/0 rw - tmpfs tmpfs rw";  // no final line feed
  auto m = parse_mountinfo(text);
  // Four of the lines survive: 22, 40, 41 and 45. The garbage line, the device x:y, the line
  // without a hyphen, the relative mount point and the blank line are each dropped without ending
  // the parse. The count is asserted because the checks below index into the result.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].mount_point, "/");
  EXPECT_EQ(m[0].dev_major, 8u);
  EXPECT_EQ(m[0].dev_minor, 2u);
  EXPECT_EQ(m[0].fs_type, "ext4");
  EXPECT_EQ(m[0].source, "/dev/sda2");
  EXPECT_EQ(m[1].mount_point, "/mnt/nas share");
  EXPECT_EQ(m[1].fs_type, "cifs");
  EXPECT_EQ(m[1].source, "//NAS/Photos");
  // The root is the folder inside the file system that the mount shows, a separate field from the
  // place where it appears.
  EXPECT_EQ(m[2].root, "/sub");
  EXPECT_EQ(m[2].mount_point, "/media/u/STICK");
  EXPECT_EQ(m[2].source, "/dev/sdb1");
  EXPECT_EQ(m[3].mount_point, "/run/user/0");
}

// The longest mount point that matches whole path components wins, and among equal mount points
// the later entry, since it lies on top. So /mnt/photos/rawx belongs to /mnt/photos and not to
// /mnt/photos/raw, and of entries 2 and 4 the answer is 4.
TEST(Mountinfo, FindsMountByComponents) {
  auto m = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /mnt/photos rw - ext4 /dev/sda2 rw\n"
      "3 1 8:3 / /mnt/photos/raw rw - ext4 /dev/sda3 rw\n"
      "4 1 8:4 / /mnt/photos rw - ext4 /dev/sda4 rw\n");  // mounted over entry 2
  struct Case {
    const char* path;
    const char* source;
  } cases[] = {
      {"/mnt/photos/a.jpg", "/dev/sda4"},     {"/mnt/photos", "/dev/sda4"},      {"/mnt/photos/", "/dev/sda4"},
      {"/mnt/photos2/a.jpg", "/dev/sda1"},  // not a component prefix
      {"/mnt/photos/raw/x.cr3", "/dev/sda3"}, {"/mnt/photos/rawx", "/dev/sda4"}, {"/etc", "/dev/sda1"},
  };
  for (const auto& c : cases) {
    auto* e = find_mount_for_path(m, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->source, c.source) << c.path;
  }
  // The device of the path itself settles a mount that a later one hides.
  auto* hidden = find_mount_for_path(m, "/mnt/photos/a.jpg", std::pair{8u, 2u});
  // Entries 2 and 4 share a mount point. Passing 8:2 selects entry 2, although without a device
  // the later 8:4 would win.
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->source, "/dev/sda2");
  EXPECT_EQ(find_mount_for_path({}, "/x"), nullptr);
}

// Names are matched whole: nfsd is refused although it starts with nfs, and fuse.sshfs counts
// while bare fuse, which does not tell what lies behind it, does not.
TEST(Mountinfo, NetworkTypes) {
  for (const char* t :
       {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs", "9p", "afs", "ceph", "glusterfs", "davfs"})
    EXPECT_TRUE(is_network_fs_type(t)) << t;
  for (const char* t : {"ext4", "vfat", "btrfs", "fuse", "fuseblk", "tmpfs", "overlay", "nfsd"})
    EXPECT_FALSE(is_network_fs_type(t)) << t;
}

// The answer has three states: network, not network, or empty when the number cannot decide and
// the type in the mount table has to.
TEST(Mountinfo, FileSystemNumbersThatTellANetworkOne) {
  struct Case {
    long magic;
    std::optional<bool> network;
  };
  // Where long has 64 bits, the SMB2 row arrives as 0xFFFFFFFFFE534D42, while the CIFS row arrives
  // without sign extension. Both forms have to be recognised, because a number with its top bit
  // set can reach the function either way.
  const Case cases[] = {
      {0x6969, true},                                                    // NFS
      {0xFF534D42, true},                                                // CIFS
      {static_cast<long>(static_cast<std::int32_t>(0xFE534D42)), true},  // SMB2, sign-extended
      {0x01021997, true},                                                // 9p
      {0xEF53, false},                                                   // ext4
      {0x9123683E, false},                                               // Btrfs
      {0x01021994, false},                                               // tmpfs
      {0x794C7630, false},                                               // overlay
      {0x65735546, std::nullopt},                                        // FUSE: sshfs or a local one
      {0x9FA0, std::nullopt},                                            // proc: the table says
  };
  for (const Case& c : cases) EXPECT_EQ(network_by_fs_magic(c.magic), c.network) << std::hex << c.magic;
}

namespace {

// The target need not exist. The uuid and label links below rely on that: they point at device
// names under the temp folder's dev that are never created.
void symlink_to(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// A fake /proc, /sys and /dev/disk whose mounts lie inside the temp folder.
// Device majors 60-63 are reserved for local use, so no real file of the test
// machine can carry them.
struct Fixture {
  TempDir tmp;
  LinuxVolumeRoots roots;
  fs::path disk, stick, media_disk, nas, btrfs, blank;

  Fixture() {
    const fs::path t = tmp.path();
    disk = t / "mnt/disk";
    stick = t / "mnt/stick";
    media_disk = t / "media/u/BIG";
    nas = t / "mnt/nas";
    btrfs = t / "mnt/pool";
    blank = t / "mnt/with blank";
    // The photos folders are real because the provider gives no volume for a path that does not
    // exist, and the tests ask for paths below the mount points.
    for (auto& d : {disk, stick, media_disk, nas, btrfs, blank}) fs::create_directories(d / "photos");

    write_file(t / "proc/mountinfo", "1 0 60:1 / " + disk.string() + " rw - ext4 /dev/sda1 rw\n" + "2 0 60:17 / " +
                                         stick.string() + " rw shared:3 - vfat /dev/sdb1 rw\n" + "3 0 61:1 / " +
                                         media_disk.string() + " rw - ext4 /dev/sdd1 rw\n" + "4 0 0:77 / " +
                                         nas.string() + " rw - cifs //NAS/Photos rw\n" + "5 0 0:78 / " +
                                         btrfs.string() + " rw - btrfs /dev/sdc2 rw\n" + "6 0 62:0 / " +
                                         (t / "mnt/with\\040blank").string() + " rw - ext4 /dev/sde rw\n");

    const fs::path sys = t / "sys";
    // Returns the folder a device link should point to. The removable flag lies in the disk's
    // folder, while a partition is a subfolder marked by its own partition file, so from sdb1 the
    // flag is found one level up. An empty part stands for a file system on the whole disk, as
    // with sde.
    auto dev_dir = [&](const std::string& disk_name, const std::string& part, bool removable) {
      fs::path d = sys / "devices/pci0/block" / disk_name;
      write_file(d / "removable", removable ? "1\n" : "0\n");
      if (part.empty()) return d;
      write_file(d / part / "partition", "1\n");
      return d / part;
    };
    symlink_to(dev_dir("sda", "sda1", false), sys / "dev/block/60:1");
    symlink_to(dev_dir("sdb", "sdb1", true), sys / "dev/block/60:17");
    symlink_to(dev_dir("sdd", "sdd1", false), sys / "dev/block/61:1");
    // This device is listed only by name, since the table's 0:78 has no entry under dev/block. The
    // name comes from the last part of the source /dev/sdc2.
    symlink_to(dev_dir("sdc", "sdc2", false), sys / "class/block/sdc2");
    symlink_to(dev_dir("sde", "", false), sys / "dev/block/62:0");

    const fs::path by_uuid = t / "dev/disk/by-uuid";
    // A volume is matched to its uuid by the device name at the end of the link. There are no
    // links for sdd1 and sde, so their uuid and label stay empty.
    symlink_to("../../sda1", by_uuid / "0b7e2f1c-aaaa-4bbb-8ccc-123456789abc");
    symlink_to("../../sdb1", by_uuid / "1234-ABCD");
    symlink_to("../../sdc2", by_uuid / "feed-beef");
    // Link names escape a blank as a backslash, x and two hex digits, not in octal as the mount
    // table does.
    symlink_to("../../sdb1", t / "dev/disk/by-label/My\\x20Stick");
    symlink_to("../../sda1", t / "dev/disk/by-label/root");

    roots.mountinfo = t / "proc/mountinfo";
    roots.sys_dev_block = sys / "dev/block";
    roots.sys_class_block = sys / "class/block";
    roots.by_uuid = by_uuid;
    roots.by_label = t / "dev/disk/by-label";
    // A mount below one of these folders counts as removable even if its disk's flag says 0.
    roots.removable_mount_roots = {(t / "media").string(), (t / "run/media").string()};
  }
};

}  // namespace

TEST(LinuxVolumes, IdentifiesFixtureMounts) {
  Fixture f;
  LinuxVolumeProvider p(f.roots);

  // The real device number of the temp folder is not in the fake table, so the mount is found by
  // path. Entry 1 then gives 60:1, its link leads to sda1, and sda1 leads to the uuid and the
  // label.
  auto disk = p.volume_of(f.disk / "photos");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->kind, VolumeKind::Local);
  EXPECT_EQ(disk->mount_point, f.disk.string());
  EXPECT_EQ(disk->uuid, "0b7e2f1c-aaaa-4bbb-8ccc-123456789abc");
  EXPECT_EQ(disk->label, "root");

  auto stick = p.volume_of(f.stick / "photos");  // the partition's disk is removable
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->kind, VolumeKind::Removable);
  EXPECT_EQ(stick->uuid, "1234-ABCD");
  EXPECT_EQ(stick->label, "My Stick");
  // The numbers are those of the table's line, not of the real folder.
  EXPECT_EQ(stick->dev_major, 60u);
  EXPECT_EQ(stick->dev_minor, 17u);

  auto media = p.volume_of(f.media_disk);  // fixed disk, but mounted under media
  ASSERT_TRUE(media);
  EXPECT_EQ(media->kind, VolumeKind::Removable);
  EXPECT_FALSE(media->uuid);
  EXPECT_FALSE(media->label);

  auto nas = p.volume_of(f.nas / "photos");
  ASSERT_TRUE(nas);
  EXPECT_EQ(nas->kind, VolumeKind::Network);
  EXPECT_EQ(nas->source, "//NAS/Photos");
  EXPECT_FALSE(nas->uuid);

  auto pool = p.volume_of(f.btrfs / "photos");  // anonymous device number: found by source
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->kind, VolumeKind::Local);
  EXPECT_EQ(pool->uuid, "feed-beef");
  // The anonymous number is reported as it stands, even though the uuid was found through sdc2.
  EXPECT_EQ(pool->dev_major, 0u);

  // Here the device link leads straight to a whole disk, so its removable flag lies in that folder
  // itself and not in the parent.
  auto blank = p.volume_of(f.blank / "photos");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->mount_point, f.blank.string());
  EXPECT_EQ(blank->kind, VolumeKind::Local);
  EXPECT_FALSE(blank->uuid);
}

TEST(LinuxVolumes, UnreachablePathOrMissingTableGivesNone) {
  Fixture f;
  // By its text this path lies under a listed mount; it is refused only because the folder does
  // not exist.
  EXPECT_FALSE(LinuxVolumeProvider(f.roots).volume_of(f.disk / "gone"));
  auto roots = f.roots;
  roots.mountinfo = f.tmp.path() / "proc/absent";
  EXPECT_FALSE(LinuxVolumeProvider(roots).volume_of(f.disk));
  // Outside every mount of the table.
  EXPECT_FALSE(LinuxVolumeProvider(f.roots).volume_of(f.tmp.path()));
}

TEST(LinuxVolumes, ListsEveryMountWithItsKind) {
  Fixture f;
  const auto mounts = LinuxVolumeProvider(f.roots).mounted_volumes();
  std::vector<std::pair<std::string, VolumeKind>> got;
  for (const VolumeFacts& v : mounts) got.emplace_back(v.mount_point, v.kind);
  // The list keeps the order of the table, which the indexed checks below depend on.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, VolumeKind>>{{f.disk.string(), VolumeKind::Local},
                                                                  {f.stick.string(), VolumeKind::Removable},
                                                                  {f.media_disk.string(), VolumeKind::Removable},
                                                                  {f.nas.string(), VolumeKind::Network},
                                                                  {f.btrfs.string(), VolumeKind::Local},
                                                                  {f.blank.string(), VolumeKind::Local}}));
  EXPECT_EQ(mounts[1].source, "/dev/sdb1");
  EXPECT_EQ(mounts[1].label, "My Stick");
  auto roots = f.roots;
  roots.mountinfo = f.tmp.path() / "proc/absent";
  // An unreadable table gives an empty list, not an error.
  EXPECT_TRUE(LinuxVolumeProvider(roots).mounted_volumes().empty());
}

TEST(LinuxVolumes, OnePassAnswersAsVolumeOfFromItsFirstReading) {
  Fixture f;
  LinuxVolumeProvider p(f.roots);
  const auto pass = p.for_one_pass();
  // The last two paths have no volume, one being absent and one outside the mounts, so agreement
  // on an empty answer is covered as well.
  const std::vector<fs::path> paths = {f.disk / "photos",  f.stick / "photos", f.nas / "photos", f.btrfs / "photos",
                                       f.blank / "photos", f.disk / "gone",    f.tmp.path()};
  // Two missing answers count as equal, and one missing answer as different. The early return also
  // keeps the field comparison from dereferencing an empty optional.
  auto same = [](const std::optional<VolumeFacts>& a, const std::optional<VolumeFacts>& b) {
    if (!a || !b) return !a && !b;
    return a->kind == b->kind && a->mount_point == b->mount_point && a->source == b->source && a->uuid == b->uuid &&
           a->label == b->label && a->dev_major == b->dev_major && a->dev_minor == b->dev_minor;
  };
  // This loop does more than compare: it makes the pass read the table and identify the volumes
  // while the files are still unchanged. The checks after the edits need that.
  for (const fs::path& path : paths) EXPECT_TRUE(same(pass->volume_of(path), p.volume_of(path))) << path;

  // The pass keeps what it read and found: a volume it identified keeps its
  // uuid and label, and the table stays the one it read, while a plain
  // call sees the change.
  fs::remove(f.roots.by_uuid / "0b7e2f1c-aaaa-4bbb-8ccc-123456789abc");
  // The new table knows only the stick's folder, now as 60:1. A plain call therefore finds nothing
  // for the disk, and for the stick it reaches sda1, whose uuid link has just been removed.
  write_file(f.roots.mountinfo, "1 0 60:1 / " + f.stick.string() + " rw - ext4 /dev/sda1 rw\n");
  auto disk = pass->volume_of(f.disk / "photos");
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->uuid, "0b7e2f1c-aaaa-4bbb-8ccc-123456789abc");
  EXPECT_EQ(disk->mount_point, f.disk.string());
  auto stick = pass->volume_of(f.stick / "photos");
  ASSERT_TRUE(stick);
  EXPECT_EQ(stick->kind, VolumeKind::Removable);
  EXPECT_FALSE(p.volume_of(f.disk / "photos"));
  EXPECT_EQ(p.volume_of(f.stick / "photos")->uuid, std::nullopt);
  // What is kept belongs to one pass: a new one from the same provider reads the changed table.
  EXPECT_FALSE(p.for_one_pass()->volume_of(f.disk / "photos"));

  // Without a table, a pass answers nothing.
  auto roots = f.roots;
  roots.mountinfo = f.tmp.path() / "proc/absent";
  EXPECT_FALSE(LinuxVolumeProvider(roots).for_one_pass()->volume_of(f.disk));
}

TEST(LinuxVolumes, RealMountTable) {
  if (!fs::exists("/proc/self/mountinfo")) GTEST_SKIP() << "no /proc";
  // Default roots mean the machine's own files. /proc/self is a link that resolves inside /proc,
  // so the mount found is /proc itself.
  auto v = LinuxVolumeProvider().volume_of("/proc/self");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->mount_point, "/proc");
  EXPECT_EQ(v->fs_type, "proc");
  EXPECT_EQ(v->kind, VolumeKind::Local);
}

TEST(LinuxVolumes, IsOnNetworkAsVolumeOfSays) {
  if (!fs::exists("/proc/self/mountinfo")) GTEST_SKIP() << "no /proc";
  TempDir tmp;
  const LinuxVolumeProvider real;
  for (const fs::path& path : {tmp.path(), fs::path("/proc/self"), fs::path("/")}) {
    const auto v = real.volume_of(path);
    // A path without a volume counts as not on a network, so the two calls have to agree in that
    // case too.
    EXPECT_EQ(real.is_on_network(path), v && v->kind == VolumeKind::Network) << path;
  }
  EXPECT_FALSE(real.is_on_network(tmp.path() / "gone"));

  // Where statfs's number says nothing (proc, sysfs), the table's type decides.
  LinuxVolumeRoots roots;
  roots.mountinfo = tmp.path() / "mountinfo";
  // The table calls /proc an nfs mount, which the real file system contradicts. A true answer can
  // therefore come only from this table.
  write_file(roots.mountinfo, "1 0 0:5 / /proc rw - nfs server:/x rw\n2 0 0:6 / /sys rw - sysfs sysfs rw\n");
  const LinuxVolumeProvider table(roots);
  EXPECT_TRUE(table.is_on_network("/proc/self"));
  EXPECT_EQ(table.volume_of("/proc/self")->kind, VolumeKind::Network);
  if (fs::exists("/sys/dev")) {
    EXPECT_FALSE(table.is_on_network("/sys/dev"));
  }
  roots.mountinfo = tmp.path() / "absent";
  // With neither a telling number nor a table, the answer falls back to false.
  EXPECT_FALSE(LinuxVolumeProvider(roots).is_on_network("/proc/self"));
}

// The fake also matches whole components, so /media/sx belongs to the root and not to /media/s.
// Once the root is unmounted too, a path has no volume.
TEST(FakeVolumes, LongestMountWinsAndUnmountForgets) {
  auto facts = [](VolumeKind kind, std::string point, std::string uuid) {
    VolumeFacts v;
    v.kind = kind;
    v.mount_point = std::move(point);
    v.uuid = std::move(uuid);
    return v;
  };
  FakeVolumeProvider fake;
  fake.mount(facts(VolumeKind::Local, "/", "root"));
  fake.mount(facts(VolumeKind::Removable, "/media/s", "stick"));
  EXPECT_EQ(fake.volume_of("/media/s/x")->uuid, "stick");
  EXPECT_EQ(fake.volume_of("/media/sx")->uuid, "root");
  fake.unmount("/media/s");
  EXPECT_EQ(fake.volume_of("/media/s/x")->uuid, "root");
  fake.unmount("/");
  EXPECT_FALSE(fake.volume_of("/media/s/x"));
  fake.mount(facts(VolumeKind::Removable, "/media/b", "b"));
  fake.mount(facts(VolumeKind::Local, "/media/a", "a"));
  // The volumes come back sorted by mount point, not in the order of mounting: b was mounted first
  // but is listed second.
  const auto listed = fake.mounted_volumes();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].uuid, "a");
  EXPECT_EQ(listed[1].kind, VolumeKind::Removable);
}
