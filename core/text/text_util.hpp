#pragma once
// Small text helpers shared by the proof store, sidecars, develop exports and folder lookups.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace marlun {

// True when the folded word key of target is not empty and equals that of candidate:
// case, accents, runs of blanks, '-' and '_' and separators at either end make no difference.
bool same_folded_path(std::string_view candidate, std::string_view target);

// Whole-string lower case by Unicode's default full mapping, final sigma included.
// Invalid UTF-8 sequences come out as U+FFFD.
std::string lowercase_text(std::string_view text);

// The texts trimmed of Unicode white space and lower-cased, as a set; a text
// that is empty once trimmed adds nothing. Two tag lists hold the same tags
// when their sets are equal.
std::unordered_set<std::string> folded_text_set_nonempty(std::span<const std::string> texts);

// Unicode normalization form C; pure ASCII text comes back as it is.
std::string nfc_text(std::string_view text);

// The text without Unicode White_Space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// Text from a client made safe to store and show: tab -> blank, line feeds kept only when
// asked, other controls and bidi controls dropped, white space trimmed at both ends.
std::string sanitize_client_text(std::string_view text, bool keep_newlines);

// Text safe inside XML content and attribute values: "&", "<", ">" and the
// double quote as entities, and what XML cannot hold dropped (the controls
// below U+0020 but tab, line feed and carriage return, and the non-characters
// U+FFFE and U+FFFF). Bytes that are not UTF-8 stay as they are. The rules
// say what a writer keeps beyond that; by default the apostrophe is an entity
// too and the three controls and the C1 controls (with DEL) stay.
struct XmlEscapeRules {
  bool apostrophe_entity = true;              // "&apos;", else "'" as it is
  std::string_view kept_controls = "\t\n\r";  // which of the three stay
  bool c1_controls = true;                    // DEL and U+0080..U+009F
};
std::string xml_escape(std::string_view text, const XmlEscapeRules& rules = {});

std::string join_string_list(std::span<const std::string> items, std::string_view separator);

// The first `n` characters (code points, not bytes) of UTF-8 text, or all of
// it when it is shorter; nothing marks the cut.
std::string collect_first_chars(std::string_view text, std::size_t n);

// Checks UTF-8 validity; on failure gives the byte offset of the bad sequence.
std::optional<std::size_t> utf8_error_offset(std::string_view s);

// Path bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string path_text_lossy(const std::filesystem::path& path);

// One step over names from the system (path components, file names): the next
// text that is not empty once invalid bytes read as U+FFFD, the C0 and C1
// controls and DEL are removed and white space is trimmed from its ends. The
// span moves past every text looked at.
std::optional<std::string> first_clean_text(std::span<const std::string>& rest);

}  // namespace marlun
