// Where every file of a card goes: companion groups share a base name, copies
// the history knows are kept or re-checked, names already taken are skipped.

#include <algorithm>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "core/text/text_util.hpp"
#include "ingest/engine/run.hpp"
#include "ingest/template/name_template.hpp"

namespace marlun::ingest {
namespace {

struct NamePieces {
  std::string folder;
  std::string stem;
  // Absent when the name has no dot to split at. "IMG." gives an empty but present ext, so the dot
  // comes back when the target name is built.
  std::optional<std::string> ext;
};

// Splits at the last slash, then at the last dot: "DCIM/100/IMG_1.CR3" gives "DCIM/100", "IMG_1"
// and "CR3". A dot in first place does not start an extension, so ".info" is all stem.
NamePieces split_rel(const std::string& rel) {
  NamePieces p;
  std::string name = rel;
  if (const auto slash = rel.rfind('/'); slash != std::string::npos) {
    p.folder = rel.substr(0, slash);
    name = rel.substr(slash + 1);
  }
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    p.stem = name;
  } else {
    p.stem = name.substr(0, dot);
    p.ext = name.substr(dot + 1);
  }
  return p;
}

// A sum can only overflow when both operands have the same sign, so the sign of b alone tells
// which limit to clamp to.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Compares whole path components, not characters: "/a/bc" is not inside "/a/b", though the text
// begins the same. It works on the paths as written and does not touch the disk.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

struct KnownCopy {
  std::filesystem::path path;
  std::uint8_t ok = 0;
};

}  // namespace

