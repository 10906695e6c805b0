/*
 * Turns one batch of watcher events into an ordered list of library changes, keeping no state
 * between batches. A batch with errors collapses into a single Rescan; otherwise each event is
 * translated on its own, and its paths are dropped unless is_candidate_media_path accepts them.
 * That test looks at the text of a path and not at the disk, so it also answers for files already
 * gone.
 */
#include "core/scan/watch_filter.hpp"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/scan/media_extensions.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

namespace fs = std::filesystem;

// The components as a path walk sees them: no empty names from repeated or
// trailing separators, and "." only where it leads.
std::vector<std::string> components(const fs::path& path) {
  // "/a//b/./c/" gives "/", "a", "b", "c", while "./a" keeps its leading "."; ".." is kept and not
  // resolved.
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty()) continue;
    if (text == "." && !out.empty()) continue;
    out.push_back(text);
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_name(std::string_view text) { return text != "/" && text != "." && text != ".."; }

}  // namespace

bool is_candidate_media_path(const fs::path& root, const fs::path& path) {
  std::vector<std::string> parts = components(path);
  const std::vector<std::string> root_parts = components(root);
  // The root's own components are cut off first, so a library under "/home/.pics" is not ruled out
  // by its own dot folder. Whole components are compared: "/lib" is no prefix of "/library/a.jpg".
  // A path outside root is checked in full.
  if (root_parts.size() <= parts.size() && std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
  }
  for (const std::string& text : parts) {
    // Caches, trash and other programs' catalogues are not the library's files.
    if (text.starts_with('.') && text != "." && text != "..") return false;
    if (ascii_iequals(text, "CaptureOne")) return false;
  }
  if (parts.empty() || !is_name(parts.back())) return true;
  const std::string_view name = parts.back();
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return true;  // perhaps a folder
  const std::string_view ext = name.substr(dot + 1);
  // An extension that is not UTF-8 cannot be judged, so the path is kept rather than lost.
  if (utf8_error_offset(ext)) return true;
  return is_media_extension(ext);
}

std::vector<WatchChange> handle_watch_events(const fs::path& root, const platform::WatchBatch& batch) {
  using Event = platform::WatchEvent;
  std::vector<WatchChange> out;
  // Events may be missing from a batch with errors, so those present are dropped and the rescan
  // stands in for them.
  if (!batch.errors.empty()) {
    for (const std::string& error : batch.errors) diag::warn(fmt::format("watcher: {}", error));
    out.push_back({WatchChange::Rescan{}});
    return out;
  }
  for (const Event& event : batch.events) {
    if (event.needs_rescan) {
      out.push_back({WatchChange::Rescan{}});
      continue;
    }
    auto kept = [&](const fs::path& p) { return is_candidate_media_path(root, p); };
    auto each_kept = [&](auto make) {
      for (const fs::path& p : event.paths)
        if (kept(p)) out.push_back({make(p)});
    };
    switch (event.kind) {
      case Event::Kind::Create:
        each_kept([](const fs::path& p) { return WatchChange::Created{p}; });
        break;
      case Event::Kind::Modify:
        if (event.modify != Event::ModifyKind::Name) {
          each_kept([](const fs::path& p) { return WatchChange::Modified{p}; });
        } else if (event.rename == Event::RenameMode::From) {
          each_kept([](const fs::path& p) { return WatchChange::Removed{p}; });
        } else if (event.rename == Event::RenameMode::Both && event.paths.size() == 2) {
          const fs::path& from = event.paths[0];
          const fs::path& to = event.paths[1];
          // A rename can cross the filter: if only the new name passes, it looks like a new file;
          // if only the old one passes, like a removal; if neither does, nothing is reported.
          const bool keep_from = kept(from);
          const bool keep_to = kept(to);
          if (keep_from && keep_to) {
            out.push_back({WatchChange::NameChanged{from, to}});
          } else if (keep_from) {
            out.push_back({WatchChange::Removed{from}});
          } else if (keep_to) {
            out.push_back({WatchChange::Created{to}});
          }
        } else {
          // The other rename modes, and Both without exactly two paths, count as Created for each
          // kept path.
          each_kept([](const fs::path& p) { return WatchChange::Created{p}; });
        }
        break;
      case Event::Kind::Remove:
        each_kept([](const fs::path& p) { return WatchChange::Removed{p}; });
        break;
      case Event::Kind::Other:
        out.push_back({WatchChange::Rescan{}});
        break;
      case Event::Kind::Any:
      case Event::Kind::Access:
        break;
    }
  }
  return out;
}

}  // namespace marlun
