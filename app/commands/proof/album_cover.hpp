#pragma once
// The album's cover: the library item the photographer picked, named to the
// service by the remote id of its photo once that photo is online.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"
#include "core/json/value.hpp"

namespace marlun::app {

// The remote id to send, or none: the first online photo of the cover item
// (itself or as a twin) decides, even when it has no remote id.
std::optional<std::string> choose_cover_photo(const json::Value& settings, std::span<const ProofPhoto> photos);

// Sends the cover through `send` when there is one; every failure is silent.
void apply_album_cover(LibraryDb& db, const json::Value& settings, std::int64_t album_id,
                       const std::function<void(const std::string& remote_photo_id)>& send);

}  // namespace marlun::app
