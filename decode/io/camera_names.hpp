#pragma once
// One camera name per item from the maker and model texts cameras write:
// "NIKON CORPORATION" + "NIKON D850" gives "Nikon D850".

#include <optional>
#include <string>
#include <string_view>

namespace marlun::decode {

// Without leading and trailing NUL and white space characters.
std::string trim_exif_text(std::string_view text);

// A short brand, a space and the model without a repeated brand; the model
// alone without a maker; the brand alone without a model; none without both.
std::optional<std::string> camera_display_name(std::optional<std::string_view> maker,
                                               std::optional<std::string_view> model);

}  // namespace marlun::decode
