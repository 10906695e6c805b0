#pragma once
// Video posters and compressed sound through the desktop's decoders
// (DecodeEnv::media), in the decoders' own errors: what no decoder takes keeps
// the texts of a desktop without one.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/media/audio_source.hpp"

namespace marlun::decode {

// What making a poster of a video of this size holds at its peak: the
// decoder's reference pictures, the frame in RGBA three times over (the
// converter's, the sink's and the poster's) and the pipeline's own buffers
// and threads. Measured with libav's decoders on two threads: a 1920x1080
// H.264 poster held 62 MB, a 1440x1080 HEVC one 61 MB, 640x360 11 MB
// (estimated 83, 64 and 16).
std::uint64_t video_poster_estimate(std::uint32_t width, std::uint32_t height);

// A frame of the video at its own size, upright. Takes the large-decode gate
// for a poster whose estimate is above 16 MiB (by the size the container
// gives; a video whose size it does not give counts as large). Errors:
// unsupported "video thumbnails need macOS for now" without a decoder for it;
// corrupt "empty video file"; io; decode "video: {the decoder's reason}".
ThumbResult<Rgba8Image> decode_video_poster(const std::filesystem::path& path, const DecodeEnv& env);

// A sound the WAV reader does not take. Errors: unsupported "this audio format
// needs macOS for now" without a decoder for it; io; decode "audio: {the
// decoder's reason}".
ThumbResult<std::unique_ptr<AudioSource>> open_decoded_audio(const std::filesystem::path& path,
                                                             const platform::MediaDecoder& decoder);

}  // namespace marlun::decode
