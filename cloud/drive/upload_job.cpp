/*
 * Runs an upload job from checked input to a per-file outcome. Names, sub-folder entries and
 * addresses are checked before the first network call, so bad input leaves nothing behind on
 * Drive. Then the root folder, the job folder, its permissions and the sub-folders follow in that
 * order, each needing an id from an earlier step, and an error there ends the job. After that,
 * workers fill one result slot per file index, and the slots are sorted into uploaded and failed
 * lists.
 */
#include "cloud/drive/upload_job.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>

#include "cloud/drive/folders.hpp"
#include "cloud/drive/resumable.hpp"
#include "cloud/oauth/session.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/base/diag.hpp"
#include "core/json/writer.hpp"
#include "core/text/text_util.hpp"

namespace marlun::cloud {

namespace {

constexpr std::size_t kMaxSubfolderDepth = 16;
constexpr std::size_t kMaxFolderNameChars = 255;
constexpr std::size_t kMaxEmailBytes = 254;

// Covers the C0 range, DEL and the C1 range. Negative values also pass the first comparison, so
// callers test the sign themselves.
bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls `f` with every code point of `s`; invalid bytes come as negative values.
template <class F>
void each_code_point(std::string_view s, F&& f) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c = 0;
    // U8_NEXT moves `i` past the code point it read, which is why the loop has no increment.
    U8_NEXT(s.data(), i, n, c);
    f(c);
  }
}

// Folds A to Z only; the bytes of multi-byte UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An unreadable path counts as 0 bytes in the total instead of stopping the job; the upload does
// its own stat and reports the error for that file.
std::uint64_t measured_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

bool is_valid_drive_email(std::string_view t) {
  const std::size_t at = t.find('@');
  if (at == std::string_view::npos || at == 0 || t.find('@', at + 1) != std::string_view::npos) return false;
  if (t.size() > kMaxEmailBytes) return false;
  const std::string_view domain = t.substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || t.ends_with('.')) return false;
  bool clean = true;
  each_code_point(t, [&](UChar32 c) {
    // Invalid UTF-8 comes as a negative value and is refused here, before the character tests.
    if (c < 0 || is_control(c) || u_isUWhiteSpace(c)) clean = false;
  });
  return clean;
}

CloudResult<std::vector<std::string>> check_drive_emails(const std::vector<std::string>& addresses) {
  std::vector<std::string> kept;
  std::vector<std::string> folded;
  for (const std::string& given : addresses) {
    const std::string_view t = trim_unicode_white_space(given);
    if (t.empty()) continue;
    if (!is_valid_drive_email(t)) return fail(CloudError::invalid_data(fmt::format("email không hợp lệ: {}", t)));
    std::string key = ascii_lower(t);
    if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
    folded.push_back(std::move(key));
    kept.emplace_back(t);
  }
  if (kept.empty()) return fail(CloudError::invalid_data("chưa nhập email người xem"));
  return kept;
}

CloudResult<std::vector<std::string>> split_drive_subfolder_path(std::string_view entry) {
  const auto invalid = [&] {
    return fail(CloudError::invalid_data(fmt::format("thư mục con không hợp lệ: {}", entry)));
  };
  const std::string_view t = trim_unicode_white_space(entry);
  // A blank entry is valid and gives no names, which leaves the file in the job folder.
  if (t.empty()) return std::vector<std::string>();
  if (t.front() == '/' || t.front() == '\\') return invalid();
  // Refuses a drive prefix such as "C:"; together with the test above, absolute paths do not get
  // through.
  if (t.size() >= 2 && t[1] == ':' && static_cast<unsigned char>(t[0]) < 0x80) return invalid();
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start <= t.size()) {
    const std::size_t end = std::min(t.find_first_of("/\\", start), t.size());
    const std::string_view piece = trim_unicode_white_space(t.substr(start, end - start));
    // Steps over the separator. At the last piece `end` is the size, so `start` passes it and the
    // loop ends. "a//b/" yields "a", "", "b" and "", and the blanks are dropped.
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") return invalid();
    std::size_t chars = 0;
    bool control = false;
    each_code_point(piece, [&](UChar32 c) {
      // The limit counts code points, not bytes, and an invalid sequence counts too. Unlike in the
      // address check, invalid bytes do not refuse the piece.
      ++chars;
      if (c >= 0 && is_control(c)) control = true;
    });
    if (chars > kMaxFolderNameChars || control) return invalid();
    pieces.emplace_back(piece);
  }
  if (pieces.size() > kMaxSubfolderDepth) return invalid();
  return pieces;
}

