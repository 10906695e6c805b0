/*
 * Folds text by lowering ASCII A to Z only, byte for byte, so the length and the bytes of other
 * UTF-8 characters stay as they are; path keys and the SQL function share this folding.
 */
#include "core/text_fold.hpp"

namespace marlun {

std::string fold_search_text(std::string_view text) {
  std::string out(text);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return out;
}

std::string make_path_key(std::string_view text) { return fold_search_text(text); }

void call_vfold_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // NULL folds to an empty text, while numbers and blobs are refused instead of converted.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
    return;
  }
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_error(ctx, "vfold: wrong parameter type at index 0", -1);
    return;
  }
  auto s = fold_search_text(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

}  // namespace marlun
