#pragma once
// Which mounted volume a path lies on, and what kind of volume it is.
// Facts only: the library core turns them into its stored volume keys.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun::platform {

enum class VolumeKind { Local, Removable, Network };
const char* volume_kind_text(VolumeKind k);  // "local", "removable", "network"

struct VolumeFacts {
  VolumeKind kind = VolumeKind::Local;
  std::string mount_point;
  std::string fs_type;
  std::string source;  // device, "//server/share", "host:/export", ...
  unsigned dev_major = 0;
  unsigned dev_minor = 0;
  std::optional<std::string> uuid;   // file system UUID, when udev knows it
  std::optional<std::string> label;  // file system label, when it has one
};

class VolumeProvider {
 public:
  virtual ~VolumeProvider() = default;
  // The volume that answers for an existing path; none when the path can't be reached.
  virtual std::optional<VolumeFacts> volume_of(const std::filesystem::path& path) const = 0;
  // Whether the file system holding the path is a network one (volume_of's
  // Network kind); false when the path can't be reached. Cheaper than
  // volume_of where a provider can be: readers ask it of every file they open.
  virtual bool is_on_network(const std::filesystem::path& path) const;
  // Every mounted file system, in mount order; empty when the table can't be read.
  virtual std::vector<VolumeFacts> mounted_volumes() const { return {}; }
  // For one pass over many paths (every folder of a library): answers as
  // volume_of would at the pass's start, from one reading of the mount table
  // and one identification per volume. This one by default.
  virtual std::shared_ptr<const VolumeProvider> for_one_pass() const;
};

// The Linux provider, shared.
std::shared_ptr<const VolumeProvider> linux_volume_provider();

// ---- /proc/self/mountinfo ----

struct MountEntry {
  unsigned dev_major = 0;
  unsigned dev_minor = 0;
  std::string root;
  std::string mount_point;
  std::string fs_type;
  std::string source;
};

// Undoes the kernel's octal escapes (\040 for a blank, \011, \012, \134).
std::string unescape_mount_field(std::string_view field);
// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// The mount whose mount point is the longest component prefix of an absolute
// path; of equal ones the last (it is mounted on top). preferred_dev, when
// given, wins over the plain longest match (a mount hidden by a later one).
const MountEntry* find_mount_for_path(const std::vector<MountEntry>& mounts, std::string_view path,
                                      std::optional<std::pair<unsigned, unsigned>> preferred_dev = std::nullopt);
bool is_network_fs_type(std::string_view fs_type);
// What statfs's type number alone says of a file system: network (true), a
// disk's or memory's (false), or nothing (FUSE, and types not known here,
// whose name in the mount table decides).
std::optional<bool> network_by_fs_magic(long f_type);

// ---- Linux implementation ----

// Where the Linux provider reads; tests point these at a fixture tree.
struct LinuxVolumeRoots {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sys_dev_block = "/sys/dev/block";
  std::filesystem::path sys_class_block = "/sys/class/block";
  std::filesystem::path by_uuid = "/dev/disk/by-uuid";
  std::filesystem::path by_label = "/dev/disk/by-label";
  // Desktop mounts of plugged-in media.
  std::vector<std::string> removable_mount_roots = {"/media", "/run/media"};
};

class LinuxVolumeProvider : public VolumeProvider {
 public:
  explicit LinuxVolumeProvider(LinuxVolumeRoots roots = {}) : roots_(std::move(roots)) {}
  std::optional<VolumeFacts> volume_of(const std::filesystem::path& path) const override;
  // One statfs where the type number tells; else the mount table, without
  // identifying the volume.
  bool is_on_network(const std::filesystem::path& path) const override;
  std::vector<VolumeFacts> mounted_volumes() const override;
  std::shared_ptr<const VolumeProvider> for_one_pass() const override;

 private:
  friend class LinuxVolumePass;
  VolumeFacts facts_of(const MountEntry& m, bool network) const;
  LinuxVolumeRoots roots_;
};

// ---- Fake for tests ----

// A mount table held in memory: volume_of answers the mount whose point is
// the longest prefix of the path, or none. Safe to change between calls from
// the test thread while other threads read.
class FakeVolumeProvider : public VolumeProvider {
 public:
  void mount(VolumeFacts facts);  // keyed by facts.mount_point
  void unmount(const std::string& mount_point);
  std::optional<VolumeFacts> volume_of(const std::filesystem::path& path) const override;
  std::vector<VolumeFacts> mounted_volumes() const override;  // by mount point

 private:
  mutable std::mutex mutex_;
  std::map<std::string, VolumeFacts> mounts_;
};

}  // namespace marlun::platform
