#pragma once
// Star ratings and colour labels of items, each change logged in the event log.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// Each call is one transaction on the writer: row updates, their event
// records and, when asked, the sidecars of the given items (changed or not)
// are committed together or not at all. Items a closed lock hides are
// written as missing ones are: not found, or skipped.
Status set_item_rating(LibraryDb& db, std::int64_t item_id, std::uint8_t rating, SidecarAsk ask = SidecarAsk::No);
// Missing and unchanged items are skipped; gives the number changed.
Result<std::uint64_t> set_items_rating(LibraryDb& db, std::span<const std::int64_t> item_ids, std::uint8_t rating,
                                       SidecarAsk ask = SidecarAsk::No);
// nullopt clears the label.
Status set_item_label(LibraryDb& db, std::int64_t item_id, std::optional<std::string_view> label,
                      SidecarAsk ask = SidecarAsk::No);
Result<std::uint64_t> set_items_label(LibraryDb& db, std::span<const std::int64_t> item_ids,
                                      std::optional<std::string_view> label, SidecarAsk ask = SidecarAsk::No);

// Runs on the caller's connection (or transaction); a missing item is the
// layer's "Query returned no rows".
Result<std::int64_t> get_item_rating(db::Connection& c, std::int64_t item_id);

// 0 (not rated) to 5 stars.
bool is_valid_rating(std::int64_t rating);
bool is_known_label(std::string_view label);

}  // namespace marlun
