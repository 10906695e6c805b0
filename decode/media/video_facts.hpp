#pragma once
// Length, frame size, frame count and camera of a QuickTime or MP4 file, read
// from a few small boxes of its movie box; no sample data is touched.

#include <cstdint>
#include <optional>
#include <string>

#include "decode/io/source_reader.hpp"

namespace marlun::decode {

struct VideoFacts {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::uint32_t> width;  // display size of the first video track
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> frame_count;  // samples of the first video track
};

inline constexpr std::size_t kVideoTopLevelBoxes = 64;
inline constexpr std::uint32_t kQuickTimeMaxKeys = 256;

// Nothing when the file is not readable as a movie: it does not start with a
// known top-level box, has no movie box, or its movie or track header is cut
// short. Read failures latch the reader; callers check it first.
std::optional<VideoFacts> read_video_facts(SourceReader& reader);

// Make and model from the QuickTime metadata keys of a meta box's payload
// [start, end), replacing what `facts` holds.
void read_quicktime_keys(SourceReader& reader, std::uint64_t start, std::uint64_t end, VideoFacts& facts);

}  // namespace marlun::decode