CloudResult<void> create_drive_permission(DriveClient& client, const std::string& url, const std::string& body,
                                          bool anyone, const std::atomic<bool>& cancel, const RetryClock& clock) {
  // The request for a single person also turns off Drive's notification mail.
  const std::string target = anyone ? with_query(url, {{"fields", "id"}})
                                    : with_query(url, {{"fields", "id"}, {"sendNotificationEmail", "false"}});
  DriveAccessTokens tokens(client, clock);
  auto reply = send_drive_request(
      client.agent, client.settings, tokens,
      [&] {
        http::Request r(http::Method::Post, target);
        r.header("Content-Type", "application/json; charset=UTF-8").body(body);
        return r;
      },
      cancel, clock);
  if (!reply) return fail(std::move(reply.error()));
  return {};
}

CloudResult<std::vector<ShareFailure>> share_drive_files(DriveClient& client, const std::string& folder_id,
                                                         const DriveShare& share, const std::atomic<bool>& cancel,
                                                         const RetryClock& clock) {
  const std::string url = drive_files_url(client) + "/" + encode_drive_id(folder_id) + "/permissions";
  std::vector<ShareFailure> failures;
  if (share.kind == DriveShare::Kind::AnyoneWithLink) {
    auto r = create_drive_permission(client, url, R"({"role":"reader","type":"anyone"})", true, cancel, clock);
    if (!r) return fail(std::move(r.error()));
    return failures;
  }
  for (const std::string& email : share.emails) {
    std::string body = "{\"emailAddress\":";
    json::append_quoted(body, email);
    body += R"(,"role":"reader","type":"user"})";
    auto r = create_drive_permission(client, url, body, false, cancel, clock);
    if (r) continue;
    // A cancel ends the loop here; otherwise it would be listed as a failure of this address and
    // the remaining ones would still be tried.
    if (r.error().is(CloudError::Kind::Cancelled)) return fail(std::move(r.error()));
    failures.push_back(ShareFailure{email, r.error().display()});
  }
  return failures;
}

