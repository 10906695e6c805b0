/*
 * Checks, reads and stores the identifier of the browser extension that the collect server lets
 * in. A missing file stands for the default, so going back to the default removes the file.
 * Reading cannot fail: whatever does not yield a valid identifier yields the default. Storing does
 * report errors, and holds the file's lock from its look at the old content to the replacement.
 */
#include "app/commands/collect/collect_extension.hpp"

#include <iterator>
#include <system_error>

#include "core/base/whole_file.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/file_lock.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBadId = "an extension identifier is 32 letters from a to p";

struct ExtensionFile {
  std::string id;
};
constexpr json::Record<ExtensionFile, 1> kExtensionFile{"struct ExtensionFile",
                                                        {{json::field<&ExtensionFile::id>("id")}}};

// Three outcomes because the callers differ: reading treats Missing and Damaged alike, while
// storing keeps a copy of a Damaged file before it goes on.
enum class Stored { Missing, Read, Damaged };

// The identifier of the file, or why there is none.
Stored read_stored(const fs::path& file, std::string& id) {
  std::error_code ec;
  // symlink_status does not follow links, so a link that leads nowhere still counts as a file that
  // is there, not as Missing.
  if (!fs::exists(fs::symlink_status(file, ec))) return Stored::Missing;
  const auto text = file_contents(file);
  if (!text) return Stored::Damaged;
  auto decoded = json::decode_document<ExtensionFile>(
      *text, [](const json::Value& v, const json::Source& s) { return json::decode_record(v, s, kExtensionFile); });
  // Valid JSON with an identifier of the wrong form counts as Damaged too, so nothing unchecked
  // reaches the allowed origins.
  if (!decoded || !is_collect_extension_id(decoded->id)) return Stored::Damaged;
  id = std::move(decoded->id);
  return Stored::Read;
}

}  // namespace

bool is_collect_extension_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (c < 'a' || c > 'p') return false;
  return true;
}

std::string collect_extension_origin(std::string_view id) { return "chrome-extension://" + std::string(id); }

std::string read_collect_extension_id(const fs::path& data_dir) {
  std::string id;
  if (read_stored(data_dir / kCollectExtensionFileName, id) != Stored::Read)
    return std::string(kDefaultCollectExtensionId);
  return id;
}

std::expected<std::string, std::string> store_collect_extension_id(const fs::path& data_dir,
                                                                   std::optional<std::string_view> id,
                                                                   std::int64_t now_ms) {
  // Judged before the lock is taken, so a refused identifier leaves the file as it was.
  if (id && !is_collect_extension_id(*id)) return std::unexpected(std::string(kBadId));
  const fs::path file = data_dir / kCollectExtensionFileName;
  auto lock = platform::FileLock::lock_beside(file);
  if (!lock) return std::unexpected(std::move(lock.error()));
  std::string old;
  if (read_stored(file, old) == Stored::Damaged)
    if (auto kept = platform::keep_damaged_file(file, now_ms); !kept) return std::unexpected(std::move(kept.error()));
  if (!id) {
    // No file is the default: a later default then reaches this data folder too.
    std::error_code ec;
    // Removing a file that is not there is no error, so going back to the default twice succeeds
    // both times.
    fs::remove(file, ec);
    if (ec) return std::unexpected(ec.message());
    return std::string(kDefaultCollectExtensionId);
  }
  json::Writer w;
  json::write_fields(w, kExtensionFile, ExtensionFile{std::string(*id)});
  if (auto written = platform::write_file_replacing(file, w.view()); !written)
    return std::unexpected(std::move(written.error()));
  return std::string(*id);
}

}  // namespace marlun::app
