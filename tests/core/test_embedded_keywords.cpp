/*
 * Checks how keywords embedded in pictures are read and then cleaned. The tests go from the inside
 * out: Photoshop resource blocks and XMP packets alone, then the JPEG and TIFF files that carry
 * them, then real files on disk. Readers return the words as found, repeats included, and
 * clean_file_keywords trims, shortens and merges them afterwards. Damaged input is expected to
 * give fewer words or none, which the last tests try with thousands of altered and random inputs.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <random>

#include "core/editing/catalog_services.hpp"

#include "core/text/text_fold.hpp"
#include "core/xmp/iim.hpp"
#include "tests/support/keyword_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

using testing::Bytes;
using testing::bytes_of;
using testing::iim_dataset;
using testing::iim_keywords;
using testing::join_bytes;
using testing::jpeg_photoshop_segment;
using testing::jpeg_segment;
using testing::jpeg_with;
using testing::jpeg_xmp_segment;
using testing::photoshop_resource;
using testing::tiff_with;
using testing::xmp_subject_packet;
using Names = std::vector<std::string>;

// Views the characters as bytes without copying them, so the text has to stay alive during the
// call.
Names xmp_words(std::string_view text) {
  return read_xmp_subject_keywords(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Takes the route of a whole file, where the leading bytes decide which walker runs, but without
// touching the disk.
Names embedded(const Bytes& file) {
  MemoryKeywordSource src(file);
  return read_embedded_keywords(src);
}

TEST(PhotoshopResources, IptcBlocksAreFoundAmongOthers) {
  const Bytes iim = iim_keywords({"Sky", "Sea"});
  struct Case {
    const char* what;
    Bytes bytes;
    Names words;
  };
  // Only id 0x0404 yields words; the same data under 0x0405 gives none. Names and data are padded
  // to an even length, so a walker that forgets a pad byte would look for the next signature one
  // byte off and lose the blocks behind it. Blocks read before a fault keep their words.
  const Case cases[] = {
      {"one block", photoshop_resource(0x0404, iim), {"Sky", "Sea"}},
      {"after a thumbnail block",
       join_bytes({photoshop_resource(0x040C, Bytes(33, 7)), photoshop_resource(0x0404, iim)}),
       {"Sky", "Sea"}},
      {"named blocks: odd and even names",
       join_bytes({photoshop_resource(0x03ED, Bytes(3, 1), "a"), photoshop_resource(0x0404, iim, "ab")}),
       {"Sky", "Sea"}},
      {"odd data padded",
       join_bytes(
           {photoshop_resource(0x0404, iim_keywords({"odd"})), photoshop_resource(0x0404, iim_keywords({"next"}))}),
       {"odd", "next"}},
      {"other ids give nothing", photoshop_resource(0x0405, iim), {}},
      {"a bad signature ends the walk",
       join_bytes(
           {photoshop_resource(0x0404, iim_keywords({"kept"})), bytes_of("8BIN"), photoshop_resource(0x0404, iim)}),
       {"kept"}},
      {"data past the end ends the walk",
       [&] {
         // Three bytes are more than the single pad byte a block may end with, so real data is
         // missing. The block is then dropped whole, although its first keyword is still complete.
         Bytes b = photoshop_resource(0x0404, iim);
         b.resize(b.size() - 3);
         return b;
       }(),
       {}},
      {"the last odd block without its pad byte",
       [] {
         // A dataset has a five-byte header, so "abcd" takes 5 + 4 = 9 bytes and the block needs a
         // pad byte. Removing that byte loses no data, and the word must survive.
         Bytes b = photoshop_resource(0x0404, iim_keywords({"abcd"}));
         b.pop_back();
         return b;
       }(),
       {"abcd"}},
      {"fewer than 12 bytes", bytes_of("8BIM\x04\x04\0\0\0\0\0"), {}},
      {"a name longer than the input", join_bytes({bytes_of("8BIM\x04\x04"), Bytes{200}, Bytes(10, 0)}), {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_photoshop_iptc_keywords(c.bytes), c.words) << c.what;
}

TEST(XmpSubjectScan, TakesTheListItemsOfTheFirstSubject) {
  struct Case {
    const char* what;
    std::string text;
    Names words;
  };
  // Two kinds of damage differ here: a subject that is never closed gives nothing, while a broken
  // item keeps the items before it. References that cannot be decoded stay as written, such as
  // &nbsp; or the surrogate &#xD800;. An empty item counts as an empty text, but a self-closing
  // one is skipped.
  const Case cases[] = {
      {"a bag", xmp_subject_packet({"Sky", "Sea"}), {"Sky", "Sea"}},
      {"entities decoded",
       xmp_subject_packet({"Rock &amp; Roll", "&lt;b&gt; &quot;q&quot; &apos;", "Caf&#233;", "&#x1F600;"}),
       {"Rock & Roll", "<b> \"q\" '", "Caf\xC3\xA9", "\xF0\x9F\x98\x80"}},
      {"unknown and overlong references kept",
       xmp_subject_packet({"&nbsp; &amp", "&#xD800;"}),
       {"&nbsp; &amp", "&#xD800;"}},
      {"texts not trimmed", xmp_subject_packet({" a ", ""}), {" a ", ""}},
      {"self-closing items skipped",
       "<dc:subject><rdf:Bag><rdf:li/><rdf:li>x</rdf:li><rdf:li a='1'/></rdf:Bag></dc:subject>",
       {"x"}},
      {"items with attributes",
       "<dc:subject><rdf:Seq><rdf:li xml:lang=\"en\">T</rdf:li></rdf:Seq></dc:subject>",
       {"T"}},
      {"items outside the subject ignored",
       "<dc:creator><rdf:li>me</rdf:li></dc:creator><dc:subject><rdf:li>in</rdf:li></dc:subject><rdf:li>out</rdf:li>",
       {"in"}},
      {"only the first subject",
       "<dc:subject><rdf:li>1</rdf:li></dc:subject><dc:subject><rdf:li>2</rdf:li></dc:subject>",
       {"1"}},
      {"no closing subject", "<dc:subject><rdf:li>1</rdf:li>", {}},
      {"no subject", "<rdf:li>1</rdf:li>", {}},
      {"prefixes as spelled", "<DC:subject><rdf:li>1</rdf:li></DC:subject>", {}},
      {"an unclosed item ends the list", "<dc:subject><rdf:li>1</rdf:li><rdf:li>2</dc:subject>", {"1"}},
      {"an item without its '>' ends the list", "<dc:subject><rdf:li>1</rdf:li><rdf:li</dc:subject>", {"1"}},
      {"invalid UTF-8 replaced",
       "<dc:subject><rdf:li>a\xFF"
       "b</rdf:li></dc:subject>",
       {"a\xEF\xBF\xBD"
        "b"}},
      {"Vietnamese", xmp_subject_packet({"Hà Nội", "Phở bò"}), {"Hà Nội", "Phở bò"}},
  };
  for (const auto& c : cases) EXPECT_EQ(xmp_words(c.text), c.words) << c.what;
}

TEST(JpegKeywords, SegmentsAreWalkedUpToTheScan) {
  // The words "sky" and "Sky" differ only in case, which shows that the reader keeps both; merging
  // them is left to the cleaning step.
  const Bytes photoshop = jpeg_photoshop_segment(photoshop_resource(0x0404, iim_keywords({"sky", "Sea"})));
  const Bytes xmp = jpeg_xmp_segment(xmp_subject_packet({"Sky"}));
  struct Case {
    const char* what;
    Bytes file;
    Names words;
  };
  // Words come in the order of their segments. A segment counts by its identifier as well as its
  // marker, so an APP1 with Exif and an APP13 that starts with "Adobe_CM" are passed over, even
  // though the latter contains a full Photoshop segment. Each stop case puts valid keywords behind
  // the stopping point, so reading on would show up as extra words.
  const Case cases[] = {
      {"XMP then IPTC, in file order", jpeg_with({xmp, photoshop}), {"Sky", "sky", "Sea"}},
      {"IPTC then XMP", jpeg_with({photoshop, xmp}), {"sky", "Sea", "Sky"}},
      {"an Exif APP1 is not XMP", jpeg_with({jpeg_segment(0xE1, bytes_of(std::string_view("Exif\0\0MM", 8)))}), {}},
      {"an APP13 of another kind", jpeg_with({jpeg_segment(0xED, join_bytes({bytes_of("Adobe_CM"), photoshop}))}), {}},
      {"markers without length are stepped over",
       join_bytes({Bytes{0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xD3}, photoshop, Bytes{0xFF, 0xD9, 0, 0}}),
       {"sky", "Sea"}},
      {"nothing after the start of scan is read",
       [&] {
         // Starts from a complete small picture, so the keywords land behind its scan data, where
         // a walker that kept searching would find them.
         Bytes f = jpeg_with({});
         f.resize(f.size() - 2);  // before EOI
         testing::append(f, photoshop);
         return f;
       }(),
       {}},
      {"end of image stops the walk", join_bytes({Bytes{0xFF, 0xD8, 0xFF, 0xD9}, photoshop}), {}},
      {"a length below 2 stops the walk", join_bytes({Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}, photoshop}), {}},
      {"a segment past the end stops the walk",
       [&] {
         // The keyword segment now claims one byte more than the file has. It is dropped whole
         // rather than read in part.
         Bytes f = join_bytes({Bytes{0xFF, 0xD8}, photoshop});
         f.pop_back();
         return f;
       }(),
       {}},
      {"a byte other than FF stops the walk", join_bytes({Bytes{0xFF, 0xD8, 0x00, 0x00}, photoshop}), {}},
      {"an XMP identifier alone", jpeg_with({jpeg_xmp_segment("")}), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(embedded(c.file), c.words) << c.what;
}

TEST(JpegKeywords, OnlyTheFirstFourMebibytesAreSearched) {
  const Bytes photoshop = jpeg_photoshop_segment(photoshop_resource(0x0404, iim_keywords({"deep"})));
  // The two marker bytes and two length bytes make this 65004 bytes in the file, and the payload
  // stays within what a 16-bit length can state.
  const Bytes filler = jpeg_segment(0xFE, Bytes(65000, 'c'));
  // Comments up to `fill` bytes of the file, then the keywords.
  const auto file_with = [&](std::size_t fill) {
    Bytes f = {0xFF, 0xD8};
    while (f.size() + filler.size() + 4 <= fill) testing::append(f, filler);
    // Fills the rest so that f is exactly `fill` bytes long. The loop stops with at least four
    // bytes left for marker and length, so the subtraction cannot wrap below zero, and the
    // remaining payload is shorter than the filler's.
    testing::append(f, jpeg_segment(0xFE, Bytes(fill - f.size() - 4, 'c')));
    testing::append(f, photoshop);
    // More data follows the keywords, so it is the read limit and not the end of the file that
    // cuts them off.
    testing::append(f, jpeg_with({}));
    return f;
  };
  // The keyword segment ends exactly at the limit and is still read. One byte further, in the next
  // line, its last byte falls outside and the whole segment is lost.
  const Bytes inside = file_with(kKeywordReadLimit - photoshop.size());
  const Bytes across = file_with(kKeywordReadLimit - photoshop.size() + 1);
  EXPECT_EQ(embedded(inside), (Names{"deep"}));
  EXPECT_EQ(embedded(across), Names{});
}

TEST(TiffKeywords, TheFirstDirectoryIsRead) {
  testing::TiffWriter le(true);
  testing::TiffWriter be(false);
  const Bytes iim = iim_keywords({"Sky", "Sea"});
  const Bytes resources = photoshop_resource(0x0404, iim_keywords({"ps"}));
  const std::string packet = xmp_subject_packet({"xmp"});
  struct Case {
    const char* what;
    Bytes file;
    Names words;
  };
  const auto undefined = [](std::uint16_t tag, const Bytes& b) { return testing::TiffWriter(true).undefined(tag, b); };
  // Entries are given as tag, type, count and data. Words come as XMP, then IPTC, then resources,
  // although the entries are listed the other way round. An entry that cannot be used is skipped
  // by itself: the one over 4 MiB states 524289 values of 8 bytes, 8 bytes past the limit, and the
  // resources after it are still read.
  const Case cases[] = {
      {"raw IIM, little-endian", tiff_with(true, {le.undefined(33723, iim)}), {"Sky", "Sea"}},
      {"raw IIM, big-endian", tiff_with(false, {be.undefined(33723, iim)}), {"Sky", "Sea"}},
      {"IIM as LONGs", tiff_with(true, {{33723, 4, static_cast<std::uint32_t>((iim.size() + 3) / 4), [&] {
                                           Bytes b = iim;
                                           // Rounds up to whole 4-byte values, as the count above
                                           // does: 17 bytes would become 20 with a count of 5. The
                                           // zeros at the end must not add a keyword.
                                           b.resize((b.size() + 3) / 4 * 4, 0);
                                           return b;
                                         }()}}),
       {"Sky", "Sea"}},
      {"resources under the IPTC tag", tiff_with(true, {le.undefined(33723, resources)}), {"ps"}},
      {"resources under their own tag", tiff_with(false, {be.undefined(34377, resources)}), {"ps"}},
      {"XMP, then IPTC, then resources",
       tiff_with(true, {le.undefined(34377, resources), le.undefined(33723, iim), {700, 1, static_cast<std::uint32_t>(packet.size()), bytes_of(packet)}}),
       {"xmp", "Sky", "Sea", "ps"}},
      {"a zero count skips the entry", tiff_with(true, {{33723, 7, 0, iim}}), {}},
      {"more than 4 MiB skips the entry only",
       tiff_with(true, {{33723, 12, kKeywordReadLimit / 8 + 1, iim}, le.undefined(34377, resources)}), {"ps"}},
      {"an unknown type counts 8 bytes a value",
       tiff_with(true, {{33723, 99, static_cast<std::uint32_t>((iim.size() + 7) / 8), [&] {
                           Bytes b = iim;
                           // Type 99 is not a TIFF type and is sized at 8 bytes a value, so the
                           // data is padded to match: 17 bytes would become 24 with a count of 3.
                           b.resize((b.size() + 7) / 8 * 8, 0);
                           return b;
                         }()}}),
       {"Sky", "Sea"}},
      {"four bytes or fewer sit in the entry", tiff_with(true, {le.undefined(33723, Bytes{0x1C, 2, 25, 0})}), {}},
      {"other tags are not read", tiff_with(true, {undefined(33724, iim)}), {}},
      {"BigTIFF is not read",
       [&] {
         Bytes f = tiff_with(true, {le.undefined(33723, iim)});
         // Bytes 2 and 3 hold the version, low byte first in this file. Plain TIFF has 42 there
         // and BigTIFF 43.
         f[2] = 43;
         return f;
       }(),
       {}},
      {"a first directory past the end", join_bytes({bytes_of("II*\0"), Bytes{0xFF, 0xFF, 0, 0}, Bytes(16, 0)}), {}},
      {"a directory cut short",
       [&] {
         Bytes f = tiff_with(true, {le.undefined(33723, iim)});
         // Byte 4 holds the offset of the first directory. Only 20 bytes are left behind the new
         // offset: two for the entry count, twelve for one entry and six that do not make another.
         testing::set_u32(f, 4, static_cast<std::uint32_t>(f.size() - 20), true);
         return f;
       }(),
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(embedded(c.file), c.words) << c.what;
}

TEST(TiffKeywords, DataBeyondTheFileSkipsOnlyItsEntry) {
  const Bytes resources = photoshop_resource(0x0404, iim_keywords({"ps"}));
  testing::TiffWriter w(true);
  Bytes f = tiff_with(true, {w.undefined(33723, iim_keywords({"lost", "words"})), w.undefined(34377, resources)});
  // The IPTC entry is the 10th of the directory (after the 9 image tags, sorted).
  const std::size_t entry = 8 + 2 + 9 * 12;
  // Guards the position worked out above, 8 + 2 + 9 * 12 = 118: header, entry count, nine entries
  // of twelve bytes. If the helper wrote another number of image tags, the next line would damage
  // the wrong entry.
  ASSERT_EQ(f[entry] | (f[entry + 1] << 8), 33723);
  // The last four of an entry's twelve bytes hold the data offset, after tag, type and count. The
  // new value lies far past the end of this small file.
  testing::set_u32(f, entry + 8, 0x7FFFFFF0u, true);
  EXPECT_EQ(embedded(f), (Names{"ps"}));
}

TEST(EmbeddedKeywords, OtherFilesGiveNothing) {
  const Bytes jpeg_head = {0xFF, 0xD8, 0xFF, 0xE1, 0, 2, 0xFF};  // seven bytes only
  // The block behind the PNG signature is valid and holds a keyword, so an empty result shows that
  // the file type is judged by its first bytes and not by searching for blocks.
  const Bytes png = join_bytes({bytes_of("\x89PNG\r\n\x1A\n"), photoshop_resource(0x0404, iim_keywords({"x"}))});
  const Bytes cr3 = join_bytes({bytes_of(std::string_view("\0\0\0\x18"
                                                          "ftypcrx ",
                                                          12)),
                                iim_keywords({"x"})});
  for (const Bytes& f : {Bytes{}, jpeg_head, png, cr3}) EXPECT_EQ(embedded(f), Names{});
}

TEST(EmbeddedKeywords, FilesAreReadNotWritten) {
  testing::TempDir dir;
  const Bytes jpeg = jpeg_with({jpeg_photoshop_segment(photoshop_resource(0x0404, iim_keywords({"Sky"})))});
  const auto photo = dir / "a.jpg";
  testing::write_file(photo, std::string(jpeg.begin(), jpeg.end()));
  // Moves the time back a day, so that even a write within the same clock tick would change it
  // visibly.
  const auto old_time = std::filesystem::last_write_time(photo) - std::chrono::hours(24);
  std::filesystem::last_write_time(photo, old_time);
  ::chmod(photo.c_str(), 0444);

  EXPECT_EQ(read_file_keywords(photo), (Names{"Sky"}));
  EXPECT_EQ(testing::read_file(photo), std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(std::filesystem::last_write_time(photo), old_time);

  // A path that cannot be opened and a directory both give an empty list, so a caller gets no sign
  // of why there are no words.
  EXPECT_EQ(read_file_keywords(dir / "missing.jpg"), Names{});
  EXPECT_EQ(read_file_keywords(dir.path()), Names{});
  // A named pipe with no writer must not hold the reader.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(read_file_keywords(dir / "pipe.jpg"), Names{});
}

TEST(KeywordCleaning, ControlsBlanksLengthsAndRepeats) {
  const std::string long_word(300, 'k');
  const std::string accented_long = std::string(254, 'a') + "\xC3\xA9\xC3\xA9";  // 256 characters
  struct Case {
    const char* what;
    Names raw;
    Names kept;
  };
  // The expected results fix the order of the steps. Controls go first and blanks are trimmed
  // after, so a text of only those ends up empty and is dropped. The cut to 255 characters comes
  // before the search for repeats: 300 times k and 256 times K are different words until both are
  // cut. Of several forms that differ in case, the first one is kept as written.
  const Case cases[] = {
      {"first form wins, case-insensitively", {"Sky", "sky", "Sea", "SEA"}, {"Sky", "Sea"}},
      {"space, word, tab", {" Beach\t"}, {"Beach"}},
      {"controls and blanks only", {"\x01 \x7F \xC2\x85\xC2\x9F"}, {}},
      {"controls inside are removed",
       {"Be\x01"
        "ach"},
       {"Beach"}},
      {"Unicode white space trimmed", {"\xE3\x80\x80Tokyo\xC2\xA0"}, {"Tokyo"}},
      {"empty dropped", {"", "  ", "x"}, {"x"}},
      {"cut to 255 characters", {long_word}, {std::string(255, 'k')}},
      {"cut by characters, not bytes", {accented_long}, {std::string(254, 'a') + "\xC3\xA9"}},
      {"repeats found after the cut", {long_word, std::string(256, 'K')}, {std::string(255, 'k')}},
      {"Vietnamese case folding", {"Hà Nội", "HÀ NỘI", "hà nội "}, {"Hà Nội"}},
      {"Latin-1 accents", {"Café", "CAFÉ", "café"}, {"Café"}},
      {"markup characters kept", {"a & b", "<x>", "a|b|c"}, {"a & b", "<x>", "a|b|c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_file_keywords(c.raw), c.kept) << c.what;
}

TEST(KeywordCleaning, AtMostTwoHundredKept) {
  Names raw;
  for (int k = 0; k < 250; ++k) raw.push_back(fmt::format("w{}", k));
  const Names kept = clean_file_keywords(raw);
  ASSERT_EQ(kept.size(), kMaxFileKeywords);
  // The words beyond 200 are dropped from the end, and the first ones keep their order.
  EXPECT_EQ(kept.front(), "w0");
  EXPECT_EQ(kept.back(), "w199");
  // Repeats do not use up places.
  Names with_repeats;
  // Halving k gives each of W0 to W124 twice. The first 200 raw entries hold just 100 different
  // words, so 125 kept words prove that the limit counts words kept, not words looked at.
  for (int k = 0; k < 250; ++k) with_repeats.push_back(fmt::format("W{}", k / 2));
  EXPECT_EQ(clean_file_keywords(with_repeats).size(), 125u);
}

// ---- Mutated inputs ----

// Flips, overwrites with boundary bytes, cuts and splices: what a damaged or
// hostile file looks like to the walkers.
Bytes mutate(const Bytes& in, std::mt19937& rng) {
  // Works on a copy, so the same starting input serves every round.
  Bytes out = in;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    // An earlier edit may have removed everything, and the remainder below needs a size above
    // zero.
    if (out.empty()) out.push_back(0);
    const std::size_t at = rng() % out.size();
    switch (rng() % 6) {
      case 0:
        // Flips a single bit.
        out[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        out[at] = std::array<std::uint8_t, 6>{0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF}[rng() % 6];
        break;
      case 2:
        // Cuts the data at this position; position 0 leaves nothing.
        out.resize(at);
        break;
      case 3:
        // Inserts 0 to 7 copies of one byte, which shifts all that follows against the stored
        // lengths and offsets.
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), rng() % 8, static_cast<std::uint8_t>(rng()));
        break;
      case 4:
        // Removes 1 to 16 bytes, fewer if the end comes first.
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(at),
                  out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + 1 + rng() % 16)));
        break;
      default: {  // a 16- or 32-bit length field made huge
        for (std::size_t k = at; k < std::min(out.size(), at + 4); ++k) out[k] = 0xFF;
      }
    }
  }
  return out;
}

// `reuse`: how many times one input byte may be read (TIFF entries may share data).
void expect_sane(const Names& words, std::size_t input_size, std::size_t reuse = 1) {
  // Every text came from the input: it cannot outgrow what Latin-1 or
  // replacement characters make of it.
  std::size_t total = 0;
  for (const auto& w : words) {
    // Whatever the input bytes were, each word handed out has to be valid UTF-8.
    EXPECT_TRUE(utf8_text_or_none(w).has_value());
    total += w.size();
  }
  // One input byte can grow to three at most, when an invalid byte becomes a replacement
  // character; a Latin-1 letter takes two. For 1000 input bytes the bound is 3016, or 12064 with a
  // reuse of 4. A reader that ran past its input or repeated data would exceed it.
  EXPECT_LE(total, reuse * (3 * input_size + 16));
}

TEST(EmbeddedKeywordsFuzz, MutatedInputsNeverCrashTheReaders) {
  // Puts several decoding paths into one block: a Latin-1 word before any character set is named,
  // a switch to UTF-8, a word in UTF-8, and a dataset with an extended length, where 0x80 0x02
  // says that the length itself takes two bytes, here 0 and 3 for "abc". That makes four keywords.
  const Bytes iim = join_bytes({iim_keywords({"Sky", "Caf\xE9"}, false), iim_dataset(1, 90, "\x1B%G"),
                                iim_keywords({"Hà Nội"}), Bytes{0x1C, 2, 25, 0x80, 0x02, 0, 3}, bytes_of("abc")});
  const Bytes resources =
      join_bytes({photoshop_resource(0x040C, Bytes(9, 1), "thumb"), photoshop_resource(0x0404, iim)});
  const std::string packet = xmp_subject_packet({"Rock &amp; Roll", "&#233;", "<b>"});
  const Bytes jpeg = jpeg_with({jpeg_xmp_segment(packet), jpeg_photoshop_segment(resources)});
  testing::TiffWriter w(true);
  const Bytes tiff = tiff_with(true, {w.undefined(33723, iim),
                                      w.undefined(34377, resources),
                                      {700, 1, static_cast<std::uint32_t>(packet.size()), bytes_of(packet)}});
  // The big-endian file carries the resources under the IPTC tag, so the altered inputs cover that
  // route too.
  const Bytes tiff_be = tiff_with(false, {testing::TiffWriter(false).undefined(33723, resources)});
  // Three XMP words and four from IPTC. The counts prove that the unaltered files are read in
  // full; otherwise the rounds below could pass without reaching the deeper code.
  ASSERT_EQ(embedded(jpeg).size(), 3u + 4u);
  // The same four IPTC words come twice, once raw and once inside the resources.
  ASSERT_EQ(embedded(tiff).size(), 3u + 4u + 4u);

  // A fixed seed gives the same sequence on each run, so a round that fails can be repeated.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 3000; ++round) {
    const Bytes m_iim = mutate(iim, rng);
    const Bytes m_res = mutate(resources, rng);
    const Bytes m_jpeg = mutate(jpeg, rng);
    // Odd rounds alter the little-endian file and even rounds the big-endian one.
    const Bytes m_tiff = mutate(round % 2 ? tiff : tiff_be, rng);
    const Bytes m_xmp = mutate(bytes_of(packet), rng);
    expect_sane(parse_iptc_keywords(m_iim), m_iim.size());
    expect_sane(read_photoshop_iptc_keywords(m_res), m_res.size());
    expect_sane(read_xmp_subject_keywords(m_xmp), m_xmp.size());
    expect_sane(embedded(m_jpeg), m_jpeg.size());
    // Altered offsets can make several entries point at the same bytes, so the bound is four times
    // as high as for the other readers.
    expect_sane(embedded(m_tiff), m_tiff.size(), 4);
    // Through cleaning as well.
    const Names cleaned = clean_file_keywords(embedded(m_jpeg));
    EXPECT_LE(cleaned.size(), kMaxFileKeywords);
    // Stops at the first bad round and names it, instead of repeating similar failures for the
    // rest of the 3000.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
}

TEST(EmbeddedKeywordsFuzz, RandomBytesBehindEveryHeader) {
  std::mt19937 rng(7);
  // The first three heads lead into the JPEG walker and the TIFF walker in both byte orders. The
  // other two are the starts of a resource block and of a keyword dataset, for the readers that
  // are called directly.
  const Bytes heads[] = {{0xFF, 0xD8}, bytes_of("II*\0"), bytes_of("MM\0*"), bytes_of("8BIM"), {0x1C, 2, 25}};
  for (int round = 0; round < 2000; ++round) {
    // Each head gets 400 of the 2000 rounds.
    Bytes b = heads[round % 5];
    const std::size_t n = rng() % 256;
    // About one byte in four is forced to zero. Lengths and offsets made of purely random bytes
    // would mostly be too large and be refused at once, while zeros make small values more
    // frequent and let the walkers get further.
    for (std::size_t k = 0; k < n; ++k) b.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng()));
    expect_sane(embedded(b), b.size(), 4);
    expect_sane(read_photoshop_iptc_keywords(b), b.size());
    expect_sane(parse_iptc_keywords(b), b.size());
  }
}

}  // namespace
}  // namespace marlun
