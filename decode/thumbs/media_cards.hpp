#pragma once
// Pictures for files that have none: a waveform of a sound, sample lines set
// in a font.

#include <cstdint>
#include <filesystem>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

class AudioSource;
class FontCanvas;

// Light bars on black, one per column, W × W/2 with W = max_side (2 at least,
// 4096 at most). Errors: those of open_audio_source and of reading;
// corrupt "audio: {} channels", "audio: no samples".
ThumbResult<Rgba8Image> render_audio_waveform_card(const std::filesystem::path& path, std::uint32_t max_side);
// The same with the caller's decoders for sounds that are not WAV.
ThumbResult<Rgba8Image> render_audio_waveform_card(const std::filesystem::path& path, std::uint32_t max_side,
                                                   const DecodeEnv& env);

// A few lines of sample text, dark grey on white, S × S with S = max_side (16
// at least, 4096 at most). Errors: those of reading and unpacking the font;
// corrupt "font: {}" when it cannot be parsed.
ThumbResult<Rgba8Image> render_font_sample_card(const std::filesystem::path& path, std::uint32_t max_side);

namespace detail {

// The waveform card of an open source.
ThumbResult<Rgba8Image> waveform_card(AudioSource& source, std::uint32_t max_side);

enum class FontSamples { Chinese, Japanese, Korean, Vietnamese, Latin };

// The sample lines that the font's glyphs cover best.
FontSamples choose_font_samples(const FontCanvas& font);

}  // namespace detail

}  // namespace marlun::decode