CloudResult<DriveUploadOutcome> run_drive_upload(DriveClient& client, Workers& workers, const DriveUploadJob& job,
                                                 const std::vector<std::string>& subfolders,
                                                 std::shared_ptr<const UploadProgressFn> progress,
                                                 const std::atomic<bool>& cancel, const RetryClock& clock) {
  const std::string name(trim_unicode_white_space(job.name));
  if (name.empty()) return fail(CloudError::invalid_data("tên thư mục trống"));
  if (job.files.empty()) return fail(CloudError::invalid_data("chưa chọn ảnh"));
  if (!subfolders.empty() && subfolders.size() != job.files.size())
    return fail(CloudError::invalid_data("số thư mục con không khớp số file"));
  std::vector<std::vector<std::string>> folder_names;
  for (const std::string& entry : subfolders) {
    auto names = split_drive_subfolder_path(entry);
    if (!names) return fail(std::move(names.error()));
    folder_names.push_back(std::move(*names));
  }
  // Addresses are copied only for the Emails kind, so a link share ignores any that the job
  // carries.
  DriveShare share{job.share.kind, {}};
  if (share.kind == DriveShare::Kind::Emails) {
    auto kept = check_drive_emails(job.share.emails);
    if (!kept) return fail(std::move(kept.error()));
    share.emails = std::move(*kept);
  }
  {
    // Only a sign-in check: the copy goes at once.
    auto token = drive_refresh_token(client);
    if (!token) return fail(std::move(token.error()));
  }
  if (cancel.load()) return fail(CloudError::cancelled());

  auto root = ensure_drive_root_folder(client, cancel, clock);
  if (!root) return fail(std::move(root.error()));
  auto folder = create_drive_folder(client, name, *root, cancel, clock);
  if (!folder) return fail(std::move(folder.error()));
  auto share_failed = share_drive_files(client, folder->id, share, cancel, clock);
  if (!share_failed) return fail(std::move(share_failed.error()));

  const std::size_t count = job.files.size();
  // Files start out aimed at the job folder, and stay so when no sub-folders are given.
  std::vector<std::string> targets(count, folder->id);
  // Keyed by the whole path from the job folder, not the last name, so "a/x" and "b/x" get
  // separate "x" folders. "a/b" followed by "a/c" makes three folders, with "a" reused.
  std::map<std::vector<std::string>, std::string> made;
  for (std::size_t i = 0; i < folder_names.size(); ++i) {
    std::string current = folder->id;
    std::vector<std::string> prefix;
    for (const std::string& piece : folder_names[i]) {
      prefix.push_back(piece);
      if (auto it = made.find(prefix); it != made.end()) {
        current = it->second;
        continue;
      }
      auto sub = create_drive_folder(client, piece, current, cancel, clock);
      if (!sub) return fail(std::move(sub.error()));
      made.emplace(prefix, sub->id);
      current = sub->id;
    }
    targets[i] = current;
  }

  DriveWorkerContext context;
  context.cancel = &cancel;
  std::uint64_t bytes_total = 0;
  for (const DriveUploadFile& f : job.files) {
    context.files.emplace_back(f.path);
    context.sizes.push_back(measured_size(f.path));
    bytes_total += context.sizes.back();
  }
  UploadTally tally(std::move(progress), bytes_total, count);
  context.tally = &tally;
  // The callback holds references to locals of this function, and the results are read right after
  // the spawn call, so the workers must be done with them when that call returns.
  context.upload = [&](std::size_t i) {
    return upload_file_resumable(client, targets[i], context.files[i], i, tally, cancel, clock);
  };
  // `count` is at least 1, since an empty job was refused above; clamp needs its upper bound not
  // to be below its lower one.
  const std::size_t worker_count = std::clamp<std::size_t>(client.settings.parallel_uploads, 1, count);
  spawn_drive_upload_workers(workers, worker_count, context);

  DriveUploadOutcome outcome;
  outcome.folder_id = folder->id;
  outcome.folder_link = folder->link;
  outcome.share_failed = std::move(*share_failed);
  for (std::size_t i = 0; i < count; ++i) {
    const DriveUploadFile& f = job.files[i];
    // A slot left empty means no worker finished that file, and it is reported as cancelled.
    CloudResult<std::string> result =
        context.results[i] ? std::move(*context.results[i]) : CloudResult<std::string>(fail(CloudError::cancelled()));
    if (result) {
      outcome.uploaded.push_back(UploadedDriveFile{f.path, f.tag, std::move(*result), context.sizes[i]});
      continue;
    }
    // Cancelled files are listed as failed like the others, but are not logged as warnings.
    if (!result.error().is(CloudError::Kind::Cancelled))
      diag::emit(diag::Level::Warn, fmt::format("quarn_cloud::drive: quarn-cloud: upload failed file={} error={}",
                                                f.path, result.error().display()));
    outcome.failed.push_back(FailedDriveFile{f.path, f.tag, result.error().display()});
  }
  // Read after the uploads, so it can be true even when each file was sent, if the cancel came
  // late.
  outcome.cancelled = cancel.load();
  return outcome;
}

}  // namespace marlun::cloud
