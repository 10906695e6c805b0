// What a web page or a remote server names a collected file, and the first
// bytes it sends: whatever they are, the saved name is one safe component
// within its bound that shows every character it holds, and the media type is
// one of the known ones or none.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>

#include "collect/fetch.hpp"
#include "collect/saved_names.hpp"
#include "core/base/base64.hpp"
#include "core/text/utf8.hpp"

namespace {

// No format character but a joiner, and no joiner at an end or beside a dot,
// where it would join nothing.
bool shows_everything(std::string_view name) {
  std::vector<UChar32> text;
  for (std::size_t i = 0; i < name.size();) text.push_back(marlun::utf8::decode_at(name, i));
  for (std::size_t k = 0; k < text.size(); ++k) {
    const UChar32 c = text[k];
    const bool joiner = c == 0x200C || c == 0x200D;
    if (!joiner) {
      if (c < 0 || u_charType(c) == U_FORMAT_CHAR) return false;
      continue;
    }
    if (k == 0 || k + 1 == text.size() || text[k - 1] == '.' || text[k + 1] == '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::collect;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string clean = clean_file_name(input);
  if (clean.empty() || clean.size() > kMaxSavedNameBytes + 1 || clean.find("..") != std::string::npos ||
      clean.front() == '.' || clean.back() == '.' || clean.back() == ' ')
    __builtin_trap();
  const std::string named = download_extension_for(input, "image/png");
  for (const std::string& name : {clean, named})
    if (name.find_first_of("/\\:*?\"<>|") != std::string::npos || name.find('\0') != std::string::npos ||
        !shows_everything(name))
      __builtin_trap();
  if (named.size() > kMaxSavedNameBytes + 1) __builtin_trap();
  const auto type = sniff_media_type(std::span(data, std::min<std::size_t>(size, 32)));
  if (type && !is_image_or_video_type(*type)) __builtin_trap();
  (void)name_from_url(input);
  if (auto bytes = marlun::base64_decode_strict(input); bytes && bytes->size() > size / 4 * 3) __builtin_trap();
  return 0;
}
