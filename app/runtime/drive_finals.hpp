#pragma once
// The seam between a drive upload and the proof finals: the drive commands
// ask it for an album's files and tell it of the delivery, the proof side
// answers. Here, below both owners, so neither includes the other.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace marlun::app {

class Application;
class LibrarySession;

// One file to send, as the drive job lists it.
struct DriveFile {
  std::string path;
  std::string name;       // shown in failures
  std::string subfolder;  // a Drive folder path under the job's folder; empty for none
  std::uint64_t size = 0;
};

// What the proof finals give a drive upload: the album's files, and the
// delivery record once they are on the drive.
class DriveFinals {
 public:
  virtual ~DriveFinals() = default;
  virtual std::expected<std::vector<DriveFile>, std::string> list_final_files_for_drive(LibrarySession& session,
                                                                                        std::int64_t album_id,
                                                                                        bool with_originals,
                                                                                        std::int64_t now_ms) = 0;
  // True once the proofing service recorded it. Otherwise the delivery is
  // kept and sent again (never the files); failures are its own to log.
  virtual bool record_drive_delivery(Application& app, const std::shared_ptr<LibrarySession>& session,
                                     std::int64_t album_id, const std::string& link, bool with_originals,
                                     std::uint64_t files, std::uint64_t bytes) = 0;
  // The library is open, or a server was paired: what is kept goes now.
  virtual void resume_unsent_deliveries(Application&, const std::shared_ptr<LibrarySession>&) {}
};

}  // namespace marlun::app
