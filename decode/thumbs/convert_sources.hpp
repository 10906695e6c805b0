#pragma once
// Which source files each batch-conversion preset takes, by file-name
// extension alone; nothing is opened.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace marlun::decode {

// The values are those of the conversion options' `kind`.
enum class ConvertPreset : std::uint8_t { HeicToJpg = 0, PngToWebp = 1, MovToMp4 = 2, CompressJpg = 3 };

// Lower case; compared ignoring ASCII case.
std::span<const std::string_view> preset_source_extensions(ConvertPreset preset);

// True when the extension of the path's final component is one of the
// preset's. A hidden file such as ".png" has no extension.
bool preset_accepts_path(ConvertPreset preset, const std::filesystem::path& path);

}  // namespace marlun::decode
