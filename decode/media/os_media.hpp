#pragma once
// Video posters and compressed sound through the desktop's decoders
// (DecodeEnv::media), in the decoders' own errors: what no decoder takes keeps
// the texts of a desktop without one.

#include <filesystem>
#include <memory>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/media/audio_source.hpp"

namespace marlun::decode {

// A frame of the video at its own size, upright. Takes the large-decode gate
// for a frame above 16 MiB (by the size the container gives; a video whose
// size it does not give counts as large). Errors: unsupported "video
// thumbnails need macOS for now" without a decoder for it; corrupt "empty video
// file"; io; decode "video: {the decoder's reason}".
ThumbResult<Rgba8Image> decode_video_poster(const std::filesystem::path& path, const DecodeEnv& env);

// A sound the WAV reader does not take. Errors: unsupported "this audio format
// needs macOS for now" without a decoder for it; io; decode "audio: {the
// decoder's reason}".
ThumbResult<std::unique_ptr<AudioSource>> open_decoded_audio(const std::filesystem::path& path,
                                                             const platform::MediaDecoder& decoder);

}  // namespace marlun::decode
