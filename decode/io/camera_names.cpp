/*
 * Builds a display name by trimming both texts, choosing a brand from the maker and removing that
 * brand from the front of the model so that it is not said twice. The brand comes from a table
 * when the maker's first word is known there, else from the maker text cut at a company suffix.
 * Comparisons use lower-cased copies, while the output keeps the model's own spelling.
 */
#include "decode/io/camera_names.hpp"

#include <array>
#include <utility>

#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::decode {

namespace {

// Keyed by the maker's first word in lower case, so a key holding a space, hyphen or underscore
// could never match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kCameraBrands{{
    {"nikon", "Nikon"},     {"sony", "Sony"},       {"canon", "Canon"},     {"fujifilm", "Fujifilm"},
    {"fuji", "Fujifilm"},   {"olympus", "Olympus"}, {"om", "OM System"},    {"panasonic", "Panasonic"},
    {"pentax", "Pentax"},   {"ricoh", "Ricoh"},     {"leica", "Leica"},     {"hasselblad", "Hasselblad"},
    {"samsung", "Samsung"}, {"apple", "Apple"},     {"google", "Google"},   {"dji", "DJI"},
    {"gopro", "GoPro"},     {"sigma", "Sigma"},     {"xiaomi", "Xiaomi"},   {"huawei", "Huawei"},
    {"phase", "Phase One"}, {"kodak", "Kodak"},     {"minolta", "Minolta"}, {"konica", "Konica Minolta"},
}};

// Matched by exact case and with the leading space. A trimmed maker does not start with a space,
// so the cut leaves at least one character.
constexpr std::array<std::string_view, 9> kCompanySuffixes{
    " CORPORATION", " Corporation", " CORP.", " Corp.", " CO.,LTD", " Co., Ltd.", " IMAGING", " Imaging", " Inc.",
};

bool is_exif_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims characters for which `strip` holds from both ends.
template <class Pred>
std::string_view trim_by(std::string_view text, Pred strip) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!strip(utf8::decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // Goes forward and remembers where the last kept character ended, so white space inside the text
  // stays and a multi-byte character is not entered from its middle.
  for (std::size_t i = begin; i < text.size();)
    if (!strip(utf8::decode_at(text, i))) end = i;
  return text.substr(begin, end - begin);
}

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

// "nikon" matches "nikon d850" but not "nikonos". An empty prefix is refused, as it would match
// every model.
bool starts_with_word(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.starts_with(prefix) &&
         (text.size() == prefix.size() || is_separator(text[prefix.size()]));
}

}  // namespace

std::string trim_exif_text(std::string_view text) {
  return std::string(trim_by(text, [](UChar32 c) { return c == 0 || is_exif_space(c); }));
}

std::optional<std::string> camera_display_name(std::optional<std::string_view> maker_in,
                                               std::optional<std::string_view> model_in) {
  std::optional<std::string> maker, model;
  if (maker_in)
    if (auto t = trim_exif_text(*maker_in); !t.empty()) maker = std::move(t);
  if (model_in)
    if (auto t = trim_exif_text(*model_in); !t.empty()) model = std::move(t);
  if (!maker) return model;

  std::size_t word_end = 0;
  while (word_end < maker->size() && !is_separator((*maker)[word_end])) ++word_end;
  const std::string key = lowercase_text(std::string_view(*maker).substr(0, word_end));
  std::string brand;
  bool known = false;
  for (const auto& [k, b] : kCameraBrands)
    if (k == key) {
      brand = b;
      known = true;
      break;
    }
  if (!known) {
    std::string_view cut = *maker;
    // Everything from the suffix onward is dropped, even when more text follows it.
    for (std::string_view suffix : kCompanySuffixes)
      if (auto at = cut.find(suffix); at != std::string_view::npos) cut = cut.substr(0, at);
    brand = std::string(trim_by(cut, is_exif_space));
  }
  if (!model) return brand;

  const std::string lower_model = lowercase_text(*model);
  // The full brand is tried before the single word: with "KONICA MINOLTA" in both texts, trying
  // "konica" first would leave "MINOLTA" in the model and repeat it.
  for (const std::string& prefix : {lowercase_text(brand), lowercase_text(*maker), key}) {
    if (!starts_with_word(lower_model, prefix)) continue;
    // Lower-casing may change byte lengths outside ASCII; the prefix's own
    // length in the model is found by lower-casing the model's start.
    std::size_t cut = prefix.size();
    if (lower_model.size() != model->size()) {
      cut = 0;
      // Grows the cut byte by byte until the lower-cased start of the model is as long as the
      // prefix.
      while (cut < model->size() && lowercase_text(std::string_view(*model).substr(0, cut)).size() < prefix.size())
        ++cut;
    }
    std::string_view rest = std::string_view(*model).substr(std::min(cut, model->size()));
    // "OM-1" is a model name, not the brand "OM" and a model "-1".
    if (rest.starts_with('-')) continue;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '_')) rest.remove_prefix(1);
    if (rest.empty()) return brand;
    return brand + " " + std::string(rest);
  }
  // Reached when no prefix was removed: maker "OM Digital Solutions" with model "OM-1" gives "OM
  // System OM-1".
  return brand + " " + *model;
}

}  // namespace marlun::decode
