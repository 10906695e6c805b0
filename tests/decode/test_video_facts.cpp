// QuickTime and MP4 facts from generated box trees, hostile trees, the video
// probe, and the corpus movies against exiftool.
#include <gtest/gtest.h>

#include "decode/media/media_meta.hpp"
#include "decode/media/media_probe.hpp"
#include "decode/media/video_facts.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

Bytes be32(std::uint32_t v) {
  Bytes b;
  put_u32(b, v, false);
  return b;
}
Bytes be64(std::uint64_t v) {
  return concat({be32(static_cast<std::uint32_t>(v >> 32)), be32(static_cast<std::uint32_t>(v))});
}

// In version 0 the times are 32 bits wide, which puts the time scale at payload offset 12 and the
// duration at 16. The rest is filled with zeros to the full 100 bytes.
Bytes mvhd_v0(std::uint32_t timescale, std::uint32_t duration) {
  Bytes p(12, 0);  // version, flags, creation, modification
  append(p, be32(timescale));
  append(p, be32(duration));
  p.resize(100, 0);
  return box("mvhd", p);
}
// Version 1 widens both times and the duration to 64 bits: the time scale moves to offset 20, the
// duration to 24, and the payload grows to 112 bytes.
Bytes mvhd_v1(std::uint32_t timescale, std::uint64_t duration) {
  Bytes p(20, 0);
  p[0] = 1;
  append(p, be32(timescale));
  append(p, be64(duration));
  p.resize(112, 0);
  return box("mvhd", p);
}

// A track header whose matrix is the identity or a quarter turn.
Bytes tkhd(std::uint32_t width, std::uint32_t height, bool quarter_turn = false, std::uint8_t version = 0) {
  // The matrix starts at payload offset 40, or at 52 in version 1, whose two times and duration
  // take four more bytes each.
  Bytes p(version == 1 ? 52 : 40, 0);
  p[0] = version;
  // Matrix factors are 16.16 fixed point, so these are 1.0 and -1.0. The last matrix element uses
  // 2.30, where 1.0 is 0x40000000.
  const std::uint32_t one = 0x00010000, minus_one = 0xFFFF0000;
  const std::uint32_t m[9] = {quarter_turn ? 0 : one,
                              quarter_turn ? one : 0,
                              0,
                              quarter_turn ? minus_one : 0,
                              quarter_turn ? 0 : one,
                              0,
                              0,
                              0,
                              0x40000000};
  for (auto v : m) append(p, be32(v));
  // The sizes are 16.16 fixed point as well; the shift leaves 16 bits for the whole pixels, so a
  // side must stay below 65536.
  append(p, be32(width << 16));
  append(p, be32(height << 16));
  return box("tkhd", p);
}

// Builds a track whose handler type sits at payload offset 8 of hdlr. Without a sample count the
// minf box stays empty; a count of 0 still writes an stsz box, so the two cases can be told apart.
Bytes trak(std::string_view handler, const Bytes& header, std::optional<std::uint32_t> samples) {
  Bytes hdlr(8, 0);
  append(hdlr, handler);
  hdlr.resize(24, 0);
  Bytes stbl;
  if (samples) {
    Bytes stsz(8, 0);
    append(stsz, be32(*samples));
    stbl = box("stbl", box("stsz", stsz));
  }
  return box("trak", concat({header, box("mdia", concat({box("hdlr", hdlr), box("minf", stbl)}))}));
}

// Writes the names into a keys box and the values into ilst, joined by position: the type field of
// an ilst item is the 1-based number of its key. A key listed twice gets two entries with
// different numbers.
Bytes keys_meta(const std::vector<std::pair<std::string, std::string>>& items, bool iso_form) {
  Bytes keys(4, 0);
  append(keys, be32(static_cast<std::uint32_t>(items.size())));
  Bytes ilst;
  std::uint32_t n = 0;
  for (const auto& [key, value] : items) {
    append(keys, be32(static_cast<std::uint32_t>(8 + key.size())));
    append(keys, "mdta");
    append(keys, key);
    // The data payload starts with the value's type, 1 for UTF-8 text, and a locale of 0.
    Bytes data = be32(1);
    append(data, be32(0));
    append(data, value);
    // Eight bytes for the item's header and eight for the header of the data box inside it. For
    // "Apple" the data payload is 4 + 4 + 5 = 13 bytes, so the item is 29 long.
    Bytes item = be32(static_cast<std::uint32_t>(8 + 8 + data.size()));
    append(item, be32(++n));
    append(item, box("data", data));
    append(ilst, item);
  }
  // The ISO form of meta has four bytes of version and flags before its children, the QuickTime
  // form has none. A reader has to tell them apart before it can walk the children.
  Bytes payload = iso_form ? Bytes(4, 0) : Bytes{};
  append(payload, box("hdlr", Bytes(24, 0)));
  append(payload, box("keys", keys));
  append(payload, box("ilst", ilst));
  return box("meta", payload);
}

