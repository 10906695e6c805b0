#pragma once
// Memory cards: which mounted volumes are camera cards, what is on one, how
// far its files are already safe, and ejecting it. Cards are removable
// volumes mounted directly in one of the card folders (/media/$USER,
// /run/media/$USER, /mnt by default).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/threads.hpp"
#include "decode/io/decode_env.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/card/card_walk.hpp"
#include "ingest/engine/card_history.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::ingest {

// Where cards are mounted and how to reach the system for them.
struct CardPlaces {
  // Folders whose direct sub-folders are card mount points.
  std::vector<std::filesystem::path> roots;
  std::shared_ptr<const platform::VolumeProvider> volumes;
  std::shared_ptr<platform::ProgramRunner> runner;

  // /media/$USER, /run/media/$USER and /mnt, the Linux mount table, udisksctl.
  static CardPlaces system();
};

// The card folder that holds `path` directly, if any.
bool in_card_folder(const CardPlaces& places, const std::filesystem::path& path);

std::vector<std::filesystem::path> list_volume_roots(const CardPlaces& places);
bool has_camera_folder(const std::filesystem::path& root);

// (folder of rel, lower-cased stem of its name).
std::pair<std::string, std::string> card_group_key(std::string_view rel);
// Milliseconds since 1970 from a capture text; none when it has another form.
std::optional<std::int64_t> parse_capture_text(std::string_view text);

// A card's label: the name of its root folder, "" for a card mount point in a
// card folder and for "/".
std::string card_label(const std::filesystem::path& root, const CardPlaces& places);
// The counts, bytes and first and last capture of `scan.files`.
void count_card_files(CardScan& scan);

// Errors: the root's own attributes (Io), or InvalidArgument "not a folder".
// The capture times are read on two of `workers`.
Result<CardScan> scan_card(Workers& workers, const std::string& root, const CardPlaces& places,
                           const decode::DecodeEnv& env);

CardCopyStatus card_copy_status(const CardScan& scan, const CardRecord& record, const CardPlaces& places);

// The card root can no longer be listed, or is a card mount point that is no
// longer mounted (its empty folder may still be there).
bool card_root_gone(const std::filesystem::path& root, const CardPlaces& places);

// "not a mounted card" outside the card folders; else the unmount and power
// off of its device, failing with the tool's trimmed error output.
std::expected<void, std::string> eject_card(const std::string& path, const CardPlaces& places);

}  // namespace marlun::ingest
