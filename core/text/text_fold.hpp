#pragma once
// Text folding for searches, and the splits of search text, names and extension lists.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlun {

// Lower case, no combining marks, d-with-stroke as d. Used on both sides of every search.
std::string fold_search_text(std::string_view text);

// Splits folded text into FTS5 prefix terms: "word"*.
class FtsPrefixTerms {
 public:
  explicit FtsPrefixTerms(std::string_view folded) : s_(folded) {}
  std::optional<std::string> next();  // next_fts_prefix_term
 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};
std::vector<std::string> fts_prefix_terms(std::string_view folded);

// Normalised extensions of a list: trimmed, leading dots removed, lower-cased, empties skipped.
class NormalizedExtensions {
 public:
  explicit NormalizedExtensions(const std::vector<std::string>& list) : list_(list) {}
  std::optional<std::string> next();  // next_normalized_extension
 private:
  const std::vector<std::string>& list_;
  std::size_t i_ = 0;
};
std::vector<std::string> normalized_extensions(const std::vector<std::string>& list);

// Words of a name split at Unicode white space, '-' and '_'; views into the text.
class NameWords {
 public:
  explicit NameWords(std::string_view text) : s_(text) {}
  std::optional<std::string_view> next();  // next_name_word
 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};
std::vector<std::string_view> name_words(std::string_view text);

// The bytes as text when they are valid UTF-8, else nothing.
std::optional<std::string_view> utf8_text_or_none(std::string_view bytes);

}  // namespace marlun