// The text follows a 16-bit byte length and a 16-bit language code, so the length field is at
// bytes 8 and 9 of the finished box.
Bytes udta_text(std::string_view type, std::string_view text) {
  Bytes p;
  put_u16(p, static_cast<std::uint32_t>(text.size()), false);
  put_u16(p, 0x55C4, false);
  append(p, text);
  return box(type, p);
}

std::optional<VideoFacts> facts_of(Bytes file) {
  auto reader = memory_reader(std::move(file));
  return read_video_facts(reader);
}

const Bytes kFtyp = box("ftyp", bytes_of("isom\0\0\0\0isom"));

}  // namespace

TEST(VideoFacts, ReadsAPlainMp4) {
  // The sound track comes first and has its own sample count, 500, so size and frame count must be
  // taken from the video track. The duration is 36000 / 600 = 60 seconds.
  const Bytes moov = box("moov", concat({mvhd_v0(600, 36000), trak("soun", tkhd(0, 0), 500),
                                         trak("vide", tkhd(1920, 1080), 1800), keys_meta({}, false)}));
  auto f = facts_of(concat({kFtyp, box("mdat", Bytes(100, 0)), moov}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->duration_ms, 60000);
  EXPECT_EQ(f->width, 1920u);
  EXPECT_EQ(f->height, 1080u);
  EXPECT_EQ(f->frame_count, 1800u);
  EXPECT_FALSE(f->make);
}

TEST(VideoFacts, TheFileMustStartWithAKnownBoxAndHoldAMovie) {
  const Bytes moov = box("moov", mvhd_v0(1000, 5000));
  const std::pair<Bytes, bool> cases[] = {
      {concat({kFtyp, moov}), true},
      {concat({box("wide", {}), box("mdat", {}), moov}), true},
      {concat({box("junk", {}), moov}), false},
      {concat({kFtyp, box("mdat", {})}), false},
      {Bytes{0, 0, 0}, false},
      {Bytes{}, false},
  };
  for (const auto& [file, readable] : cases) EXPECT_EQ(facts_of(file).has_value(), readable);
  // Only the first 64 top-level boxes are looked at.
  Bytes far = kFtyp;
  // With ftyp these make 64 boxes and push moov to place 65. Cutting off the last eight bytes
  // removes one whole free box, and moov becomes the 64th.
  for (int i = 0; i < 63; ++i) append(far, box("free", {}));
  EXPECT_FALSE(facts_of(concat({far, moov})));
  far.resize(far.size() - 8);
  EXPECT_TRUE(facts_of(concat({far, moov})));
}

TEST(VideoFacts, MovieDurations) {
  // The product needs more than 64 bits, though the quotient, about 4.29 * 10^12 ms, fits easily.
  // The reader has to widen before it multiplies to reach the same value.
  const unsigned __int128 big = static_cast<unsigned __int128>(0xFFFFFFFFFFFFFFF0ull) * 1000u / 0xFFFFFFFFu;
  struct Case {
    Bytes mvhd;
    std::optional<std::int64_t> ms;
  };
  // A time scale of 0 cannot be divided by, and a duration with all bits set means unknown in both
  // versions. A stored 0 is a real duration of 0 ms, and 1/3 second is cut to 333 ms.
  const Case cases[] = {
      {mvhd_v0(600, 36000), 60000},
      {mvhd_v0(0, 36000), std::nullopt},
      {mvhd_v0(600, 0xFFFFFFFFu), std::nullopt},
      {mvhd_v0(600, 0), 0},
      {mvhd_v0(3, 1), 333},
      {mvhd_v1(0xFFFFFFFFu, 0xFFFFFFFFFFFFFFF0ull), static_cast<std::int64_t>(big)},
      {mvhd_v1(1000, ~std::uint64_t{0}), std::nullopt},
      {mvhd_v1(1, 0x7FFFFFFFFFFFFFFFull), std::nullopt},  // 2^63 ms and more is not a duration
  };
  for (const auto& c : cases) {
    auto f = facts_of(concat({kFtyp, box("moov", c.mvhd)}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->duration_ms, c.ms);
  }
  // A header cut short makes the movie unreadable; a missing one only leaves the duration out.
  EXPECT_FALSE(facts_of(concat({kFtyp, box("moov", box("mvhd", Bytes(14, 0)))})));
  // An empty moov holds neither header nor track, and that is still a readable movie.
  auto none = facts_of(concat({kFtyp, box("moov", {})}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->duration_ms);
}

TEST(VideoFacts, TrackSizesAndRotation) {
  struct Case {
    Bytes header;
    std::optional<std::uint32_t> w, h;
    bool readable = true;
  };
  // A quarter turn swaps the sides, since the size is given as displayed. A zero width drops the
  // height as well. The last header has 60 payload bytes where version 0 needs 40 + 36 + 8 = 84,
  // and this makes the whole file unreadable.
  const Case cases[] = {
      {tkhd(1920, 1080, true), 1080u, 1920u},
      {tkhd(1920, 1080, false, 1), 1920u, 1080u},
      {tkhd(0, 1080), std::nullopt, std::nullopt},
      {box("tkhd", Bytes(60, 0)), std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto f = facts_of(concat({kFtyp, box("moov", trak("vide", c.header, std::nullopt))}));
    ASSERT_EQ(f.has_value(), c.readable);
    if (!f) continue;
    EXPECT_EQ(f->width, c.w);
    EXPECT_EQ(f->height, c.h);
    EXPECT_FALSE(f->frame_count);
  }
  // A sample table that counts 0 frames gives no frame count, the same result as having no table.
  auto zero = facts_of(concat({kFtyp, box("moov", trak("vide", tkhd(10, 10), 0))}));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->frame_count);
}

TEST(VideoFacts, MakerAndModelFromKeysThenUserData) {
  // The location comes first so that maker and model are items 2 and 3; a reader that ignored the
  // item numbers would pick the wrong texts.
  const std::vector<std::pair<std::string, std::string>> keys = {{"com.apple.quicktime.location.ISO6709", "+1"},
                                                                 {"com.apple.quicktime.make", "  Apple "},
                                                                 {"com.apple.quicktime.model", "iPhone XR"}};
  for (bool iso : {false, true}) {
    auto f = facts_of(concat({kFtyp, box("moov", keys_meta(keys, iso))}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->make, "Apple");
    EXPECT_EQ(f->model, "iPhone XR");
  }
  const std::string mak = "\xA9mak", mod = "\xA9mod";
  // The two sources are merged field by field: the model from the keys beats the one in the user
  // data, while the maker, absent from the keys, is filled from there.
  auto user = facts_of(
      concat({kFtyp, box("moov", concat({keys_meta({{"com.apple.quicktime.model", "Keys"}}, false),
                                         box("udta", concat({udta_text(mak, "Pentax"), udta_text(mod, "Udta")}))}))}));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->make, "Pentax");
  EXPECT_EQ(user->model, "Keys");
  auto long_text = facts_of(concat({kFtyp, box("moov", box("udta", udta_text(mak, std::string(300, 'x'))))}));
  ASSERT_TRUE(long_text);
  EXPECT_FALSE(long_text->make);
  // A length beyond the box reads only what the box holds.
  Bytes cut = udta_text(mak, "Canon");
  // Byte 9 is the low byte of the text length, so the box now claims 200 bytes of text but holds
  // five.
  cut[9] = 200;
  auto clipped = facts_of(concat({kFtyp, box("moov", box("udta", cut))}));
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->make, "Canon");
}

TEST(VideoFacts, ALaterKeysItemReplacesTheValueEvenWhenEmpty) {
  const std::string make = "com.apple.quicktime.make", model = "com.apple.quicktime.model";
  struct Case {
    std::vector<std::pair<std::string, std::string>> items;
    std::optional<std::string> make, model;
  };
  // The last item for a key decides, not the last one with text: "Canon" followed by an empty or
  // blank value leaves no maker at all, while the reverse order gives "Canon".
  const Case cases[] = {
      {{{make, "Canon"}, {make, ""}}, std::nullopt, std::nullopt},
      {{{make, "Canon"}, {make, "  "}, {model, "R5"}}, std::nullopt, "R5"},
      {{{make, ""}, {make, "Canon"}}, "Canon", std::nullopt},
      {{{make, "Canon"}, {make, "Sony"}, {model, "R5"}, {model, ""}}, "Sony", std::nullopt},
  };
  for (const Case& c : cases) {
    auto f = facts_of(concat({kFtyp, box("moov", keys_meta(c.items, false))}));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->make, c.make) << c.items.size();
    EXPECT_EQ(f->model, c.model) << c.items.size();
  }
}

TEST(VideoFacts, HostileTreesEndWithoutHanging) {
  // A keys box that claims a million entries, one of them 4 GB long.
  Bytes keys(4, 0);
  append(keys, be32(1'000'000));
  // The first entry's claimed size reaches far beyond the box, so the loop over the claimed count
  // has to end there. The movie itself remains readable.
  append(keys, be32(0xFFFFFFF0u));
  append(keys, "mdta");
  Bytes meta = box("meta", concat({box("keys", keys), box("ilst", box("\0\0\0\1", box("data", be32(1))))}));
  EXPECT_TRUE(facts_of(concat({kFtyp, box("moov", meta)})));
  // Thousands of empty traks: the cursor stops at 4096 boxes.
  Bytes many;
  // The one real video track stands behind 6000 empty ones, beyond the cursor's limit, so its size
  // is not found.
  for (int i = 0; i < 6000; ++i) append(many, box("trak", {}));
  append(many, trak("vide", tkhd(640, 480), 10));
  auto f = facts_of(concat({kFtyp, box("moov", many)}));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->width);
  // Boxes that claim to run past their parent end the walk.
  Bytes liar = box("moov", trak("vide", tkhd(640, 480), 10));
  // Offset 8 is the size field of the trak inside moov. The moov box keeps its correct size, so
  // the movie is still read, only without that track.
  set_u32(liar, 8, 0x7FFFFFFF, false);
  auto l = facts_of(concat({kFtyp, liar}));
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->width);
}

