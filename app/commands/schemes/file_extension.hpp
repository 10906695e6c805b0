#pragma once
// The extension that the schemes choose a media type by.

#include <optional>
#include <string>
#include <string_view>

namespace marlun::app {

// The text after the last "." of the final "/"-separated component, with
// ASCII letters lower-cased. None for a component without a ".", one whose
// only "." is its first character, "..", and an extension that is not
// valid UTF-8. "name." has the empty extension.
std::optional<std::string> lower_file_extension(std::string_view path);

}  // namespace marlun::app
