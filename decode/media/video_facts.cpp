/*
 * Finds the movie box among the top-level boxes and fills a VideoFacts from fixed offsets in the
 * headers below it. The movie header gives the duration and the first video track the size and
 * frame count. The metadata keys then give make and model, and the user data fills whichever of
 * those two is still empty, so the order decides which source wins. An absent header leaves its
 * fields empty, while one cut short makes the whole read fail.
 */
#include "decode/media/video_facts.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "decode/io/source_stream.hpp"

namespace marlun::decode {

namespace {

constexpr FourCc kMakerBox{static_cast<char>(0xA9), 'm', 'a', 'k'};
constexpr FourCc kModelBox{static_cast<char>(0xA9), 'm', 'o', 'd'};
constexpr std::array kTopLevelStarts{fourcc("ftyp"), fourcc("free"), fourcc("mdat"), fourcc("moov"),
                                     fourcc("pnot"), fourcc("skip"), fourcc("wide")};

// Fields are read only inside their own box, never from the box after it.
std::optional<std::uint32_t> box_u32(SourceReader& r, const BoxHeader& box, std::uint64_t at) {
  // The order of the tests keeps the subtraction from wrapping: at <= end is settled before end -
  // at is taken. With end at 110, a read at 106 passes and one at 107 is refused.
  if (at < box.payload || at > box.end || box.end - at < 4) return std::nullopt;
  return read_be_u32_at(r, at);
}
std::optional<std::uint64_t> box_u64(SourceReader& r, const BoxHeader& box, std::uint64_t at) {
  if (at < box.payload || at > box.end || box.end - at < 8) return std::nullopt;
  return read_be_u64_at(r, at);
}
std::optional<std::uint8_t> box_version(SourceReader& r, const BoxHeader& box) {
  if (box.payload >= box.end) return std::nullopt;
  return read_u8_at(r, box.payload);
}

std::optional<BoxHeader> child(SourceReader& r, const BoxHeader& parent, const char (&type)[5]) {
  return find_child_box(r, parent.payload, parent.end, fourcc(type));
}

// nullopt: the header is there but cut short. Inner nullopt: no duration given.
std::optional<std::optional<std::int64_t>> movie_duration(SourceReader& r, const BoxHeader& mvhd) {
  const auto version = box_version(r, mvhd);
  if (!version) return std::nullopt;
  std::optional<std::uint32_t> timescale;
  std::optional<std::uint64_t> duration;
  // Version 1 stores its two timestamps in 8 bytes each, not 4, so the timescale moves from offset
  // 12 to 20, and the duration after it is 8 bytes wide.
  if (*version == 1) {
    timescale = box_u32(r, mvhd, mvhd.payload + 20);
    duration = box_u64(r, mvhd, mvhd.payload + 24);
  } else {
    timescale = box_u32(r, mvhd, mvhd.payload + 12);
    duration = box_u32(r, mvhd, mvhd.payload + 16);
  }
  if (!timescale || !duration) return std::nullopt;
  // A zero timescale would divide by zero, and all ones in either width stands for an unknown
  // duration. Otherwise 90000 units at 600 per second give 150000 ms.
  if (*timescale == 0 || *duration == 0xFFFFFFFFu || *duration == ~std::uint64_t{0})
    return std::optional<std::int64_t>{};
  // A 64-bit duration times 1000 needs more than 64 bits.
  const unsigned __int128 ms = static_cast<unsigned __int128>(*duration) * 1000u / *timescale;
  if (ms >= (static_cast<unsigned __int128>(1) << 63)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{static_cast<std::int64_t>(ms)};
}

std::optional<BoxHeader> first_video_track(SourceReader& r, const BoxHeader& moov) {
  BoxCursor c = box_cursor(r, moov.payload, moov.end);
  while (auto trak = next_box(c)) {
    if (trak->box_type != fourcc("trak")) continue;
    auto mdia = child(r, *trak, "mdia");
    if (!mdia) continue;
    auto hdlr = child(r, *mdia, "hdlr");
    // The handler type sits 8 bytes into the payload, so 12 bytes must be there before it is
    // compared.
    if (!hdlr || hdlr->payload > hdlr->end || hdlr->end - hdlr->payload < 12) continue;
    if (bytes_equal_at(r, hdlr->payload + 8, "vide")) return trak;
  }
  return std::nullopt;
}

// False when the track header is cut short.
bool read_track_size(SourceReader& r, const BoxHeader& trak, VideoFacts& facts) {
  auto tkhd = child(r, trak, "tkhd");
  if (!tkhd) return true;
  const auto version = box_version(r, *tkhd);
  if (!version) return false;
  // The matrix starts at 40, or at 52 in version 1, whose two times and duration are 4 bytes wider
  // each. Its entries a and d are 16 bytes apart, and width and height follow its 36 bytes.
  const std::uint64_t matrix = tkhd->payload + (*version == 1 ? 52 : 40);
  const auto a = box_u32(r, *tkhd, matrix), d = box_u32(r, *tkhd, matrix + 16);
  const auto w = box_u32(r, *tkhd, matrix + 36), h = box_u32(r, *tkhd, matrix + 40);
  if (!a || !d || !w || !h) return false;
  // Sizes are 16.16 fixed point: 0x07800000 becomes 1920, and a fraction is dropped.
  std::uint32_t width = *w >> 16, height = *h >> 16;
  if (width != 0 && height != 0) {
    // A quarter turn: the picture is shown on its side.
    if (*a == 0 && *d == 0) std::swap(width, height);
    facts.width = width;
    facts.height = height;
  }
  return true;
}

void read_frame_count(SourceReader& r, const BoxHeader& trak, VideoFacts& facts) {
  auto mdia = child(r, trak, "mdia");
  auto minf = mdia ? child(r, *mdia, "minf") : std::nullopt;
  auto stbl = minf ? child(r, *minf, "stbl") : std::nullopt;
  auto stsz = stbl ? child(r, *stbl, "stsz") : std::nullopt;
  if (!stsz) return;
  // The sample count follows the version word and the common sample size. A zero count leaves the
  // field empty.
  if (auto count = box_u32(r, *stsz, stsz->payload + 8); count && *count != 0) facts.frame_count = *count;
}

// A 16-bit length, a 16-bit language code, then the text.
std::optional<std::string> user_data_text(SourceReader& r, const BoxHeader& box) {
  if (box.end - box.payload < 4) return std::nullopt;
  const auto length = read_be_u16_bounded(r, box.payload, box.end);
  if (!length) return std::nullopt;
  const std::uint64_t left = box.end - (box.payload + 4);
  return read_trimmed_text(r, box.payload + 4, std::min<std::uint64_t>(*length, left));
}

void read_user_data(SourceReader& r, const BoxHeader& udta, VideoFacts& facts) {
  BoxCursor c = box_cursor(r, udta.payload, udta.end);
  while (auto box = next_box(c)) {
    // A filled field is kept, so the keys read earlier outrank this box. A box that yields nothing
    // leaves room for a later one.
    if (box->box_type == kMakerBox && !facts.make)
      facts.make = user_data_text(r, *box);
    else if (box->box_type == kModelBox && !facts.model)
      facts.model = user_data_text(r, *box);
  }
}

std::vector<std::string> read_key_names(SourceReader& r, const BoxHeader& keys) {
  std::vector<std::string> names;
  const auto count = box_u32(r, keys, keys.payload + 4);
  if (!count) return names;
  std::uint64_t at = keys.payload + 8;
  const std::uint32_t wanted = std::min(*count, kQuickTimeMaxKeys);
  while (names.size() < wanted) {
    const auto size = box_u32(r, keys, at);
    // The size counts its own 4 bytes and the 4-byte namespace, so below 8 the name length would
    // wrap. The 24-byte name com.apple.quicktime.make has size 32. A bad entry ends the list but
    // keeps the names before it.
    if (!size || *size < 8 || *size > keys.end - at) break;
    auto name = read_source_range(r, at + 8, *size - 8);
    // An unreadable name still takes a slot, since items refer to names by position.
    names.push_back(name ? utf8_lossy(name->bytes()) : std::string());
    at += *size;
  }
  return names;
}

}  // namespace

void read_quicktime_keys(SourceReader& r, std::uint64_t start, std::uint64_t end, VideoFacts& facts) {
  auto keys = find_child_box(r, start, end, fourcc("keys"));
  auto ilst = find_child_box(r, start, end, fourcc("ilst"));
  if ((!keys || !ilst) && start <= end && end - start >= 4) {
    // The ISO form of meta starts with a version and flags word.
    keys = find_child_box(r, start + 4, end, fourcc("keys"));
    ilst = find_child_box(r, start + 4, end, fourcc("ilst"));
  }
  if (!keys || !ilst) return;
  const std::vector<std::string> names = read_key_names(r, *keys);
  BoxCursor c = box_cursor(r, ilst->payload, ilst->end);
  while (auto item = next_box(c)) {
    std::uint32_t key = 0;
    // An item's type is the 1-based position of its key, high byte first: bytes 0, 0, 0, 2 pick
    // names[1]. The cast stops a byte above 127 from sign-extending over the others.
    for (char ch : item->box_type) key = (key << 8) | static_cast<std::uint8_t>(ch);
    if (key == 0 || key > names.size()) continue;
    const std::string& name = names[key - 1];
    std::optional<std::string>* field = nullptr;
    if (name == "com.apple.quicktime.make")
      field = &facts.make;
    else if (name == "com.apple.quicktime.model")
      field = &facts.model;
    else
      continue;
    auto data = child(r, *item, "data");
    // Type 1 is UTF-8 text. An empty optional compares unequal to 1, so a box too short for the
    // type is passed over too.
    if (!data || box_u32(r, *data, data->payload) != 1u) continue;
    if (data->end - data->payload < 8) continue;
    // A later item of the key replaces the value, also with an empty text.
    *field = read_trimmed_text(r, data->payload + 8, data->end - data->payload - 8);
  }
}

std::optional<VideoFacts> read_video_facts(SourceReader& r) {
  BoxCursor top = box_cursor(r, 0, r.file_size());
  std::optional<BoxHeader> moov;
  // The cap bounds the work on a file of many small boxes; a movie box after the 64th is not
  // found.
  for (std::size_t kept = 0; kept < kVideoTopLevelBoxes; ++kept) {
    auto box = next_box(top);
    if (!box) {
      if (kept == 0) return std::nullopt;
      break;
    }
    if (kept == 0 && std::find(kTopLevelStarts.begin(), kTopLevelStarts.end(), box->box_type) == kTopLevelStarts.end())
      return std::nullopt;
    if (box->box_type == fourcc("moov")) {
      moov = box;
      break;
    }
  }
  if (!moov) return std::nullopt;

  VideoFacts facts;
  if (auto mvhd = child(r, *moov, "mvhd")) {
    auto duration = movie_duration(r, *mvhd);
    if (!duration) return std::nullopt;
    facts.duration_ms = *duration;
  }
  if (auto trak = first_video_track(r, *moov)) {
    if (!read_track_size(r, *trak, facts)) return std::nullopt;
    read_frame_count(r, *trak, facts);
  }
  if (auto meta = child(r, *moov, "meta")) read_quicktime_keys(r, meta->payload, meta->end, facts);
  // An empty text counts as a value here, so it also keeps the user data out.
  if (!facts.make || !facts.model) {
    if (auto udta = child(r, *moov, "udta")) read_user_data(r, *udta, facts);
  }
  return facts;
}

}  // namespace marlun::decode
