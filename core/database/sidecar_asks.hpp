#pragma once
// The items that wait for their XMP sidecar to be written. An edit of what a
// sidecar holds (rating, label, tags) asks for its items' sidecars inside its
// own transaction: a kill between two transactions could otherwise leave the
// edit stored and its sidecar old, with nothing to say so at the next start.

#include <cstdint>
#include <span>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// Whether an edit asks for its items' sidecars: only those that the
// write-back follows do.
enum class SidecarAsk : bool { No = false, Yes = true };

// Inside the caller's transaction: each existing item of `ids` waits for its
// sidecar, moved to the end when it already did. A new row means a new
// sequence number, so a writer that read the old one settles only that.
Status note_sidecars_waiting(db::Connection& c, std::span<const std::int64_t> ids);

// The same, with the library's XMP writing on; nothing when it is off.
Status ask_for_sidecars(db::Connection& c, std::span<const std::int64_t> ids);

}  // namespace marlun
