// Saved names keep no character that shows as nothing: a page could name its
// file "photo.jpg<ZERO WIDTH SPACE>.exe", or make two names look alike. Each
// becomes "_" as the unsafe and bidirectional ones do; their neighbours stay.
// The two joiners are part of how Persian, Indic and emoji words are written,
// so they stay where they join.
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

// Format characters (general category Cf) and the other characters that show
// as nothing, each between two letters where it would pass unseen.
TEST(CollectSavedNames, EveryFormatCharacterAndBlankSignIsReplaced) {
  const Case cases[] = {
      {"MONGOLIAN VOWEL SEPARATOR", "a\u180Eb.png", "a_b.png"},
      {"INTERLINEAR ANNOTATION ANCHOR", "a\uFFF9b.png", "a_b.png"},
      {"INTERLINEAR ANNOTATION TERMINATOR", "a\uFFFBb.png", "a_b.png"},
      {"COMBINING GRAPHEME JOINER", "a\u034Fb.png", "a_b.png"},
      {"INHIBIT SYMMETRIC SWAPPING", "a\u206Ab.png", "a_b.png"},
      {"NOMINAL DIGIT SHAPES", "a\u206Fb.png", "a_b.png"},
      {"MUSICAL SYMBOL BEGIN BEAM", "a\U0001D173b.png", "a_b.png"},
      {"MUSICAL SYMBOL END PHRASE", "a\U0001D17Ab.png", "a_b.png"},
      {"MUSICAL SYMBOL NULL NOTEHEAD", "a\U0001D159b.png", "a_b.png"},
      {"KHMER VOWEL INHERENT AQ", "a\u17B4b.png", "a_b.png"},
      {"KHMER VOWEL INHERENT AA", "a\u17B5b.png", "a_b.png"},
      {"MONGOLIAN FREE VARIATION SELECTOR ONE", "a\u180Bb.png", "a_b.png"},
      {"MONGOLIAN FREE VARIATION SELECTOR FOUR", "a\u180Fb.png", "a_b.png"},
      {"BRAILLE PATTERN BLANK", "a\u2800b.png", "a_b.png"},
      {"ARABIC NUMBER SIGN", "a\u0600b.png", "a_b.png"},
      {"EGYPTIAN HIEROGLYPH VERTICAL JOINER", "a\U00013430b.png", "a_b.png"},
      {"SHORTHAND FORMAT LETTER OVERLAP", "a\U0001BCA0b.png", "a_b.png"},
      // What stays: a variation selector and a Braille pattern with dots.
      {"VARIATION SELECTOR-16", "\u2764\uFE0F.png", "\u2764\uFE0F.png"},
      {"BRAILLE PATTERN DOTS-1", "a\u2801b.png", "a\u2801b.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.what;
}

// A variation selector draws nothing but after a character that takes one:
// there it stays, anywhere else it is replaced, as is the Khitan filler.
TEST(CollectSavedNames, VariationSelectorsStayOnlyAfterACharacterThatTakesOne) {
  const Case cases[] = {
      {"emoji presentation of an emoji", "\u2764\uFE0F.png", "\u2764\uFE0F.png"},
      {"text presentation of an emoji", "\u263A\uFE0E.png", "\u263A\uFE0E.png"},
      {"a keycap", "1\uFE0F\u20E3.png", "1\uFE0F\u20E3.png"},
      {"an ideographic variation", "\u845B\U000E0100.jpg", "\u845B\U000E0100.jpg"},
      {"a standardized variant of a math symbol", "\u2229\uFE00.png", "\u2229\uFE00.png"},
      {"a standardized variant of zero", "0\uFE00.png", "0\uFE00.png"},
      {"a standardized variant of Myanmar", "\u1000\uFE00.png", "\u1000\uFE00.png"},
      {"after a Latin letter", "photo\uFE0F.jpg", "photo_.jpg"},
      {"after the dot of an extension", "photo.\uFE0Fjpg", "photo._jpg"},
      {"at the start", "\uFE0Fphoto.jpg", "_photo.jpg"},
      {"a second one", "\u2764\uFE0F\uFE0F.png", "\u2764\uFE0F_.png"},
      {"an ideographic one after a letter", "a\U000E01EFb.png", "a_b.png"},
      {"an ideographic one after an emoji", "\u2764\U000E0100.png", "\u2764_.png"},
      {"the last of sixteen after a letter", "a\uFE0Eb.png", "a_b.png"},
      {"after a character that was replaced", "a\u200B\uFE0F.png", "a__.png"},
      {"after a joiner", "\U0001F468\u200D\uFE0F\U0001F469.png", "\U0001F468__\U0001F469.png"},
      {"KHITAN SMALL SCRIPT FILLER", "a\U00016FE4b.png", "a_b.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.what;
}

TEST(CollectSavedNames, JoinersStayWhereTheyJoinLettersOrEmoji) {
  const Case cases[] = {
      // "I want" in Persian: the non-joiner keeps the two parts of the word apart.
      {"Persian word", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.jpg",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.jpg"},
      {"Persian letter with a vowel mark", "\u0628\u064E\u200C\u062A.jpg", "\u0628\u064E\u200C\u062A.jpg"},
      // After a virama, the joiner asks for a half form, the non-joiner for none.
      {"Devanagari half form", "\u0915\u094D\u200D\u0937.jpg", "\u0915\u094D\u200D\u0937.jpg"},
      {"Devanagari explicit virama", "\u0915\u094D\u200C\u0937.jpg", "\u0915\u094D\u200C\u0937.jpg"},
      {"Latin letters", "a\u200Cb.png", "a\u200Cb.png"},
      {"emoji family", "\U0001F468\u200D\U0001F469\u200D\U0001F467.png",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467.png"},
      {"emoji with a skin tone", "\U0001F469\U0001F3FD\u200D\U0001F680.png",
       "\U0001F469\U0001F3FD\u200D\U0001F680.png"},
      {"emoji with its presentation selector", "\U0001F3F3\uFE0F\u200D\U0001F308.png",
       "\U0001F3F3\uFE0F\u200D\U0001F308.png"},
      // Elsewhere they join nothing and show as nothing.
      {"before a dot", "photo\u200C.png", "photo_.png"},
      {"after a dot", "photo.\u200Dpng", "photo._png"},
      {"at the start", "\u200Cphoto.png", "_photo.png"},
      {"at the end", "photo.png\u200D", "photo.png_"},
      {"between digits", "1\u200D2.png", "1_2.png"},
      {"between spaces", "a \u200C b.png", "a _ b.png"},
      {"between a letter and an emoji", "a\u200D\U0001F469.png", "a_\U0001F469.png"},
      {"non-joiner between emoji", "\U0001F468\u200C\U0001F469.png", "\U0001F468_\U0001F469.png"},
      {"two in a row", "a\u200C\u200Db.png", "a__b.png"},
      {"beside a filler that goes", "\u3164\u200Cb.png", "__b.png"},
      {"after a mark that goes", "a\u034F\u200Cb.png", "a__b.png"},
      {"only joiners", "\u200C\u200D", "image"},
      // A cut to length never leaves one at the end of what is kept.
      {"cut after a joiner, with an extension", std::string(192, 'a') + "b\u200C" + std::string(10, 'c') + ".jpg",
       std::string(192, 'a') + "b.jpg"},
      {"cut after a joiner, without one", std::string(196, 'a') + "b\u200D" + std::string(10, 'c'),
       std::string(196, 'a') + "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.what;
  // The media type's extension is put after a cut too.
  EXPECT_EQ(download_extension_for(std::string(192, 'a') + "b\u200C" + std::string(10, 'c'), "image/png"),
            std::string(192, 'a') + "b.png");
}

}  // namespace
}  // namespace marlun::collect
