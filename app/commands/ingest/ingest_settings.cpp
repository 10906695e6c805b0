/*
 * Loads, changes and saves the ingest settings file. A change goes through update_ingest_settings,
 * which holds the lock while it reads the file, sorts the outcome into loaded, missing, unreadable
 * or unusable, applies the caller's change and writes the whole record back. The apply functions
 * alter only the record in memory, while the record functions wrap them in such an update. The
 * codecs at the end store the two string-keyed maps as plain JSON objects.
 */
#include "app/commands/ingest/ingest_settings.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "core/text/text_util.hpp"
#include "ingest/engine/card_history.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

IngestSettings default_ingest_settings() { return IngestSettings{}; }

fs::path ingest_settings_path(const fs::path& ingest_dir) { return ingest_dir / "settings.json"; }

// Every decoding error becomes an empty result, so the reason is not passed on.
std::optional<IngestSettings> parse_settings_text(std::string_view text) {
  // A file that begins with a byte-order mark is not ours.
  auto parsed = json::decode_document<IngestSettings>(text, [](const json::Value& v, const json::Source& s) {
    return json::decode_record<IngestSettings>(v, s, json::record_of<IngestSettings>);
  });
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

namespace {

// Rewrites compact JSON into the file's indented form.
std::string indent_compact_json(std::string_view compact) {
  // One pass over the text, with depth counting the open brackets. {"a":[],"b":1} becomes an
  // opening brace, then "a": [], and "b": 1 on lines indented by two spaces, then the closing
  // brace at the margin. The input must be compact, since spaces outside strings would be copied
  // as they are.
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    // Inside a string everything is copied as it stands, so a comma or brace in a show name does
    // not break the line.
    if (in_string) {
      out += c;
      // A backslash takes the next character with it; otherwise the quote in \" would end the
      // string too early.
      if (c == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty object or array stays on one line. Its closing bracket is consumed here, so
        // depth must not change.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        // Lowered before the line break, so the closing bracket lines up with the line that opened
        // it.
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

void warn(std::string_view what) { diag::warn("[ingest]", fmt::format("settings: {}", what)); }

}  // namespace

std::string settings_file_text(const IngestSettings& settings) {
  return indent_compact_json(json::to_json(settings, 1024));
}

SettingsRead read_ingest_settings_file(const fs::path& ingest_dir) {
  const fs::path path = ingest_settings_path(ingest_dir);
  // Starts out as Missing, which the early return for an absent file relies on.
  SettingsRead out;
  auto failed = [&](int err) {
    out.state = SettingsFileState::Unreadable;
    out.problem = fmt::format("{}: {}", path_text_lossy(path), IoError::from_errno(err).display());
    return out;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either.
    if (err == ENOENT || err == ENOTDIR) return out;  // Missing
    return failed(err);
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return failed(err);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto parsed = parse_settings_text(bytes);
  if (!parsed) {
    out.state = SettingsFileState::Unusable;
    out.problem = fmt::format("{}: not a settings record", path_text_lossy(path));
    return out;
  }
  out.state = SettingsFileState::Loaded;
  out.settings = std::move(*parsed);
  return out;
}

// Drops the state and the problem text. A caller that goes on to write needs the full read, to
// tell a missing file from one that must not be replaced.
std::optional<IngestSettings> load_ingest_settings(const fs::path& ingest_dir) {
  return read_ingest_settings_file(ingest_dir).settings;
}

IngestSettings load_ingest_settings_or_default(const fs::path& ingest_dir) {
  return load_ingest_settings(ingest_dir).value_or(default_ingest_settings());
}

std::expected<void, IoError> save_ingest_settings(const fs::path& ingest_dir, const IngestSettings& settings) {
  return ingest::write_file_via_tmp(ingest_settings_path(ingest_dir), settings_file_text(settings));
}

void update_ingest_settings(std::mutex& settings_lock, const fs::path& ingest_dir,
                            const std::function<void(IngestSettings&)>& change, std::int64_t now_ms) {
  // Held until the function returns, so the change callback runs under the lock too. It must not
  // call anything that takes the same mutex, which is not recursive.
  std::lock_guard hold(settings_lock);
  SettingsRead read = read_ingest_settings_file(ingest_dir);
  // Stays in use for a missing file and for an unusable one whose content has been kept.
  IngestSettings settings = default_ingest_settings();
  switch (read.state) {
    case SettingsFileState::Loaded:
      settings = std::move(*read.settings);
      break;
    case SettingsFileState::Missing:
      break;
    case SettingsFileState::Unreadable:
      // Replacing it with the defaults would lose the user's record.
      warn(fmt::format("{}; left unchanged", read.problem));
      return;
    case SettingsFileState::Unusable: {
      // Must succeed before the save below replaces the file; if it fails, the function returns
      // and the change is dropped.
      auto kept = platform::keep_damaged_file(ingest_settings_path(ingest_dir), now_ms);
      if (!kept) {
        warn(fmt::format("{}; could not keep a copy: {}; left unchanged", read.problem, kept.error()));
        return;
      }
      warn(fmt::format("{}; kept as {}", read.problem, path_text_lossy(*kept)));
      break;
    }
  }
  change(settings);
  if (auto saved = save_ingest_settings(ingest_dir, settings); !saved) warn(saved.error().display());
}

void apply_recent_entry(IngestSettings& settings, std::string_view show, std::string_view client, std::int64_t now_ms) {
  std::string name = trimmed(show);
  // Removing before inserting keeps a show from appearing twice: with A, B, C stored, using B
  // again gives B, A, C. The comparison is exact, so names that differ in case are separate shows.
  std::erase_if(settings.recent, [&](const RecentShow& r) { return r.show == name; });
  settings.recent.insert(settings.recent.begin(), RecentShow{name, trimmed(client), now_ms});
  // The newest entry is in front, so the cut takes the oldest ones off the end.
  if (settings.recent.size() > kMaxRecentShows) settings.recent.resize(kMaxRecentShows);
}

void apply_clock_offset_and_segments(IngestSettings& settings, const std::optional<std::string>& camera,
                                     std::int64_t offset_s, const std::string& show,
                                     const std::vector<SegmentDef>& segments) {
  // Without a camera name there is no key to store the offset under. An offset of 0 is stored as
  // no entry at all.
  if (camera && !camera->empty()) {
    if (offset_s != 0)
      settings.clockOffsets.values.insert_or_assign(*camera, offset_s);
    else
      settings.clockOffsets.values.erase(*camera);
  }
  // An empty list leaves the segments remembered for this show as they were.
  if (segments.empty()) return;
  auto& shows = settings.showSegments.values;
  shows.insert_or_assign(show, segments);
  // The age of a show is the start of its first segment, not when it was last used. With 31 shows
  // stored, the one with the smallest start goes; a show with an empty list counts as 0.
  while (shows.size() > kMaxShowSegments) {
    auto first_start = [](const std::vector<SegmentDef>& list) { return list.empty() ? 0 : list.front().startMs; };
    // Keys ascend, so the first smallest start found is the one with the first name.
    auto oldest = shows.begin();
    for (auto it = shows.begin(); it != shows.end(); ++it)
      if (first_start(it->second) < first_start(oldest->second)) oldest = it;
    shows.erase(oldest);
  }
}

void record_recent_ingest_entry(std::mutex& settings_lock, const fs::path& ingest_dir, std::string_view show,
                                std::string_view client) {
  // One reading of the clock serves both the entry's time and the name of a kept damaged file.
  const std::int64_t now = ingest::now_ms();
  update_ingest_settings(
      settings_lock, ingest_dir, [&](IngestSettings& s) { apply_recent_entry(s, show, client, now); }, now);
}

void record_clock_offset_and_segments(std::mutex& settings_lock, const fs::path& ingest_dir,
                                      const std::optional<std::string>& camera, std::int64_t offset_s,
                                      const std::string& show, const std::vector<SegmentDef>& segments) {
  // The time is needed only for naming a damaged file that is kept; neither offsets nor segments
  // store it.
  update_ingest_settings(
      settings_lock, ingest_dir,
      [&](IngestSettings& s) { apply_clock_offset_and_segments(s, camera, offset_s, show, segments); },
      ingest::now_ms());
}

}  // namespace marlun::app

namespace marlun::json {

namespace {

// Read decodes a single value, and the first one that fails rejects the whole map.
template <class T, auto Read>
Decoded<std::map<std::string, T>> read_string_map(const Value& v, const Source& s) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map", s));
  std::map<std::string, T> out;
  // Members in the text's order: a repeated key's later value wins.
  for (const auto& m : v.as_object()) {
    auto r = Read(m.value, s);
    if (!r) return std::unexpected(std::move(r.error()));
    out.insert_or_assign(m.key, std::move(*r));
  }
  return out;
}

}  // namespace

Decoded<app::ClockOffsets> Codec<app::ClockOffsets>::read(const Value& v, const Source& s) {
  auto r = read_string_map<std::int64_t, read_i64>(v, s);
  if (!r) return std::unexpected(std::move(r.error()));
  return app::ClockOffsets{std::move(*r)};
}

// The map iterates in key order, so equal settings give the same text whatever order the cameras
// were added in.
void Codec<app::ClockOffsets>::write(Writer& w, const app::ClockOffsets& m) {
  w.begin_object();
  for (const auto& [k, v] : m.values) {
    w.key(k);
    w.value(v);
  }
  w.end_object();
}

Decoded<app::ShowSegments> Codec<app::ShowSegments>::read(const Value& v, const Source& s) {
  // Each value is a list of segments, decoded by the list codec that write uses as well.
  auto r = read_string_map<std::vector<ingest::SegmentDef>, Codec<std::vector<ingest::SegmentDef>>::read>(v, s);
  if (!r) return std::unexpected(std::move(r.error()));
  return app::ShowSegments{std::move(*r)};
}

void Codec<app::ShowSegments>::write(Writer& w, const app::ShowSegments& m) {
  w.begin_object();
  for (const auto& [k, v] : m.values) {
    w.key(k);
    Codec<std::vector<ingest::SegmentDef>>::write(w, v);
  }
  w.end_object();
}

}  // namespace marlun::json
