// Every plugin API argument reader and check over any JSON arguments: no
// crash, and each failure is of the kind its reader promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plugin/api_args.hpp"
#include "plugin/network_origin.hpp"

namespace {

using marlun::plugin::PluginCallError;

template <class T>
void expect_invalid(const std::expected<T, PluginCallError>& r) {
  if (!r && r.error().code != PluginCallError::Code::Invalid) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun;
  using namespace marlun::plugin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_value(text);
  if (!parsed) return 0;
  static const json::Array kNone;
  const json::Array& list = parsed->is_array() ? parsed->as_array() : kNone;
  const ApiArgs args(list);
  for (std::size_t pos = 0; pos < 4; ++pos) {
    expect_invalid(read_int_arg(args, pos, "id"));
    expect_invalid(read_opt_int_arg(args, pos, "offset"));
    expect_invalid(read_uint_arg(args, pos, "length"));
    expect_invalid(read_rating_arg(args, pos, "rating"));
    expect_invalid(read_opt_text_arg(args, pos, "title"));
    expect_invalid(read_ids_arg(args, pos, "ids"));
    expect_invalid(read_value_arg(args, pos, "value"));
    if (auto rect = read_rect_arg(args, pos, "rect"); rect && *rect) expect_invalid(check_comment_rect(**rect));
    if (auto tags = read_tags_arg(args, pos, "tags")) static_cast<void>(validate_tag_names(*tags));
    if (auto t = read_text_arg(args, pos, "text")) {
      expect_invalid(item_url_value(*t));
      expect_invalid(notification_text(*t));
      expect_invalid(check_open_external_url(*t));
      expect_invalid(normalize_network_origin(*t));
    }
  }
  expect_invalid(read_query_arg(args));
  static_cast<void>(value_to_item_filter(*parsed));
  static_cast<void>(value_to_scope(*parsed));
  return 0;
}