TEST(VideoProbe, FactsBecomeTheProbe) {
  TempDir tmp;
  const Bytes file = concat(
      {kFtyp,
       box("moov", concat({mvhd_v0(1000, 2500), trak("vide", tkhd(640, 480), 75),
                           keys_meta({{"com.apple.quicktime.make", "Apple"}, {"com.apple.quicktime.model", "iPhone 6"}},
                                     false)}))});
  write_file(tmp / "clip.mov", std::string(file.begin(), file.end()));
  auto p = probe_media_info(tmp / "clip.mov", {});
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->duration_ms, 2500);
  EXPECT_EQ(p->width, 640u);
  EXPECT_EQ(p->height, 480u);
  EXPECT_EQ(p->frame_count, 75u);
  EXPECT_EQ(p->camera, "Apple iPhone 6");
  // The opening bytes of this text do not form a box that may start a movie.
  write_file(tmp / "not.mp4", "this is no movie at all");
  EXPECT_EQ(probe_media_info(tmp / "not.mp4", {}).error().display(), "unsupported: video container not readable");
  // A directory with a movie's extension must fail as an I/O error and not as an unsupported
  // container.
  std::filesystem::create_directories(tmp / "dir.mp4");
  auto dir = probe_media_info(tmp / "dir.mp4", {});
  ASSERT_FALSE(dir);
  EXPECT_TRUE(dir.error().is(ThumbError::Kind::Io)) << dir.error().display();
}

