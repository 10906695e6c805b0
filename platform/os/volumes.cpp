/*
 * Tells which mounted volume holds a path, and whether that volume is local, removable or on the
 * network. A look-up reads the mount table, parse_mountinfo turns it into entries, mount_of picks
 * the entry for the path with the help of statfs and stat, and facts_of adds the kind, UUID and
 * label from sysfs and the udev link folders. LinuxVolumePass does the same over a table read once
 * and remembers the facts it has worked out. The fake provider answers from a map that its callers
 * fill.
 */
#include "platform/os/volumes.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "core/base/whole_file.hpp"
#include "core/paths/paths.hpp"

namespace marlun::platform {

namespace fs = std::filesystem;

namespace {

const LinuxVolumeProvider& default_provider() {
  static const LinuxVolumeProvider p;
  return p;
}

std::optional<std::string> read_small_file(const fs::path& p) {
  auto text = file_contents(p);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Sysfs ends its values with a newline, hence the trim: "1\n" counts as set. A file that is
// missing or cannot be read counts as not set.
bool sys_flag_set(const fs::path& p) {
  auto t = read_small_file(p);
  return t && trim(*t) == "1";
}

// udev writes unsafe characters of labels as \xHH.
std::string unescape_udev_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape is decoded only when whole: "My\x20Disk" becomes "My Disk" (2 * 16 + 0 = 32, a
    // blank). A cut-off or malformed one is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex(s[i + 2]) >= 0 && hex(s[i + 3]) >= 0) {
      out += static_cast<char>(hex(s[i + 2]) * 16 + hex(s[i + 3]));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Name of the udev link in dir whose target is the block device `kernel_name`.
std::optional<std::string> link_naming_device(const fs::path& dir, const std::string& kernel_name) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  // A folder that cannot be opened, or an error midway, ends the search as if no link had matched.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    auto target = fs::read_symlink(it->path(), lec);
    if (lec) continue;
    // Only the last part of the target counts, so a link to "../../sda1" names the device "sda1".
    if (target.filename() == kernel_name) return it->path().filename().string();
  }
  return std::nullopt;
}

// "8:17" gives {8, 17}; a missing half, as in ":17" or "8:", or a character that is no digit gives
// none.
std::optional<std::pair<unsigned, unsigned>> parse_dev(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size()) return std::nullopt;
  auto num = [](std::string_view d) -> std::optional<unsigned> {
    unsigned v = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
  };
  auto a = num(s.substr(0, colon));
  auto b = num(s.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// The pieces point into `line`, so the text behind it must outlive them. Runs of blanks yield no
// empty pieces.
std::vector<std::string_view> split_blanks(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The optional is compared with true, so an unknown file system counts as not a network one here.
bool is_network_magic(long type) { return network_by_fs_magic(type) == true; }

}  // namespace

const char* volume_kind_text(VolumeKind k) {
  switch (k) {
    case VolumeKind::Local:
      return "local";
    case VolumeKind::Removable:
      return "removable";
    case VolumeKind::Network:
      return "network";
  }
  return "local";
}

std::shared_ptr<const VolumeProvider> linux_volume_provider() {
  // The one Linux provider lives as long as the process; sharing never frees it.
  return std::shared_ptr<const VolumeProvider>(&default_provider(), [](const VolumeProvider*) {});
}

std::string unescape_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Mountinfo writes a blank in a path as "\040": 0 * 64 + 4 * 8 + 0 = 32.
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511 ("\777"), more than a byte holds; such a sequence is kept as
      // written.
      if (v <= 0xFF) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    auto f = split_blanks(text.substr(pos, nl - pos));
    // For a last line without a newline nl is the text's size, so pos moves past it and the loop
    // ends.
    pos = nl + 1;
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    if (f.size() < 9) continue;
    // The number of optional fields varies and may be zero, so the type and source are found from
    // the "-" that closes them. With none, the dash is at index 6 and the line has at least the 9
    // fields asked for above.
    std::size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    if (sep + 2 >= f.size()) continue;
    auto dev = parse_dev(f[2]);
    if (!dev) continue;
    MountEntry e;
    e.dev_major = dev->first;
    e.dev_minor = dev->second;
    // Unescaping comes after the split; done before, a blank inside a folder name would cut the
    // field in two.
    e.root = unescape_mount_field(f[3]);
    e.mount_point = unescape_mount_field(f[4]);
    e.fs_type = unescape_mount_field(f[sep + 1]);
    e.source = unescape_mount_field(f[sep + 2]);
    if (e.mount_point.empty() || e.mount_point.front() != '/') continue;
    out.push_back(std::move(e));
  }
  return out;
}

// The deepest mount around the path wins, but one with the preferred device number beats a deeper
// one without it: with "/mnt" on 8:1 and "/mnt/a" on 8:17, the path "/mnt/a/x" with 8:1 preferred
// gives "/mnt". The result points into `mounts` and is null when no mount contains the path.
const MountEntry* find_mount_for_path(const std::vector<MountEntry>& mounts, std::string_view path,
                                      std::optional<std::pair<unsigned, unsigned>> preferred_dev) {
  const MountEntry* best = nullptr;
  std::size_t best_depth = 0;
  const MountEntry* best_dev = nullptr;
  std::size_t best_dev_depth = 0;
  for (const auto& m : mounts) {
    if (!path_lies_inside(path, m.mount_point)) continue;
    std::size_t depth = path_components(m.mount_point).size();
    // At equal depth the later entry replaces the earlier one, since a file system mounted on the
    // same point afterwards covers the first.
    if (!best || depth >= best_depth) {
      best = &m;
      best_depth = depth;
    }
    if (preferred_dev && m.dev_major == preferred_dev->first && m.dev_minor == preferred_dev->second &&
        (!best_dev || depth >= best_dev_depth)) {
      best_dev = &m;
      best_dev_depth = depth;
    }
  }
  return best_dev ? best_dev : best;
}

bool is_network_fs_type(std::string_view t) {
  static constexpr std::string_view kTypes[] = {"nfs",        "nfs4", "cifs", "smb3", "smbfs",     "sshfs",
                                                "fuse.sshfs", "9p",   "afs",  "ceph", "glusterfs", "davfs"};
  for (auto k : kTypes)
    if (t == k) return true;
  return false;
}

std::optional<bool> network_by_fs_magic(long f_type) {
  // Where f_type is a signed 32-bit value, a magic with its top bit set, such as 0xFF534D42,
  // arrives negative and widens with leading ones; the mask keeps the low 32 bits so that it still
  // matches.
  switch (static_cast<unsigned long>(f_type) & 0xFFFFFFFFUL) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x5346414FUL:  // AFS
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9p
      return true;
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0xF2F52010UL:  // F2FS
    case 0x2FC12FC1UL:  // ZFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x4D44UL:      // FAT
    case 0x2011BAB0UL:  // exFAT
    case 0x7366746EUL:  // NTFS (ntfs3)
    case 0x482BUL:      // HFS+
    case 0x9660UL:      // ISO 9660
    case 0x15013346UL:  // UDF
    case 0x01021994UL:  // tmpfs
    case 0x858458F6UL:  // ramfs
    case 0x794C7630UL:  // overlay
    case 0x73717368UL:  // SquashFS
      return false;
    default:
      // None means "cannot tell", which is not the same as false: it sends
      // LinuxVolumeProvider::is_on_network on to the mount table.
      return std::nullopt;
  }
}

