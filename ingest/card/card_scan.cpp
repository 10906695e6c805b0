/*
 * Finds mounted camera cards, scans one into a CardScan, compares that scan with the recorded
 * copies, and ejects the card. A scan walks the folder first, then two workers read photo
 * metadata, and only after both finish are times and camera names passed on to neighbouring files,
 * the list sorted and the totals counted. CardPlaces supplies the card folders, mount table and
 * program runner to the functions that need them. Paths go through tidy() before they are
 * compared, because the mount table and callers may spell one folder differently.
 */
#include "ingest/card/card_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/base/civil_date.hpp"
#include "core/text/text_util.hpp"
#include "decode/media/media_meta.hpp"
#include "ingest/card/card_walk.hpp"
#include "ingest/engine/engine_state.hpp"
#include "ingest/engine/file_ops.hpp"
#include "ingest/template/name_template.hpp"

namespace marlun::ingest {

namespace fs = std::filesystem;

namespace {

// A trailing "/" and "." parts do not change which folder a path names.
fs::path tidy(const fs::path& p) {
  // Works on the text alone: ".." is folded and symbolic links are not followed. The normal form
  // keeps a trailing slash as an empty last component, so without the next step "/mnt/card/" would
  // not equal "/mnt/card".
  fs::path n = p.lexically_normal();
  if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool can_list(const fs::path& p) {
  // Opening the folder tests more than stat would: a folder can exist and still refuse to be
  // listed.
  DIR* d = ::opendir(p.c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

// What the walk listed as a plain file is read only while it still is one:
// swapped for a named pipe since, it would hold the reader for ever.
std::optional<decode::MediaMeta> card_media_meta(const fs::path& path, const decode::DecodeEnv& env) {
  auto fd = open_file_to_read(path);
  if (!fd) return std::nullopt;
  ::close(*fd);
  auto meta = decode::read_media_meta(path, env);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

// Reads an optional sign followed by ASCII digits only; empty text, a lone sign or any other
// character gives nullopt. There is no overflow check, so callers must pass short pieces; those
// here are at most four characters.
std::optional<std::int64_t> read_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Joins maker and model without naming the maker twice. Make "ACME CORP" with model "AB-1" gives
// "Acme AB-1", while model "Acme AB-1" is returned unchanged. Without a model the result is empty,
// even when a make is present.
std::string camera_name(const decode::MediaMeta& meta) {
  const std::string model(trim_unicode_white_space(meta.model.value_or("")));
  if (model.empty()) return {};
  const std::string make(trim_unicode_white_space(meta.make.value_or("")));
  std::string word;
  for (char c : make) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') break;
    word.push_back(c);
  }
  if (word.empty()) return model;
  const std::string lower_word = ascii_lower(word);
  if (ascii_lower(model).starts_with(lower_word)) return model;
  std::string name = lower_word;
  // Only an ASCII letter is raised; the first byte of a multi-byte character must stay as it is or
  // the text would break.
  if (static_cast<unsigned char>(name[0]) < 0x80 && name[0] >= 'a' && name[0] <= 'z')
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name + " " + model;
}

// nullopt means the mount table could not be consulted, which callers keep apart from a table that
// lacks the card.
std::optional<std::vector<platform::VolumeFacts>> mounts_of(const CardPlaces& places) {
  if (!places.volumes) return std::nullopt;
  return places.volumes->mounted_volumes();
}

bool is_mount_point(const std::vector<platform::VolumeFacts>& mounts, const fs::path& p) {
  const fs::path want = tidy(p);
  return std::any_of(mounts.begin(), mounts.end(),
                     [&](const platform::VolumeFacts& v) { return tidy(v.mount_point) == want; });
}

// The card mount point under which `p` lies, if it lies in a card folder.
std::optional<fs::path> card_volume_of(const CardPlaces& places, const fs::path& p) {
  const fs::path t = tidy(p);
  for (const fs::path& root : places.roots) {
    const fs::path r = tidy(root);
    // Compares whole components, so root "/mnt" does not match "/mnt2/x". For
    // "/mnt/card/DCIM/a.jpg" the root is used up and ti stands at "card", giving "/mnt/card". A
    // path equal to the root itself names no volume and is passed over.
    auto [ri, ti] = std::mismatch(r.begin(), r.end(), t.begin(), t.end());
    if (ri != r.end() || ti == t.end()) continue;
    return r / *ti;
  }
  return std::nullopt;
}

}  // namespace

CardPlaces CardPlaces::system() {
  CardPlaces p;
  std::string user;
  // An unset or empty USER falls back to the password database; if that has no name either, only
  // "/mnt" remains as a card folder.
  if (const char* u = std::getenv("USER"); u && *u) user = u;
  if (user.empty())
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  if (!user.empty()) {
    p.roots.push_back(fs::path("/media") / user);
    p.roots.push_back(fs::path("/run/media") / user);
  }
  p.roots.push_back("/mnt");
  p.volumes = platform::linux_volume_provider();
  p.runner = platform::make_program_runner();
  return p;
}

// True only for a direct child of a card folder: with root "/mnt", "/mnt/card" passes, but "/mnt"
// and "/mnt/card/DCIM" do not.
bool in_card_folder(const CardPlaces& places, const fs::path& path) {
  const fs::path t = tidy(path);
  if (!t.has_relative_path()) return false;
  const fs::path parent = t.parent_path();
  return std::any_of(places.roots.begin(), places.roots.end(), [&](const fs::path& r) { return tidy(r) == parent; });
}

bool has_camera_folder(const fs::path& root) { return is_dir(root / "DCIM") || is_dir(root / "PRIVATE" / "M4ROOT"); }

std::vector<fs::path> list_volume_roots(const CardPlaces& places) {
  const auto mounts = mounts_of(places);
  if (!mounts) return {};
  std::vector<fs::path> out;
  for (const platform::VolumeFacts& v : *mounts) {
    if (v.kind != platform::VolumeKind::Removable) continue;
    const fs::path p = tidy(v.mount_point);
    if (!in_card_folder(places, p)) continue;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link in a card folder is not listed as a
    // card.
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (!has_camera_folder(p)) continue;
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files that share a folder and a stem belong together, whatever their extension or letter case:
// "DCIM/101/IMG_1.JPG" and "DCIM/101/img_1.xmp" both give ("DCIM/101", "img_1"). Only the last dot
// splits the name, and a name such as ".abc" is kept whole.
std::pair<std::string, std::string> card_group_key(std::string_view rel) {
  const auto slash = rel.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  const auto dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  return {std::string(folder), lowercase_text(stem)};
}

std::optional<std::int64_t> parse_capture_text(std::string_view raw) {
  const std::string_view t = trim_unicode_white_space(raw);
  // The length test must come first, since it makes the fixed positions read here and below valid.
  if (t.size() < 16 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':')
    return std::nullopt;
  const auto year = read_number(t.substr(0, 4));
  const auto month = read_number(t.substr(5, 2));
  const auto day = read_number(t.substr(8, 2));
  const auto hour = read_number(t.substr(11, 2));
  const auto minute = read_number(t.substr(14, 2));
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  std::int64_t second = 0;
  if (t.size() >= 19)
    if (auto s = read_number(t.substr(17, 2))) second = *s;
  // Second 60 is let through for leap seconds.
  if (*year < 1970 || *year > 2200 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 ||
      *minute < 0 || *minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  const std::int64_t base = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
                            *hour * 3600 + *minute * 60 + second;
  // Text without a zone is counted as if it were UTC. Fractions of a second are skipped below, so
  // results are whole seconds.
  if (t.size() < 20) return base * 1000;
  std::string_view suffix = t.substr(19);
  if (suffix.starts_with('.')) {
    std::size_t i = 1;
    while (i < suffix.size() && suffix[i] >= '0' && suffix[i] <= '9') ++i;
    suffix.remove_prefix(i);
  }
  if (suffix.empty() || suffix == "Z") return base * 1000;
  if ((suffix.front() == '+' || suffix.front() == '-') && suffix.size() >= 3) {
    const auto oh = read_number(suffix.substr(1, 2));
    const auto om = read_number(suffix.substr(suffix.size() - 2));
    if (oh && om) {
      const std::int64_t sign = suffix.front() == '+' ? 1 : -1;
      // Local time minus its offset gives UTC: 12:00:00+02:00 becomes 10:00:00, and 12:00:00-03:30
      // becomes 15:30:00.
      return (base - sign * (*oh * 3600 + *om * 60)) * 1000;
    }
  }
  return std::nullopt;
}

// Names only folders that are not card mounts, by their last component; a volume directly in a
// card folder, and "/", get an empty label.
std::string card_label(const fs::path& root, const CardPlaces& places) {
  const fs::path tidy_root = tidy(root);
  if (!in_card_folder(places, tidy_root) && tidy_root.has_relative_path()) return path_text_lossy(tidy_root.filename());
  return {};
}

// Clears the totals before counting, so it can run again after the file list changes. The first
// photo or video seeds both ends of the time range; with neither, both stay empty.
void count_card_files(CardScan& scan) {
  scan.bytes = 0;
  scan.photos = 0;
  scan.videos = 0;
  scan.firstMs.reset();
  scan.lastMs.reset();
  for (const CardFile& f : scan.files) {
    scan.bytes += f.size;
    if (f.kind == CardFileKind::Photo) ++scan.photos;
    if (f.kind == CardFileKind::Video) ++scan.videos;
    if (static_cast<int>(f.kind) < 2) {
      scan.firstMs = std::min(scan.firstMs.value_or(f.capturedMs), f.capturedMs);
      scan.lastMs = std::max(scan.lastMs.value_or(f.capturedMs), f.capturedMs);
    }
  }
}

Result<CardScan> scan_card(Workers& workers, const std::string& root_text, const CardPlaces& places,
                           const decode::DecodeEnv& env) {
  const fs::path root(root_text);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(CoreError::io(IoError::last()));
  if (!S_ISDIR(st.st_mode)) return fail(CoreError::invalid_argument("not a folder"));

  CardScan scan;
  scan.root = root_text;
  CardListing listing = walk_card_folder(root);
  scan.files = std::move(listing.files);
  scan.skippedOther = listing.skippedOther;
  scan.unreadable = listing.unreadable;
  scan.unreadableNamed = std::move(listing.unreadableNamed);

  std::vector<std::size_t> photos;
  for (std::size_t i = 0; i < scan.files.size(); ++i)
    if (scan.files[i].kind == CardFileKind::Photo) photos.push_back(i);

  std::vector<std::pair<std::size_t, std::int64_t>> results;
  {
    // Hands each photo position to exactly one worker, so the workers need no lock until they
    // merge their results.
    std::atomic<std::size_t> next{0};
    std::mutex results_mutex;
    auto worker = [&] {
      std::vector<std::pair<std::size_t, std::int64_t>> mine;
      while (true) {
        const std::size_t k = next.fetch_add(1);
        if (k >= photos.size()) break;
        auto meta = card_media_meta(root / scan.files[photos[k]].rel, env);
        if (!meta) continue;
        scan.files[photos[k]].camera = camera_name(*meta);  // each worker writes only its own files
        if (!meta->date_taken) continue;
        if (auto ms = parse_capture_text(*meta->date_taken)) mine.emplace_back(photos[k], *ms);
      }
      std::lock_guard lock(results_mutex);
      results.insert(results.end(), mine.begin(), mine.end());
    };
    WorkerGroup readers(workers);
    for (int i = 0; i < 2; ++i) readers.start(fmt::format("card-scan-{}", i), worker);
    // Both workers must be done before results is read without the lock, and before the locals
    // they hold by reference go away.
    readers.wait();
  }
  std::map<std::pair<std::string, std::string>, std::int64_t> by_group;
  for (const auto& [pos, ms] : results) {
    scan.files[pos].capturedMs = ms;
    // Keeps the earliest time of a group: photos of one stem taken at 5000 and 4000 give 4000 to
    // the video or sidecar beside them, while each photo keeps its own time.
    auto [it, fresh] = by_group.emplace(card_group_key(scan.files[pos].rel), ms);
    if (!fresh) it->second = std::min(it->second, ms);
  }
  // A video or sidecar beside a photo of the same name was shot by its body.
  std::map<std::pair<std::string, std::string>, std::string> camera_of_group;
  for (const CardFile& f : scan.files)
    if (f.kind == CardFileKind::Photo && !f.camera.empty()) camera_of_group.emplace(card_group_key(f.rel), f.camera);
  for (CardFile& f : scan.files) {
    // A photo whose date could not be read keeps its modification time instead of borrowing one
    // from its group.
    if (f.kind == CardFileKind::Photo) continue;
    if (auto it = by_group.find(card_group_key(f.rel)); it != by_group.end()) f.capturedMs = it->second;
    if (auto it = camera_of_group.find(card_group_key(f.rel)); it != camera_of_group.end()) f.camera = it->second;
  }
  // Must follow the steps above, because photos and results hold positions in the unsorted list.
  // Paths settle equal times, so the order is the same on each scan.
  std::stable_sort(scan.files.begin(), scan.files.end(), [](const CardFile& a, const CardFile& b) {
    if (a.capturedMs != b.capturedMs) return a.capturedMs < b.capturedMs;
    return a.rel < b.rel;
  });

  count_card_files(scan);

  scan.label = card_label(root, places);

  // These pointers stay valid only while scan.files is neither resized nor reordered.
  std::vector<const CardFile*> sorted_photos;
  for (const CardFile& f : scan.files)
    if (f.kind == CardFileKind::Photo) sorted_photos.push_back(&f);
  if (!sorted_photos.empty()) {
    const std::size_t n = sorted_photos.size();
    // Samples the earliest, middle and latest photo. With one photo all three positions are 0, and
    // the search below drops the repeated name.
    for (std::size_t pos : {std::size_t{0}, n / 2, n - 1}) {
      auto meta = card_media_meta(root / sorted_photos[pos]->rel, env);
      if (!meta) continue;
      std::string name = camera_name(*meta);
      if (!name.empty() && std::find(scan.cameras.begin(), scan.cameras.end(), name) == scan.cameras.end())
        scan.cameras.push_back(std::move(name));
    }
  }

  // The fingerprint comes from the resolved path and the label, not from the files, so adding
  // shots does not change it. If the path cannot be resolved, the caller's text is used.
  std::string canonical = root_text;
  if (char* real = ::realpath(root.c_str(), nullptr)) {
    canonical = real;
    std::free(real);
  }
  const std::string text = canonical + "\n" + scan.label;
  scan.fingerprint = "p" + hash_text(XXH3_64bits(text.data(), text.size()));
  scan.workers = 2;
  return scan;
}

// A mount folder may outlive its card as an empty directory, so inside a card folder being
// listable is not enough and the mount table decides. With no table to ask, a listable folder
// counts as still there.
bool card_root_gone(const fs::path& root, const CardPlaces& places) {
  if (!can_list(root)) return true;
  if (!in_card_folder(places, root)) return false;
  const auto mounts = mounts_of(places);
  return mounts && !is_mount_point(*mounts, root);
}

CardCopyStatus card_copy_status(const CardScan& scan, const CardRecord& record, const CardPlaces& places) {
  CardCopyStatus s;
  s.total = scan.files.size();
  std::optional<std::optional<std::vector<platform::VolumeFacts>>> mounts;  // read once, when first needed
  // Tells a copy that is out of reach because its volume is unmounted from one that is simply
  // missing.
  auto on_unmounted_card = [&](const std::string& dest) {
    const auto volume = card_volume_of(places, dest);
    if (!volume) return false;
    if (!can_list(*volume)) return true;
    if (!mounts) mounts = mounts_of(places);
    return mounts->has_value() && !is_mount_point(**mounts, *volume);
  };
  for (const CardFile& f : scan.files) {
    auto it = record.files.find(f.rel);
    // A different size or time means the record describes another file that had this path, so its
    // copies do not count for this one.
    if (it == record.files.end() || it->second.size != f.size || it->second.mtimeMs != f.mtimeMs) {
      s.missingBytes += f.size;
      continue;
    }
    const FileRecord& r = it->second;
    std::uint64_t present = 0, verified = 0;
    bool offline = false;
    for (std::size_t i = 0; i < r.dests.size(); ++i) {
      struct stat st {};
      if (::stat(r.dests[i].c_str(), &st) == 0) {
        // A copy of the wrong size is neither present nor offline.
        if (static_cast<std::uint64_t>(st.st_size) != f.size) continue;
        ++present;
        // Only a copy read back and found equal counts as verified.
        if (i < r.verified.size() && r.verified[i]) ++verified;
      } else if (on_unmounted_card(r.dests[i])) {
        offline = true;
      }
    }
    if (present > 0)
      ++s.copied;
    else
      s.missingBytes += f.size;
    if (present >= 2) ++s.twoCopies;
    if (present >= 2 && verified >= 2) ++s.safe;
    if (present < 2 && offline) ++s.destOffline;
  }
  // A scan that could not read every folder may have missed files.
  s.unreadable = scan.unreadable;
  // The order matters. An empty card would otherwise pass the next test with 0 == 0. Three files,
  // all with two verified copies, but one unreadable folder, fail that test and come out as
  // OneCopy.
  if (s.total == 0)
    s.state = CardCopyState::New;
  else if (s.safe == s.total && scan.unreadable == 0)
    s.state = CardCopyState::Safe;
  else if (s.copied == s.total)
    s.state = CardCopyState::OneCopy;
  else if (s.copied > 0)
    s.state = CardCopyState::Partial;
  else
    s.state = CardCopyState::New;
  if (!record.runs.empty()) {
    s.lastIngestMs = record.runs.back().finishedMs;
    s.lastShow = record.runs.back().show;
  }
  return s;
}

namespace {

std::expected<void, std::string> run_step(platform::ProgramRunner& runner, std::vector<std::string> argv) {
  auto run = runner.run_and_capture(argv);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0)
    return std::unexpected(std::string(trim_unicode_white_space(path_text_lossy(fs::path(run->err)))));
  return {};
}

}  // namespace

// Accepts only a path that is both a direct child of a card folder and in the mount table, which
// supplies the device to act on.
std::expected<void, std::string> eject_card(const std::string& path, const CardPlaces& places) {
  if (!in_card_folder(places, path)) return std::unexpected("not a mounted card");
  const auto mounts = mounts_of(places);
  if (!mounts) return std::unexpected("not a mounted card");
  const fs::path want = tidy(path);
  std::string device;
  for (const platform::VolumeFacts& v : *mounts)
    if (tidy(v.mount_point) == want) device = v.source;
  if (device.empty() || !places.runner) return std::unexpected("not a mounted card");
  // Power is cut only after the unmount succeeds; a failed unmount returns its error and leaves
  // the device powered.
  if (auto r = run_step(*places.runner, {"udisksctl", "unmount", "-b", device}); !r) return r;
  return run_step(*places.runner, {"udisksctl", "power-off", "-b", device});
}

}  // namespace marlun::ingest