// The metadata summary of a movie: the probe's picture size and the camera's
// texts as the container stores them; without a size, the camera alone.
TEST(VideoMeta, AMovieNamesItsCameraWithOrWithoutAPictureSize) {
  const std::string mak = "\xA9mak", mod = "\xA9mod";
  const Bytes apple =
      keys_meta({{"com.apple.quicktime.make", "Apple"}, {"com.apple.quicktime.model", "iPhone 15"}}, false);
  const Bytes canon = box("udta", concat({udta_text(mak, "Canon"), udta_text(mod, "Canon EOS R5")}));
  const Bytes model_only = box("udta", udta_text(mod, "X100V"));
  const Bytes picture = trak("vide", tkhd(1920, 1080), 30);
  const Bytes sound = trak("soun", tkhd(0, 0), 30);
  struct Case {
    const char* name;
    Bytes tracks_and_camera;
    std::uint32_t width, height;
    std::optional<std::string> make, model;
    std::string error;  // empty: read
  };
  // Without a picture size the summary still succeeds if a maker is known, and then reports 0 x 0.
  // A model alone is not enough: "X100V" without a maker gives the same error as no camera texts
  // at all.
  const Case cases[] = {
      {"clip.mov", concat({picture, apple}), 1920, 1080, "Apple", "iPhone 15", ""},
      {"MVI_0001.MP4", concat({sound, canon}), 0, 0, "Canon", "Canon EOS R5", ""},
      {"plain.mp4", picture, 1920, 1080, std::nullopt, std::nullopt, ""},
      {"nothing.mp4", sound, 0, 0, std::nullopt, std::nullopt, "unsupported: no size in this file's header"},
      {"model.mp4", concat({sound, model_only}), 0, 0, std::nullopt, std::nullopt,
       "unsupported: no size in this file's header"},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = concat({kFtyp, box("moov", concat({mvhd_v0(1000, 2500), c.tracks_and_camera}))});
    write_file(tmp / c.name, std::string(file.begin(), file.end()));
    auto meta = read_media_meta(tmp / c.name, {});
    if (!c.error.empty()) {
      ASSERT_FALSE(meta);
      EXPECT_EQ(meta.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(meta) << meta.error().display();
    EXPECT_EQ(meta->width, c.width);
    EXPECT_EQ(meta->height, c.height);
    EXPECT_EQ(meta->make, c.make);
    EXPECT_EQ(meta->model, c.model);
    // Orientation is 1 and the date stays empty in all rows that read; the movie headers built
    // here have zeros for their creation time.
    EXPECT_EQ(meta->orientation, 1);
    EXPECT_FALSE(meta->date_taken);
  }
  write_file(tmp / "not.mov", "this is no movie at all");
  EXPECT_EQ(read_media_meta(tmp / "not.mov", {}).error().display(), "unsupported: video container not readable");
}

// Uses the shared corpus and exiftool: size, duration, maker and model agree.
TEST(VideoCorpus, FactsMatchExiftool) {
  auto dir = corpus_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "video")) GTEST_SKIP() << "no corpus";
  if (!have_exiftool()) GTEST_SKIP() << "no exiftool";
  // Counts comparisons, not files: one file can add up to four, for size, duration and the two tag
  // groups.
  int compared = 0;
  for (const auto& file : corpus_files(*dir / "video")) {
    SCOPED_TRACE(file.filename().string());
    auto reader = open_source_file(file, {});
    ASSERT_TRUE(reader) << reader.error().display();
    const auto facts = read_video_facts(*reader);
    const auto tool = exiftool_json(file);
    ASSERT_TRUE(tool.is_object());
    const std::string type = tool.value("FileType", "");
    // Failing to read is accepted only for files that exiftool itself does not call MP4, MOV or
    // M4V.
    if (!facts) {
      EXPECT_TRUE(type != "MP4" && type != "MOV" && type != "M4V") << type;
      continue;
    }
    if (tool.contains("ImageWidth") && facts->width) {
      // exiftool gives the stored size and the rotation separately, while the facts hold the
      // displayed size. So 1920 x 1080 with rotation 90 must be compared as 1080 x 1920; 180
      // degrees changes nothing.
      std::uint32_t w = tool["ImageWidth"].get<std::uint32_t>(), h = tool["ImageHeight"].get<std::uint32_t>();
      const int rotation = tool.value("Rotation", 0);
      if (rotation == 90 || rotation == 270) std::swap(w, h);
      EXPECT_EQ(*facts->width, w);
      EXPECT_EQ(*facts->height, h);
      ++compared;
    }
    if (tool.contains("Duration") && facts->duration_ms) {
      // exiftool's seconds from the same movie header; ours are whole milliseconds.
      EXPECT_NEAR(static_cast<double>(*facts->duration_ms), tool["Duration"].get<double>() * 1000.0, 1.0);
      ++compared;
    }
    // Only the QuickTime keys and the user-data texts are read, not maker
    // boxes of their own (QuickTime.mov's Pentax TAGS box) nor Android's keys.
    const auto groups = exiftool_json(file, "-G1 -Make -Model");
    // If a file has a maker or model in both groups, the facts must equal both texts.
    for (const char* group : {"Keys", "UserData"}) {
      const std::string make = std::string(group) + ":Make", model = std::string(group) + ":Model";
      if (groups.contains(make)) {
        EXPECT_EQ(facts->make, groups[make].get<std::string>());
      }
      if (groups.contains(model)) {
        EXPECT_EQ(facts->model, groups[model].get<std::string>());
      }
      if (groups.contains(make) || groups.contains(model)) ++compared;
    }
  }
  // Every comparison above is conditional, so without this floor the test could pass without
  // having compared anything.
  EXPECT_GT(compared, 10);
}
