#pragma once
// The camera-raw develop preset written from settings read by the develop reader, the
// group a new preset joins, and saving a preset under a free name without ever replacing a file.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "core/base/error.hpp"
#include "core/sidecars/develop_settings.hpp"

namespace marlun {

inline constexpr std::string_view kPresetGroup = "Marlun";
inline constexpr std::string_view kSharedPresetGroup = "Marlun Quarn";

// The preset document; InvalidArgument for settings of another source. Keys that are not
// XML names and list values that are not balanced markup are left out, so the document
// stays well-formed whatever the settings hold.
Result<std::string> write_develop_preset_xmp(const DevelopSettings& settings, std::string_view preset_name,
                                             const DevelopPresetOptions& opts);

// "Marlun Quarn" when a preset in the folder already carries that group, else "Marlun".
std::string choose_preset_group(const std::filesystem::path& folder);

// True for a name that may follow "crs:" as an element or attribute name.
bool is_xml_local_name(std::string_view name);
// True when the text is a sequence of balanced, well-formed elements (with text between).
bool is_balanced_markup(std::string_view text);

// How the saver writes the content; tests put a failing one in its place.
using PresetWriteFn = ssize_t (*)(int fd, const void* data, std::size_t size);

// Writes the content into a new file of the folder under the sanitised name or the first
// free "{stem} ({n}){ext}"; the full path written. A file that cannot be completely
// written is removed again.
Result<std::filesystem::path> save_develop_preset_file(const std::filesystem::path& folder, std::string_view file_name,
                                                       std::string_view content, PresetWriteFn write = nullptr);

}  // namespace marlun
