#pragma once
// The walk of a card's folders: what the listing shows, no file opened.
// Kept apart from the scan so it builds alone (the fuzz target walks folders
// that its input describes).

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "ingest/card/card_records.hpp"

namespace marlun::ingest {

// Cameras nest three or four folders deep; a path the system cuts short
// (or a folder mounted inside itself) would otherwise be walked without end.
inline constexpr int kMaxCardFolderDepth = 32;

struct CardListing {
  std::vector<CardFile> files;  // in walk order, capture times not read yet
  std::uint64_t skippedOther = 0;
  // Folders and entries that could not be read, each with a line on
  // standard error: the card may hold more than was listed.
  std::uint64_t unreadable = 0;
  std::vector<UnreadableEntry> unreadableNamed;  // the first kMaxUnreadableNamed
};

CardFileKind card_file_kind(std::string_view name);

// Depth first, a folder's files before its sub-folders. Only regular files
// are listed: links, named pipes, sockets and devices are passed over, and
// folders below kMaxCardFolderDepth are counted unreadable, not walked.
CardListing walk_card_folder(const std::filesystem::path& root);

}  // namespace marlun::ingest
