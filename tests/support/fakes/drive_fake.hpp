#pragma once
// Google Drive's part of the fake Google: folders (made, listed at the top
// by name, looked up, trashed), permissions (with addresses it refuses), and
// resumable upload sessions that keep the bytes they were sent. Upload
// exchanges can be given faults, in a script or drawn from a seeded random
// source: cuts mid-chunk, a commit whose answer is lost, partial acceptance,
// a 308 that forgets the bytes, lost sessions, 401, 429, 5xx and rate-limit
// 403s with Retry-After, and slow answers.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace marlun::testing::fakes {

enum class UploadFault : std::uint8_t {
  None,
  CutMidChunk,      // half the chunk arrives and is kept, then the connection drops
  DropAfterCommit,  // the exchange is carried out, its answer never sent
  AcceptHalf,       // a 308 confirming half of the chunk
  ForgetBytes,      // a 308 without Range: the session starts over
  Lost404,
  Lost410,
  Unauthorized,  // 401; the access tokens are forgotten
  TooMany,       // 429 with Retry-After
  Unavailable,   // 503 with Retry-After
  RateLimited,   // 403 naming userRateLimitExceeded
  Slow,          // answered after a pause
};

struct DriveFakeFile {
  std::string id;
  std::string name;
  std::string parent;  // "root" at the top
  std::string mime;
  std::string bytes;
  std::uint64_t size = 0;
  bool folder = false;
  bool trashed = false;
};

struct DrivePermission {
  std::string file_id;
  std::string query;
  std::string body;
};

struct DriveFakeOptions {
  // Addresses given access are refused with a 400.
  std::set<std::string> refused_emails{};
  // Session addresses on another host than the upload base.
  bool foreign_location = false;
  // Folder replies without "webViewLink".
  bool omit_links = false;
  // Off: uploaded files keep only their size, not their bytes.
  bool keep_bytes = true;
  // Every upload answer waits this long, standing for a distant server.
  std::chrono::milliseconds answer_delay{0};
  // A Drive that fills up: once this many upload sessions were opened, new
  // ones are refused with a 403 "storageQuotaExceeded", which is not retried.
  std::optional<std::size_t> quota_after{};
  // A Drive that stops taking bytes once a session holds this many: every
  // later chunk is answered 308 with the Range it held before (none at 0).
  // After 100 such answers a session gives up with 400, so that a client that
  // never stops ends its test instead of hanging it.
  std::optional<std::uint64_t> stall_after_bytes{};
  // The first this many upload sessions are opened, their answers never sent.
  std::size_t drop_session_answers = 0;
};

class DriveFake {
 public:
  DriveFake(FakeServer& server, GoogleFake& google, DriveFakeOptions options = {});
  // The server's handlers reach into this fake: the server is closed first.
  ~DriveFake();
  DriveFake(const DriveFake&) = delete;
  DriveFake& operator=(const DriveFake&) = delete;

  // The next upload exchanges take these faults, in order.
  void script(std::vector<UploadFault> faults);
  // Each later upload exchange takes a fault with this probability.
  void random_faults(std::uint64_t seed, double probability);
  void set_options(DriveFakeOptions options);

  // A folder made out of band; its id.
  std::string add_folder(const std::string& name, const std::string& parent = "root");
  void trash(const std::string& id);
  void remove(const std::string& id);

  std::vector<DriveFakeFile> files() const;    // in creation order
  std::vector<DriveFakeFile> uploads() const;  // the non-folders
  std::vector<DrivePermission> permissions() const;
  std::size_t sessions_opened() const;

 private:
  struct Session {
    std::string name;
    std::string parent;
    std::string mime;
    std::uint64_t size = 0;
    std::string received;
    std::optional<std::string> file_id;
    std::size_t stalled = 0;
  };
  CannedReply create(const RecordedRequest& r);
  CannedReply list(const RecordedRequest& r);
  CannedReply get(const RecordedRequest& r);
  CannedReply permission(const RecordedRequest& r);
  CannedReply open_session(const RecordedRequest& r);
  CannedReply put_session(const RecordedRequest& r);
  std::optional<std::size_t> pick_cut(const RecordedRequest& head);
  UploadFault next_fault_locked();
  std::string new_file_locked(DriveFakeFile f);

  FakeServer& server_;
  GoogleFake& google_;
  mutable std::mutex mutex_;
  DriveFakeOptions options_;
  std::vector<DriveFakeFile> files_;
  std::vector<DrivePermission> permissions_;
  std::map<std::string, Session> sessions_;
  std::vector<UploadFault> script_;
  std::optional<std::mt19937_64> random_;
  double probability_ = 0;
  // The fault drawn for the request each connection is reading.
  std::map<std::size_t, UploadFault> pending_;
  std::size_t sessions_opened_ = 0;
  std::uint64_t counter_ = 0;
};

}  // namespace marlun::testing::fakes
