// Kept apart from file_conversion.cpp: the staging maker's header brings
// export settings whose names clash with the export step's.
#include <unistd.h>

#include <system_error>

#include "decode/io/export_staging.hpp"
#include "decode/transcode/file_conversion.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun::decode {

namespace fs = std::filesystem;

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  ::rmdir(path_.c_str());
}

ThumbResult<StagingFolder> make_staging_folder(const fs::path& destination) {
  return StagingFolder(TRY(create_convert_staging_dir(destination)));
}

std::size_t clear_dead_conversion_files(const fs::path& destination) {
  return platform::remove_dead_working_files(destination) + remove_dead_convert_staging_dirs(destination);
}

}  // namespace marlun::decode
