#pragma once
// The user's trash (the freedesktop Trash, through GIO), and one kept in a
// folder of its own, so tests never touch the real trash.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace marlun::platform {

class TrashBackend {
 public:
  virtual ~TrashBackend() = default;
  // Moves a file or folder to the trash.
  virtual std::expected<void, std::string> trash(const std::filesystem::path& path) = 0;
  // Moves the most recently trashed entry whose original path is `original`
  // back there; fails when none is in the trash or the place is taken.
  virtual std::expected<void, std::string> restore(const std::filesystem::path& original) = 0;
};

// The freedesktop Trash through GIO.
std::shared_ptr<TrashBackend> make_gio_trash();

// Keeps trashed entries in a folder of its own, by original path.
class FolderTrash final : public TrashBackend {
 public:
  explicit FolderTrash(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<void, std::string> trash(const std::filesystem::path& path) override;
  std::expected<void, std::string> restore(const std::filesystem::path& original) override;

 private:
  std::filesystem::path folder_;
  unsigned next_ = 0;
};

}  // namespace marlun::platform
