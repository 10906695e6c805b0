// Saved names keep no character that shows as nothing: a page could name its
// file "photo.jpg<ZERO WIDTH SPACE>.exe", or make two names look alike. Each
// becomes "_" as the unsafe and bidirectional ones do; their neighbours stay.
#include <gtest/gtest.h>

#include <string>

#include "collect/saved_names.hpp"

namespace marlun::collect {
namespace {

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(CollectSavedNames, InvisibleCharactersAreReplacedAsUnsafeOnes) {
  const Case cases[] = {
      {"ZERO WIDTH SPACE", "photo.jpg\u200B.exe", "photo.jpg_.exe"},
      {"ZERO WIDTH NON-JOINER", "a\u200Cb.png", "a_b.png"},
      {"ZERO WIDTH JOINER", "a\u200Db.png", "a_b.png"},
      {"WORD JOINER", "a\u2060b.png", "a_b.png"},
      {"FUNCTION APPLICATION", "a\u2061b.png", "a_b.png"},
      {"INVISIBLE TIMES", "a\u2062b.png", "a_b.png"},
      {"INVISIBLE SEPARATOR", "a\u2063b.png", "a_b.png"},
      {"INVISIBLE PLUS", "a\u2064b.png", "a_b.png"},
      {"BYTE ORDER MARK", "\uFEFFphoto.png", "_photo.png"},
      {"SOFT HYPHEN", "pho\u00ADto.png", "pho_to.png"},
      {"LINE SEPARATOR", "a\u2028b.png", "a_b.png"},
      {"PARAGRAPH SEPARATOR", "a\u2029b.png", "a_b.png"},
      {"LANGUAGE TAG", "a\U000E0001b.png", "a_b.png"},
      {"TAG LATIN SMALL LETTER E", "photo\U000E0065\U000E0078\U000E0065.png", "photo___.png"},
      {"CANCEL TAG", "a\U000E007Fb.png", "a_b.png"},
      {"first of the tag block", "a\U000E0000b.png", "a_b.png"},
      {"HANGUL CHOSEONG FILLER", "a\u115Fb.png", "a_b.png"},
      {"HANGUL JUNGSEONG FILLER", "a\u1160b.png", "a_b.png"},
      {"HANGUL FILLER", "a\u3164b.png", "a_b.png"},
      {"HALFWIDTH HANGUL FILLER", "a\uFFA0b.png", "a_b.png"},
      {"nothing but invisible ones", "\u200B\uFEFF\u3164", "image"},
      {"a separator at the end is not white space to trim away", "photo.png\u2028", "photo.png_"},
      // The visible characters beside them stay.
      {"ZERO WIDTH's neighbours", "a\u200Ab\u200Ec\u2010d.png", "a\u200Ab_c\u2010d.png"},
      {"beside SOFT HYPHEN", "\u00AC\u00AE.png", "\u00AC\u00AE.png"},
      {"Hangul letters", "\u1100\u1161\u3131\uFFA1.png", "\u1100\u1161\u3131\uFFA1.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.what;
  // The media type's extension then follows the visible name.
  EXPECT_EQ(download_extension_for("photo.jpg\u200B", "image/png"), "photo.jpg_.png");
}

}  // namespace
}  // namespace marlun::collect
