#pragma once
// A file's metadata as the capture facts of a culling record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cull/measures.hpp"
#include "decode/media/media_meta.hpp"

namespace marlun::cull {

// Nothing when the metadata cannot be read; gps and file_size stay absent.
std::optional<ExifInfo> read_photo_facts(const std::filesystem::path& path);
ExifInfo photo_facts_from_meta(const decode::MediaMeta& meta);

// The signed decimal in bytes [from, to) of text: one optional sign, then digits only.
std::optional<std::int64_t> parse_i64_slice(std::string_view text, std::size_t from, std::size_t to);
// "YYYY-MM-DDTHH:MM:SS..." as milliseconds, the wall clock taken as UTC.
std::optional<std::int64_t> captured_at_ms(std::string_view date_text, std::optional<std::uint16_t> sub_sec_ms);
// "1/250", "0.5s", "2s": seconds when positive and finite.
std::optional<float> exposure_time_s(std::string_view shutter);

}  // namespace marlun::cull