// LinuxVolumePass uses this version, so its answer comes from volume_of and the facts remembered
// there. A path without a known volume counts as not on the network.
bool VolumeProvider::is_on_network(const fs::path& path) const {
  const auto volume = volume_of(path);
  return volume && volume->kind == VolumeKind::Network;
}

std::shared_ptr<const VolumeProvider> VolumeProvider::for_one_pass() const {
  // This pointer shares ownership of nothing: it merely points at this provider, which must
  // outlive it.
  return std::shared_ptr<const VolumeProvider>(std::shared_ptr<const VolumeProvider>(), this);
}

namespace {

// The mount that answers for an existing path, of a table read once; the
// second is whether statfs calls the path's file system a network one.
std::optional<std::pair<const MountEntry*, bool>> mount_of(const std::vector<MountEntry>& mounts,
                                                           const fs::path& path) {
  struct statfs sfs {};
  // A path that does not exist, or that statfs cannot reach, has no mount to report.
  if (::statfs(path.c_str(), &sfs) != 0) return std::nullopt;
  std::optional<std::pair<unsigned, unsigned>> path_dev;
  struct stat st {};
  // Should stat fail, no device is preferred and depth alone decides.
  if (::stat(path.c_str(), &st) == 0) path_dev = std::pair{major(st.st_dev), minor(st.st_dev)};
  std::error_code ec;
  // Mount points in the table are absolute, so a relative path has to be made absolute before the
  // two can be compared.
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  const MountEntry* m = find_mount_for_path(mounts, abs.native(), path_dev);
  if (!m) return std::nullopt;
  return std::pair{m, is_network_magic(static_cast<long>(sfs.f_type))};
}

}  // namespace