// Groups companions first, then gives each group one name that is free for all its new files at
// every destination. The disk is only looked at through ops.stat; nothing is created. Every path
// settled on goes into reserved, which outlives the call, so planning the same job again with the
// same set would move new files on to other names.
std::vector<PlannedFile> plan_ingest_targets(const IngestJob& job, const std::map<std::string, FileRecord>& history,
                                             std::set<std::string>& reserved, FileOps& ops) {
  std::int64_t offset = 0;
  if (__builtin_mul_overflow(job.clockOffsetS, std::int64_t{1000}, &offset))
    offset = job.clockOffsetS > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  // The show date is one value for the whole job, so files shot after midnight do not get a show
  // date of their own.
  const std::int64_t show_date = job.firstMs ? saturating_add(*job.firstMs, offset) : now_ms();

  std::vector<std::vector<std::size_t>> groups;
  // Folder and lowercased stem lead to an index into groups. IMG_1.CR3 and img_1.jpg in one folder
  // are companions; the same stem in another folder starts its own group.
  std::map<std::pair<std::string, std::string>, std::size_t> group_of;
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    const NamePieces p = split_rel(job.files[i].rel);
    auto key = std::make_pair(p.folder, lowercase_text(p.stem));
    // emplace leaves an existing entry alone, so groups.size() is used only for a new key. It is
    // read before the group is appended and therefore equals the new group's index.
    auto [it, fresh] = group_of.emplace(std::move(key), groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(i);
  }

  // One slot per card file, at its card index. Groups are planned together, yet the result can
  // still be read out in the order of job.files.
  std::vector<std::optional<PlannedFile>> slots(job.files.size());
  std::uint64_t sequence = 0;
  for (const auto& group : groups) {
    // Companions share one number, starting at 1. A group that finds no name still uses up its
    // number, so later groups keep theirs.
    ++sequence;
    const CardFile& first = job.files[group.front()];
    NameContext naming;
    naming.show = job.show;
    naming.client = job.client;
    naming.card = job.label;
    // Each body's shots go under its own name; a group whose body is unknown
    // takes the card's first camera.
    naming.camera = job.cameras.empty() ? std::string() : job.cameras.front();
    for (std::size_t i : group)
      if (!job.files[i].camera.empty()) {
        naming.camera = job.files[i].camera;
        break;
      }
    naming.original = split_rel(first.rel).stem;
    // The capture time comes from the first photo or video, kinds 0 and 1, rather than from a
    // sound or sidecar file. Without either, the first file's time is used.
    const CardFile* timed = &first;
    for (std::size_t i : group)
      if (static_cast<std::uint8_t>(job.files[i].kind) < 2) {
        timed = &job.files[i];
        break;
      }
    naming.captureMs = saturating_add(timed->capturedMs, offset);
    // Takes the last segment that has started, which relies on ascending startMs. With starts 1000
    // and 2000, a shot at 2500 gets index 1 and number 2; a shot at 500, before any start, stays
    // in the first segment.
    if (!job.segments.empty()) {
      std::size_t chosen = 0;
      for (std::size_t s = 0; s < job.segments.size(); ++s)
        if (job.segments[s].startMs <= naming.captureMs) chosen = s;
      naming.segment = job.segments[chosen].name;
      naming.segmentNo = chosen + 1;
    }
    naming.showDateMs = show_date;
    naming.seq = sequence;

    // Rating and write protection are pooled over the group, so a lock or a rating on one
    // companion counts for all of them.
    std::uint8_t rating = 0;
    bool write_protected = false;
    bool has_photo = false, has_sidecar = false;
    for (std::size_t i : group) {
      rating = std::max(rating, job.files[i].rating);
      write_protected |= job.files[i].readOnly;
      has_photo |= job.files[i].kind == CardFileKind::Photo;
      std::string lower = lowercase_text(job.files[i].rel);
      has_sidecar |= lower.size() >= 4 && lower.ends_with(".xmp");
    }
    std::uint8_t stars = std::min<std::uint8_t>(rating, 5);
    bool priority = rating > 0;
    // lockStars is a lower bound here, not a replacement: rating 2 with lockStars 4 gives 4 stars,
    // rating 5 with lockStars 3 keeps 5. A locked file gets priority even when unrated.
    if (write_protected) {
      stars = std::min<std::uint8_t>(std::max(rating, job.lockStars), 5);
      priority = true;
    }

    const std::string folder_path = render_folder_path(job.folderTemplate, naming);
    const std::string base_name = render_file_name(job.fileTemplate, naming);

    // Copies the history knows, per file and destination.
    std::vector<std::vector<std::optional<KnownCopy>>> known(group.size(),
                                                             std::vector<std::optional<KnownCopy>>(job.dests.size()));
    std::vector<std::optional<std::string>> knownHash(group.size());
    for (std::size_t g = 0; g < group.size(); ++g) {
      const CardFile& f = job.files[group[g]];
      auto it = history.find(f.rel);
      // The history is keyed by path alone, and a camera can use a name again. Size and
      // modification time must match too, or the file is planned as new.
      if (it == history.end() || it->second.size != f.size || it->second.mtimeMs != f.mtimeMs) continue;
      const FileRecord& record = it->second;
      for (std::size_t d = 0; d < job.dests.size(); ++d) {
        for (std::size_t k = 0; k < record.dests.size(); ++k) {
          const std::filesystem::path path(record.dests[k]);
          if (!inside(path, job.dests[d])) continue;
          // A recorded copy counts only while a file of the right size is still found there; one
          // deleted or cut short since is planned again.
          auto meta = ops.stat(path, true);
          if (!meta || meta->size != f.size) continue;
          // Only a copy proven from the disk counts as verified; a record
          // without flags was never read back.
          const std::uint8_t ok = k < record.verified.size() && record.verified[k] ? 1 : 0;
          known[g][d] = KnownCopy{path, ok};
          // Reserved before the name search below, so that no new file in this or a later group is
          // given the path of a known copy.
          reserved.insert(reserved_key(path));
          knownHash[g] = record.hash;
          break;
        }
      }
    }

    std::optional<std::vector<std::vector<PlannedDest>>> chosen;
    std::string chosen_name;
    std::set<std::string> chosen_set;
    // Tries the plain name, then "_2", "_3" and so on up to "_10000". One clash rejects the
    // candidate for the whole group, which keeps the new names of companions alike.
    for (int c = 0; c < 10000 && !chosen; ++c) {
      const std::string candidate = c == 0 ? base_name : fmt::format("{}_{}", base_name, c + 1);
      // Names claimed by this attempt alone. They catch two members of the group landing on the
      // same key, and are dropped with the attempt if it fails.
      std::set<std::string> taken;
      std::vector<std::vector<PlannedDest>> entries(group.size());
      bool failed = false;
      for (std::size_t g = 0; g < group.size() && !failed; ++g) {
        const NamePieces p = split_rel(job.files[group[g]].rel);
        for (std::size_t d = 0; d < job.dests.size(); ++d) {
          if (known[g][d]) {
            const KnownCopy& k = *known[g][d];
            // A copy never read back is compared again in a verifying run,
            // so a crash or a failed check does not leave it unchecked.
            const DestState state = job.verify && k.ok == 0 ? DestState::Compare : DestState::Present;
            entries[g].push_back(PlannedDest{k.path, k.ok, 0, state});
            continue;
          }
          std::filesystem::path target = job.dests[d];
          if (!folder_path.empty()) target /= folder_path;
          target /= p.ext ? candidate + "." + *p.ext : candidate;
          std::string key = reserved_key(target);
          if (reserved.contains(key) || taken.contains(key)) {
            failed = true;
            break;
          }
          DestState state = DestState::Write;
          if (auto meta = ops.stat(target, false)) {
            // Only a regular file of equal size could already be this file's copy, so its contents
            // are left to be compared later. Anything else occupies the name and forces the next
            // number.
            if (meta->is_dir || meta->is_link || !meta->is_regular || meta->size != job.files[group[g]].size) {
              failed = true;
              break;
            }
            state = DestState::Compare;
          }
          taken.insert(std::move(key));
          // Only the second destination can be put off to the backup pass; the first is the source
          // that pass reads from.
          const std::uint8_t deferred = d == 1 && job.backupLater ? 1 : 0;
          entries[g].push_back(PlannedDest{target, 0, deferred, state});
        }
      }
      if (!failed) {
        chosen = std::move(entries);
        chosen_name = candidate;
        chosen_set = std::move(taken);
      }
    }
    // With no free name the group's slots stay empty, and its files are absent from the returned
    // plan.
    if (!chosen) continue;
    // Merged only once the whole group fits, so names from rejected attempts stay available to
    // others.
    reserved.insert(chosen_set.begin(), chosen_set.end());

    std::vector<std::filesystem::path> sidecars;
    // An .xmp that came with the group is copied like any other file, so none is generated beside
    // it.
    if (job.xmp && has_photo && !has_sidecar) {
      for (const auto& dest : job.dests) {
        std::filesystem::path path = dest;
        if (!folder_path.empty()) path /= folder_path;
        sidecars.push_back(path / (chosen_name + ".xmp"));
      }
    }
    bool primary_given = false;
    for (std::size_t g = 0; g < group.size(); ++g) {
      const CardFile& f = job.files[group[g]];
      PlannedFile planned;
      planned.rel = f.rel;
      planned.size = f.size;
      planned.mtimeMs = f.mtimeMs;
      planned.capturedMs = f.capturedMs;
      planned.readOnly = f.readOnly;
      planned.kind = f.kind;
      planned.rating = f.rating;
      planned.dests = std::move((*chosen)[g]);
      planned.knownHash = knownHash[g];
      planned.correctedMs = saturating_add(f.capturedMs, offset);
      planned.priority = priority;
      planned.stars = stars;
      // The first photo alone carries the sidecar paths, so a RAW and JPEG pair does not have the
      // same sidecar written twice.
      if (!primary_given && f.kind == CardFileKind::Photo) {
        planned.primary = true;
        planned.sidecars = sidecars;
        primary_given = true;
      }
      slots[group[g]] = std::move(planned);
    }
  }

  std::vector<PlannedFile> plan;
  for (auto& slot : slots)
    if (slot) plan.push_back(std::move(*slot));
  // A stable partition moves priority files to the front and keeps card order within both halves.
  if (job.priority && plan.size() > 1)
    std::stable_partition(plan.begin(), plan.end(), [](const PlannedFile& f) { return f.priority; });
  return plan;
}

}  // namespace marlun::ingest
