#pragma once
// Handing files and web addresses to the desktop: the default application of
// a file or URL (GIO), and a file shown selected in the file manager (the
// org.freedesktop.FileManager1 call, else the folder opened with xdg-open).

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace marlun::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // The file's or folder's default application; "open: {error}" on failure.
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  // An address that the caller has already checked; "open: {error}".
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  // The file shown selected in its folder; "file-manager: {error}".
  virtual std::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
};

class Spawner;

// The desktop's own: GIO and the file manager; without a file manager on the
// bus, the folder is opened with xdg-open through `spawner`.
std::shared_ptr<Opener> make_desktop_opener(std::shared_ptr<Spawner> spawner);

// Records each request as ("open" | "url" | "reveal", target).
class RecordingOpener final : public Opener {
 public:
  struct Request {
    std::string kind;
    std::string target;
    friend bool operator==(const Request&, const Request&) = default;
  };
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> reveal(const std::filesystem::path& path) override;

  std::vector<Request> requests;
  std::string fail_with;  // when set, every request fails with it
};

}  // namespace marlun::platform
