#pragma once
// Pictures for files that have none: a waveform of a sound, sample lines set
// in a font.

#include <cstdint>
#include <filesystem>

#include "decode/rgba_image.hpp"
#include "decode/thumb_error.hpp"

namespace marlun::decode {

ThumbResult<Rgba8Image> render_audio_waveform_card(const std::filesystem::path& path, std::uint32_t max_side);
ThumbResult<Rgba8Image> render_font_sample_card(const std::filesystem::path& path, std::uint32_t max_side);

}  // namespace marlun::decode
