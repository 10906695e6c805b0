#pragma once
// One local file sent into one drive folder with Drive's resumable upload:
// a session per attempt, chunks read whole into one reused buffer (so a
// failed chunk can be sent again from the file), a status query after every
// failure to learn where to resume, and a fresh session when Drive lost one.
// Only a session address on the upload base's own scheme, host and port is
// ever sent a byte or the token.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/clients.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/retry.hpp"
#include "cloud/transfer.hpp"

namespace marlun::cloud {

// Sessions opened again after Drive lost one, before the upload gives up.
inline constexpr std::uint32_t kMaxSessionRestarts = 3;

// The type Drive is told, from the name's extension (ASCII case folded).
std::string_view drive_mime_type(std::string_view file_name);
// The offset a 308's "Range" header confirms, capped at `size`; 0 when there
// is none or it does not read.
std::uint64_t confirmed_offset(const std::optional<std::string>& range, std::uint64_t size);
// Whether `location` has the scheme, host and port of `upload_base`.
bool same_upload_origin(std::string_view location, std::string_view upload_base);

// The new file's drive id. Progress goes into `tally` under `index`.
CloudResult<std::string> upload_file_resumable(DriveClient& client, const std::string& folder_id,
                                               const std::filesystem::path& path, std::size_t index, UploadTally& tally,
                                               const std::atomic<bool>& cancel, const RetryClock& clock);

}  // namespace marlun::cloud
