#pragma once
// Where collected content lands: a safe file name from whatever the page or
// the remote server suggested, an extension that fits the media type, and
// the first free name in the download folder. Content is written to a hidden
// working file of this process (platform::working_file_name) and linked to
// its final name only once complete and flushed, so no half-written file ever
// carries a final name and none is replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <unicode/umachine.h>

namespace marlun::collect {

inline constexpr std::size_t kMaxSavedNameBytes = 200;

// Characters that show as nothing: saved names replace them, and a program
// named to the user leaves them out ("photo.jpg\u200B.exe" would pass for a
// picture). The two zero-width joiners are among them, judged by their
// neighbours where a name keeps them.
bool shows_nothing(UChar32 c);
// U+FE00 to U+FE0F and U+E0100 to U+E01EF, which draw nothing unless they
// follow a character that takes one.
bool is_variation_selector(UChar32 c);
bool takes_variation_selector(UChar32 base, UChar32 selector);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lowercase(std::string_view text);

// At most 200 bytes (201 with a device name's "_"), no character a file name
// elsewhere forbids, no control, bidirectional mark or invisible character
// (the two zero-width joiners stay only where they join letters or emoji,
// a variation selector only after a character that takes one),
// no "..", no leading or trailing dot or blank, never empty ("image"), never
// a device name.
std::string clean_file_name(std::string_view wanted);
// The clean name, with the media type's extension unless it ends in one
// that is accepted already.
std::string download_extension_for(std::string_view wanted, std::string_view media_type);

// Content pulled piece by piece; 0 at its end, else an error text.
class ContentReader {
 public:
  virtual ~ContentReader() = default;
  virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) = 0;
};

// How a complete temporary file gets its final name: a hard link (0, or -1
// with errno), else a rename that refuses to replace (0 or the errno). Tests
// stand in for a file system without links or one whose rename fails.
struct FinalNaming {
  std::function<int(int dir, const char* from, const char* to)> link;
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename_no_replace;
};
const FinalNaming& system_final_naming();

// The saved file's full path, or the error text. Reads to the end of the
// content or one byte past `limit`.
std::expected<std::filesystem::path, std::string> unique_download_path(
    const std::filesystem::path& folder, std::string_view file_name, ContentReader& content, std::uint64_t limit,
    const FinalNaming& naming = system_final_naming());

}  // namespace marlun::collect
