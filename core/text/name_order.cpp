#include "core/text/name_order.hpp"

#include "core/text/text_util.hpp"

namespace marlun {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digit_run_end(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

}  // namespace

bool less_natural_order(std::string_view a, std::string_view b) {
  // Byte by byte is character by character here: in UTF-8 the first differing byte of two
  // characters orders them as their code points, and digits are single bytes that never
  // occur inside another character.
  std::size_t i = 0, j = 0;
  while (true) {
    if (j == b.size()) return false;
    if (i == a.size()) return true;
    if (!is_digit(a[i]) || !is_digit(b[j])) {
      auto ca = static_cast<unsigned char>(a[i]);
      auto cb = static_cast<unsigned char>(b[j]);
      if (ca != cb) return ca < cb;
      ++i;
      ++j;
      continue;
    }
    std::size_t ea = digit_run_end(a, i), eb = digit_run_end(b, j);
    while (i < ea && a[i] == '0') ++i;
    while (j < eb && b[j] == '0') ++j;
    std::string_view na = a.substr(i, ea - i), nb = b.substr(j, eb - j);
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    i = ea;
    j = eb;
  }
}

bool compare_two_names_ignoring_case(const FinalFileRecord& x, const FinalFileRecord& y) {
  auto dx = lowercase_text(x.rel_dir), dy = lowercase_text(y.rel_dir);
  if (dx != dy) return dx < dy;
  return lowercase_text(x.file_name) < lowercase_text(y.file_name);
}

}  // namespace marlun
