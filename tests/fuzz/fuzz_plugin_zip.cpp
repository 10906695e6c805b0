// The .mqplugin stager over any bytes: no crash, no hang, and whatever it
// writes lies inside the staging folder as plain files and folders within the
// package budget.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "plugin/package.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"

namespace {

// Removed when the run ends.
const std::filesystem::path& work_folder() { return marlun::fuzz::scratch_dir("marlun-fuzz-zip"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path archive = work_folder() / "p.mqplugin";
  const fs::path dest = work_folder() / "staging";
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::remove_all(dest);
  fs::create_directory(dest);
  marlun::plugin::PackageBudget budget;
  (void)marlun::plugin::unpack_plugin_zip(archive, dest, budget);
  if (budget.files > marlun::plugin::kMaxPackageFiles + 1) std::abort();
  std::uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) {
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0) std::abort();
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) std::abort();
    if (S_ISREG(st.st_mode)) bytes += static_cast<std::uint64_t>(st.st_size);
  }
  if (bytes > marlun::plugin::kMaxPackageBytes) std::abort();
  // Nothing beside the two files the run made itself.
  for (const auto& e : fs::directory_iterator(work_folder()))
    if (e.path() != archive && e.path() != dest) std::abort();
  return 0;
}