// Identifying a volume walks /sys and both /dev/disk folders: a library of
// hundreds of folders on a few volumes did that hundreds of times a pass.
class LinuxVolumePass final : public VolumeProvider {
 public:
  explicit LinuxVolumePass(const LinuxVolumeProvider& provider) : provider_(provider) {
    // If the table cannot be read, read_ stays false and volume_of gives none for the whole life
    // of the pass.
    if (auto text = read_small_file(provider_.roots_.mountinfo)) {
      mounts_ = parse_mountinfo(*text);
      read_ = true;
    }
  }
  std::optional<VolumeFacts> volume_of(const fs::path& path) const override {
    if (!read_) return std::nullopt;
    const auto found = mount_of(mounts_, path);
    if (!found) return std::nullopt;
    const auto [m, network] = *found;
    // mounts_ does not change after the constructor, so an entry's index is a lasting key. The
    // network flag belongs to it because facts_of gives different facts for the same mount with
    // and without it.
    const std::pair key{static_cast<std::size_t>(m - mounts_.data()), network};
    // The table is searched before the lock is taken, as it is only read. facts_of runs under the
    // lock, so threads asking for the same mount do that work once, while others wait.
    std::lock_guard lock(mutex_);
    auto it = known_.find(key);
    if (it == known_.end()) it = known_.emplace(key, provider_.facts_of(*m, network)).first;
    return it->second;
  }
  // This reads the mount table afresh, so it can list mounts that the pass's own table lacks.
  std::vector<VolumeFacts> mounted_volumes() const override { return provider_.mounted_volumes(); }

 private:
  // Held by value, so the pass can outlive the provider it was made from.
  LinuxVolumeProvider provider_;
  std::vector<MountEntry> mounts_;
  bool read_ = false;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<std::size_t, bool>, VolumeFacts> known_;
};

std::optional<VolumeFacts> LinuxVolumeProvider::volume_of(const fs::path& path) const {
  auto text = read_small_file(roots_.mountinfo);
  if (!text) return std::nullopt;
  const auto mounts = parse_mountinfo(*text);
  const auto found = mount_of(mounts, path);
  if (!found) return std::nullopt;
  return facts_of(*found->first, found->second);
}

bool LinuxVolumeProvider::is_on_network(const fs::path& path) const {
  struct statfs sfs {};
  if (::statfs(path.c_str(), &sfs) != 0) return false;
  // A recognised magic settles the question without reading the mount table.
  if (auto told = network_by_fs_magic(static_cast<long>(sfs.f_type))) return *told;
  // Only the mount table names what a FUSE mount is (sshfs, say).
  auto text = read_small_file(roots_.mountinfo);
  if (!text) return false;
  const auto mounts = parse_mountinfo(*text);
  const auto found = mount_of(mounts, path);
  return found && (found->second || is_network_fs_type(found->first->fs_type));
}

std::shared_ptr<const VolumeProvider> LinuxVolumeProvider::for_one_pass() const {
  return std::make_shared<LinuxVolumePass>(*this);
}

std::vector<VolumeFacts> LinuxVolumeProvider::mounted_volumes() const {
  auto text = read_small_file(roots_.mountinfo);
  if (!text) return {};
  std::vector<VolumeFacts> out;
  // No statfs is made here, so a network volume is recognised by its type name alone. Entries
  // without a block device, such as proc, are listed too.
  for (const MountEntry& m : parse_mountinfo(*text)) out.push_back(facts_of(m, false));
  return out;
}

