#pragma once
// The options of a drive upload: how each file is sent, who may view the
// uploaded files, and the proof album whose finished photos are sent. They
// are only ever read, and kept as given.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"

namespace marlun::records {

struct Mode {
  struct Original {  // each file unchanged
    friend bool operator==(const Original&, const Original&) = default;
  };
  struct Jpeg {  // a JPEG copy, long edge limited, at the quality
    std::uint32_t max_edge = 0;
    std::uint8_t quality = 0;
    friend bool operator==(const Jpeg&, const Jpeg&) = default;
  };
  std::variant<Original, Jpeg> value;  // in the order of kModeKinds
  friend bool operator==(const Mode&, const Mode&) = default;
};
inline constexpr std::array<std::string_view, 2> kModeKinds{"original", "jpeg"};

struct Share {
  struct AnyoneWithLink {
    friend bool operator==(const AnyoneWithLink&, const AnyoneWithLink&) = default;
  };
  struct Emails {
    std::vector<std::string> emails;  // unchecked; may be empty
    friend bool operator==(const Emails&, const Emails&) = default;
  };
  std::variant<AnyoneWithLink, Emails> value;  // in the order of kShareKinds
  friend bool operator==(const Share&, const Share&) = default;
};
enum class ShareKind : std::uint8_t { anyone_with_link, emails };
inline constexpr std::array<std::string_view, 2> kShareKinds{"anyone_with_link", "emails"};

struct Finals {
  std::int64_t album_id = 0;
  bool with_originals = false;
  friend bool operator==(const Finals&, const Finals&) = default;
};

// The value of a Share's `kind`: a string naming the variant, or an object
// whose only key names it with null.
json::Decoded<ShareKind> deserialize_drive_share_kind(const json::Value& v, const json::Source& src);
// A Share's content for its variant: a list of texts, or null.
json::Decoded<Share> visit_drive_share_variant(ShareKind kind, const json::Value& content, const json::Source& src);

json::Decoded<Mode> deserialize_drive_mode(const json::Value& v, const json::Source& src);
json::Decoded<Share> deserialize_drive_share(const json::Value& v, const json::Source& src);
json::Decoded<Finals> deserialize_finals(const json::Value& v, const json::Source& src);

std::expected<Mode, std::string> deserialize_drive_mode_arg(const json::CommandArgs& args, std::string_view command,
                                                            std::string_view key = "mode");
std::expected<Share, std::string> deserialize_drive_share_arg(const json::CommandArgs& args, std::string_view command,
                                                              std::string_view key = "share");
std::expected<std::optional<Finals>, std::string> deserialize_finals_arg(const json::CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key = "finals");

}  // namespace marlun::records
