#pragma once
// Where the model runtime library lies on this computer, and where a private,
// loadable copy of it may be written. The library is a file installed with
// the program: never downloaded, never removed, no part of the model pack.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace marlun::platform {

// Whether the file system holding `folder` refuses to map files as code.
bool forbids_running_code(const std::filesystem::path& folder);

class RuntimeLibrary {
 public:
  virtual ~RuntimeLibrary() = default;
  // The platform key the pack layer reports, "linux-x64" here.
  virtual std::string platform_key() const = 0;
  // The installed library file, or none when it is absent.
  virtual std::optional<std::filesystem::path> locate() const = 0;
  // Folders to write the private copy in, best first: the system's temporary
  // folder, then the program's cache folder for systems whose temporary
  // folder forbids running code.
  virtual std::vector<std::filesystem::path> scratch_roots() const = 0;
  // Whether the file system holding `folder` lets us map files as code.
  virtual bool runs_code_from(const std::filesystem::path& folder) const = 0;
};

// `<program dir>/../lib/marlun-studio/<file>`: the installed layout, and the
// build tree's, where programs sit in bin/ beside lib/.
class InstalledRuntimeLibrary final : public RuntimeLibrary {
 public:
  explicit InstalledRuntimeLibrary(std::string cache_identifier, std::string file = "libonnxruntime.so.1")
      : cache_identifier_(std::move(cache_identifier)), file_(std::move(file)) {}
  std::string platform_key() const override { return "linux-x64"; }
  std::optional<std::filesystem::path> locate() const override;
  std::vector<std::filesystem::path> scratch_roots() const override;
  bool runs_code_from(const std::filesystem::path& folder) const override { return !forbids_running_code(folder); }

 private:
  std::string cache_identifier_;
  std::string file_;
};

class FakeRuntimeLibrary final : public RuntimeLibrary {
 public:
  std::string platform_key() const override { return "linux-x64"; }
  std::optional<std::filesystem::path> locate() const override { return path; }
  std::vector<std::filesystem::path> scratch_roots() const override { return roots; }
  bool runs_code_from(const std::filesystem::path& folder) const override {
    return std::find(noexec.begin(), noexec.end(), folder) == noexec.end();
  }
  std::optional<std::filesystem::path> path;
  std::vector<std::filesystem::path> roots;
  std::vector<std::filesystem::path> noexec;  // roots that refuse to run code
};

// $TMPDIR when it names a folder, else /tmp.
std::filesystem::path temp_folder();

}  // namespace marlun::platform