VolumeFacts LinuxVolumeProvider::facts_of(const MountEntry& mount, bool network) const {
  const MountEntry* m = &mount;
  std::error_code ec;
  VolumeFacts v;
  v.mount_point = m->mount_point;
  v.fs_type = m->fs_type;
  v.source = m->source;
  v.dev_major = m->dev_major;
  v.dev_minor = m->dev_minor;
  // Network volumes stop here: they have no block device to look up, so their UUID and label stay
  // unset.
  if (network || is_network_fs_type(m->fs_type)) {
    v.kind = VolumeKind::Network;
    return v;
  }

  // The block device behind the mount: by its number, or (for file systems
  // that report an anonymous number, such as btrfs) by the mount source.
  fs::path sys_dir;
  if (m->dev_major != 0) {
    auto p = roots_.sys_dev_block / (std::to_string(m->dev_major) + ":" + std::to_string(m->dev_minor));
    // Resolving the link gives the device's real sysfs folder, say ".../sda/sda1": its last part
    // is the kernel name, and for a partition its parent is the whole disk. The steps below rely
    // on both.
    auto c = fs::canonical(p, ec);
    if (!ec) sys_dir = c;
  }
  // This is also the second try when the number was not anonymous but had no entry in sysfs.
  if (sys_dir.empty() && m->source.starts_with("/dev/")) {
    // The source may itself be a link, as /dev/mapper names are to "dm-0"; sysfs knows the
    // resolved name. If resolving fails, the last part of the source is used as written.
    auto dev = fs::canonical(m->source, ec);
    std::string name = ec ? fs::path(m->source).filename().string() : dev.filename().string();
    auto c = fs::canonical(roots_.sys_class_block / name, ec);
    if (!ec) sys_dir = c;
  }

  bool removable = false;
  if (!sys_dir.empty()) {
    std::string kernel_name = sys_dir.filename().string();
    removable = sys_flag_set(sys_dir / "removable");
    // The flag belongs to the whole disk, so for a partition such as sda1 it is read from the
    // folder above, sda.
    if (!removable && fs::exists(sys_dir / "partition", ec))
      removable = sys_flag_set(sys_dir.parent_path() / "removable");
    v.uuid = link_naming_device(roots_.by_uuid, kernel_name);
    if (auto l = link_naming_device(roots_.by_label, kernel_name)) {
      auto label = unescape_udev_name(*l);
      if (!label.empty()) v.label = std::move(label);
    }
  }
  // A mount below one of these roots counts as removable whatever the flag says, and even when no
  // device was found; external USB disks can report 0.
  for (const auto& root : roots_.removable_mount_roots)
    if (path_lies_inside(m->mount_point, root)) removable = true;
  v.kind = removable ? VolumeKind::Removable : VolumeKind::Local;
  return v;
}

void FakeVolumeProvider::mount(VolumeFacts facts) {
  std::lock_guard lock(mutex_);
  // The key is copied first, because the move on the next line takes the string out of `facts`.
  // Mounting on a point already in use replaces its facts.
  auto key = facts.mount_point;
  mounts_[key] = std::move(facts);
}

void FakeVolumeProvider::unmount(const std::string& mount_point) {
  std::lock_guard lock(mutex_);
  mounts_.erase(mount_point);
}

// Follows the same deepest-mount rule as find_mount_for_path, without a device to prefer.
std::optional<VolumeFacts> FakeVolumeProvider::volume_of(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  const VolumeFacts* best = nullptr;
  std::size_t best_depth = 0;
  for (const auto& [point, facts] : mounts_) {
    if (!path_lies_inside(path.native(), point)) continue;
    std::size_t depth = path_components(point).size();
    if (!best || depth >= best_depth) {
      best = &facts;
      best_depth = depth;
    }
  }
  if (!best) return std::nullopt;
  // The facts are copied while the lock is still held, so a later unmount cannot pull them from
  // under the caller.
  return *best;
}

std::vector<VolumeFacts> FakeVolumeProvider::mounted_volumes() const {
  std::lock_guard lock(mutex_);
  std::vector<VolumeFacts> out;
  for (const auto& [point, facts] : mounts_) out.push_back(facts);
  return out;
}

}  // namespace marlun::platform
