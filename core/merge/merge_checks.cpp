/*
 * Holds names, texts and item values read from a source file to the limits the commands apply. A
 * name is either refused with a reason by name_refusal or shortened in place by cut_to_name, and
 * shown_name makes a refused one printable. correct_item_values edits one row in place and counts
 * its changes. The length cuts all go through character_cut, so they fall between characters.
 */
#include "core/merge/merge_checks.hpp"

#include <limits>
#include <variant>

#include "core/editing/ratings.hpp"
#include "core/json/strict.hpp"

namespace marlun {

namespace {

// Long enough to tell two names apart in a report, short enough for a line.
constexpr std::size_t kShownNameBytes = 80;

// The longest start of `text` of at most `limit` bytes that ends between two
// UTF-8 characters.
std::size_t character_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte dropped, and while it is a continuation byte the cut would split a
  // character. With a limit of 80 and a three-byte character at bytes 79 to 81, cut steps back
  // from 80 to 79.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool cut_at(std::string& text, std::size_t at) {
  // npos is past every size too, so a search that found nothing cuts nothing.
  if (at >= text.size()) return false;
  text.resize(at);
  return true;
}

// Each correction sets the value and counts one.
struct Corrector {
  SourceItemRow& row;
  std::size_t changed = 0;
  void set(std::size_t at, db::SqlValue v) {
    row[at] = std::move(v);
    ++changed;
  }
  const std::int64_t* integer(std::size_t at) const { return std::get_if<std::int64_t>(&row[at].v); }
  std::string* text(std::size_t at) { return std::get_if<std::string>(&row[at].v); }
};

}  // namespace

std::optional<CoreError> name_refusal(std::string_view name) {
  const json::TextFault fault = json::name_fault(name);
  if (fault == json::TextFault::none) return std::nullopt;
  return CoreError::invalid_argument(json::describe_fault(fault, "name", json::kMaxNameBytes));
}

std::string shown_name(std::string_view name) {
  if (json::name_fault(name) == json::TextFault::none) return std::string(name);
  const std::size_t cut = character_cut(name, kShownNameBytes);
  return json::debug_quoted(name.substr(0, cut)) + (cut < name.size() ? "…" : "");
}

bool cut_to_name(std::string& name) {
  // Kept in a variable because the length cut must run after a NUL cut as well, and either one
  // counts as a change.
  const bool at_nul = cut_at(name, name.find('\0'));
  return cut_at(name, character_cut(name, json::kMaxNameBytes)) || at_nul;
}

bool cut_to_free_text(std::string& text) { return cut_at(text, character_cut(text, json::kMaxTextBytes)); }

std::size_t correct_item_values(SourceItemRow& row) {
  namespace si = source_item;
  Corrector c{row};
  // A rating that is not an integer, NULL included, becomes 0; the checks below leave a NULL as it
  // is.
  if (const auto* r = c.integer(si::kRating); !r || !is_valid_rating(*r))
    c.set(si::kRating, db::SqlValue{std::int64_t{0}});
  if (const std::string* label = c.text(si::kLabel); label && !is_known_label(*label))
    c.set(si::kLabel, db::SqlValue{std::monostate{}});
  if (std::string* title = c.text(si::kTitle); title && cut_to_name(*title)) ++c.changed;
  for (std::size_t at : {si::kNote, si::kUrl})
    if (std::string* text = c.text(at); text && cut_to_free_text(*text)) ++c.changed;
  if (const auto* size = c.integer(si::kFileSize); size && *size < 0)
    c.set(si::kFileSize, db::SqlValue{std::int64_t{0}});
  for (std::size_t at : {si::kPixelWidth, si::kPixelHeight})
    if (const auto* side = c.integer(at); side && (*side < 0 || *side > std::numeric_limits<std::uint32_t>::max()))
      c.set(at, db::SqlValue{std::monostate{}});
  if (const auto* ms = c.integer(si::kDurationMs); ms && *ms < 0)
    c.set(si::kDurationMs, db::SqlValue{std::monostate{}});
  return c.changed;
}

}  // namespace marlun
