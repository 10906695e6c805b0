#pragma once
// The desktop's applications for a file (GIO's registered applications for
// its content type) and launching one of them with files. No shell is used:
// GIO starts the application from its desktop entry.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace marlun::platform {

struct DesktopApp {
  std::string id;    // the desktop entry's id, e.g. "org.gnome.eog.desktop"
  std::string name;  // as the desktop shows it
  bool is_default = false;
};

// Every application that declares the file's content type, the default one
// marked; empty when the type is unknown.
std::vector<DesktopApp> applications_for_file(const std::filesystem::path& file);

// Starts the application of that id with the files.
std::expected<void, std::string> launch_application(const std::string& id,
                                                    const std::vector<std::filesystem::path>& files);

}  // namespace marlun::platform
