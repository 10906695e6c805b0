/*
 * Runs one upload from the request to the DriveDone that the window gets. Ids are resolved to
 * visible files, or the finals are taken as given; in JPEG mode worker threads write reduced
 * copies into a private job folder; then the cloud layer uploads the files and shares the folder.
 * A photo that fails at any stage is recorded and the others go on. The validation and plan
 * helpers are also called by the command before it starts the job, and progress from all threads
 * passes through one notifier that thins it out.
 */
#include "app/commands/drive/drive_job.hpp"

#include <unistd.h>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <thread>

#include "app/commands/items/export_plan.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/runtime/application.hpp"
#include "cloud/drive/upload_job.hpp"
#include "core/base/diag.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/atomic_file.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxFolderNameChars = 200;
constexpr std::string_view kGone = "file gốc không còn";

// Takes in tab and newline, DEL and the range up to U+009F.
bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Null for a share that names no addresses, which tells callers to skip the address checks.
const std::vector<std::string>* emails_of(const records::Share& share) {
  const auto* e = std::get_if<records::Share::Emails>(&share.value);
  return e ? &e->emails : nullptr;
}

// For a job that stops before the upload: it has an error but no link and no uploaded count.
DriveDone ended(const DriveUploadRequest& request, std::uint64_t total, std::string error) {
  DriveDone d;
  d.name = request.name;
  d.total = total;
  d.error = std::move(error);
  return d;
}

// Keeps the first failures and counts the rest: with three over the limit, `failed_more` is 3.
void cut_failures(DriveDone& done, std::vector<DriveFailure> failures) {
  if (failures.size() > kDriveDoneFailures) {
    done.failed_more = failures.size() - kDriveDoneFailures;
    failures.resize(kDriveDoneFailures);
  }
  done.failed = std::move(failures);
}

// The job folder goes whatever the outcome; a leftover is the next JPEG
// upload's to remove.
struct JobFolder {
  // Empty until this job has created the folder, so a job that could not create one removes
  // nothing.
  std::optional<fs::path> path;
  ~JobFolder() {
    if (!path) return;
    std::error_code ec;
    fs::remove_all(*path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      diag::warn("[drive]", fmt::format("could not remove temp folder: {}", ec.message()));
  }
};

// Old job folders left by a killed run; links are never followed.
void remove_old_job_folders(const fs::path& uploads) {
  // The loop ends on an error in this code only. Checks and removals use their own codes, so one
  // folder that cannot be removed does not stop the scan.
  std::error_code ec;
  for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("job-")) continue;
    std::error_code kind_ec;
    if (!it->is_directory(kind_ec) || it->is_symlink(kind_ec)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

// Moves a copy made in its own sub-folder up into the job folder under a
// name no other copy took.
std::expected<fs::path, std::string> settle_copy(const fs::path& made, const fs::path& job) {
  // Uses link instead of rename, because rename would silently replace a copy of the same name,
  // while link fails with EEXIST. Workers can thus settle copies in parallel without a lock: three
  // photos named a.jpg become a.jpg, a-2.jpg and a-3.jpg.
  const std::string stem = made.stem().string();
  const std::string ext = made.extension().string();
  for (int n = 1; n < 10000; ++n) {
    const fs::path target = job / (n == 1 ? stem + ext : fmt::format("{}-{}{}", stem, n, ext));
    if (::link(made.c_str(), target.c_str()) == 0) {
      ::unlink(made.c_str());
      return target;
    }
    // Only a taken name is worth another number; any other error would come back for each of them.
    if (errno != EEXIST) return std::unexpected(IoError::last().display());
  }
  return std::unexpected(std::string("no free name for ") + made.filename().string());
}

// One slot per input file in each vector. A worker writes only at the index it drew, so no lock is
// needed and the input order survives.
struct Prepared {
  std::vector<std::optional<DriveFile>> files;
  std::vector<std::optional<DriveFailure>> failures;
};

// The workers draw indexes from a shared counter until it passes the end, so a slow photo holds up
// only its own worker. Each index ends with either a file or a failure.
Prepared prepare_drive_files(const std::vector<DriveFile>& files, const records::Mode::Jpeg& jpeg, const fs::path& job,
                             DriveJobContext& context, DriveProgressNotifier& notifier) {
  Prepared out;
  out.files.resize(files.size());
  out.failures.resize(files.size());
  records::ExportOptions options;
  options.format = records::ExportFormat::jpeg;
  options.max_edge = jpeg.max_edge;
  options.quality = jpeg.quality;
  // The copies keep their metadata except the location, which must not go out with a shared link.
  options.keep_metadata = true;
  options.strip_gps = true;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= files.size()) return;
      const DriveFile& f = files[i];
      std::optional<std::string> error;
      // After a cancel the remaining files are not converted, only marked, so the counter runs out
      // quickly and the pool can finish.
      if (context.cancel->load()) {
        error = "đã huỷ";
      } else if (!context.engine) {
        error = "not available yet: export engine";
      } else {
        try {
          // A sub-folder per index keeps equal file names apart while they are written. It also
          // makes the result easy to find: the engine returns no path, so whatever lies in the
          // folder is taken as the copy.
          const fs::path own = job / std::to_string(i);
          std::error_code ec;
          fs::create_directory(own, ec);
          auto written = ec ? std::expected<void, std::string>(std::unexpected(ec.message()))
                            : context.engine->export_one_item(ExportJob{f.name, f.path, std::nullopt, options}, own);
          std::optional<fs::path> made;
          if (written)
            for (const auto& e : fs::directory_iterator(own, ec)) made = e.path();
          if (!written) {
            error = written.error();
          } else if (!made) {
            error = "lỗi giải mã";
          } else if (auto settled = settle_copy(*made, job); !settled) {
            error = settled.error();
          } else {
            // The copy keeps the photo's own name for later failure messages, even if its file is
            // now "a-2.jpg". An unreadable size counts as 0 and is no failure.
            std::error_code size_ec;
            const auto size = fs::file_size(*settled, size_ec);
            out.files[i] = DriveFile{settled->string(), f.name, f.subfolder, size_ec ? 0 : size};
          }
          // Removes the sub-folder only if it is empty; anything left in it goes with the whole
          // job folder.
          fs::remove(own, ec);
        } catch (...) {
          // Caught here so that one bad photo costs only itself and the worker goes on to the
          // next.
          error = "lỗi giải mã";
        }
      }
      if (error) {
        out.failures[i] = DriveFailure{f.name, std::move(*error)};
        failed.fetch_add(1);
      }
      // Counts finished files, failed ones included. `failed` was raised first, so this report
      // already covers the current file.
      const std::uint64_t now_done = done.fetch_add(1) + 1;
      notifier.offer(DriveProgress{"prepare", now_done, failed.load(), files.size(), 0, 0, 0}, false);
    }
  };
  {
    WorkerGroup pool(context.workers);
    // hardware_concurrency may return 0, hence at least one. Three files on eight cores start
    // three workers, and no files start none.
    const std::size_t threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    for (std::size_t t = 0; t < std::min(threads, files.size()); ++t) pool.start(fmt::format("drive-jpg-{}", t), work);
    // The workers use this function's locals by reference, so it must not return before they have
    // ended.
    pool.wait();
  }
  return out;
}

}  // namespace

// Checks name, then count, then addresses, and returns the code of the first problem, or the
// trimmed name, which callers should use from then on.
std::expected<std::string, std::string> validate_drive_upload_request(std::string_view folder_name, std::size_t count,
                                                                      const records::Share& share) {
  const std::string_view name = trim_unicode_white_space(folder_name);
  if (name.empty()) return std::unexpected(std::string("drive-empty-name"));
  std::size_t chars = 0;
  bool control = false;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(name.size());
  // Counts code points, not bytes, so "é" as one code point counts once. A malformed sequence
  // gives a negative value; it counts as a character but not as a control.
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(name.data(), i, n, c);
    ++chars;
    if (c >= 0 && is_control(c)) control = true;
  }
  // 200 characters pass, 201 do not.
  if (chars > kMaxFolderNameChars || control) return std::unexpected(std::string("drive-bad-name"));
  if (count == 0) return std::unexpected(std::string("drive-no-photos"));
  if (const auto* emails = emails_of(share)) {
    // Blank addresses are ignored as long as one real address remains; the rest are checked
    // without their outer white space.
    std::vector<std::string_view> kept;
    for (const std::string& e : *emails)
      if (auto t = trim_unicode_white_space(e); !t.empty()) kept.push_back(t);
    if (kept.empty()) return std::unexpected(std::string("drive-no-emails"));
    for (std::string_view e : kept)
      if (!cloud::is_valid_drive_email(e)) return std::unexpected("drive-bad-email:" + std::string(e));
  }
  return std::string(name);
}

// `subfolders` is either empty or as long as `files` and in the same order. Two files with "" and
// "A" give both entries; two with "" give none.
std::expected<DriveUploadPlan, std::string> build_drive_upload_plan(const std::string& folder_name,
                                                                    const std::vector<DriveFile>& files,
                                                                    const records::Share& share) {
  DriveUploadPlan plan;
  plan.folder_name = folder_name;
  bool any = false;
  for (const DriveFile& f : files) {
    if (!cloud::split_drive_subfolder_path(f.subfolder)) return std::unexpected("drive-bad-subfolder:" + f.subfolder);
    any = any || !trim_unicode_white_space(f.subfolder).empty();
    plan.files.push_back(f.path);
  }
  if (any)
    for (const DriveFile& f : files) plan.subfolders.push_back(f.subfolder);
  if (const auto* emails = emails_of(share)) plan.emails = *emails;
  return plan;
}

// A JPEG edge of 100 becomes 256 and a quality of 0 becomes 1. Other modes pass unchanged.
records::Mode clamp_drive_mode(records::Mode mode) {
  if (auto* jpeg = std::get_if<records::Mode::Jpeg>(&mode.value)) {
    jpeg->max_edge = std::clamp<std::uint32_t>(jpeg->max_edge, 256, 10000);
    jpeg->quality = std::clamp<std::uint8_t>(jpeg->quality, 1, 100);
  }
  return mode;
}

// Never makes a worker wait: if another one is sending, an unforced event is dropped, which is
// harmless as the next carries running totals. `emit_` is called under the lock, so it must not
// call offer again.
void DriveProgressNotifier::offer(const DriveProgress& progress, bool force) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // Another worker is sending; only a forced event may not be lost.
    if (force) emit_(progress);
    return;
  }
  const auto now = clock_();
  // A dropped event leaves `last_` alone, so steady offers cannot push the next one back.
  if (!force && now - last_ < kDriveProgressEvery) return;
  last_ = now;
  emit_(progress);
}

// Adds up the sizes listed in the request, not the bytes sent; 0 for an upload by ids.
std::uint64_t finals_delivery_bytes(const DriveUploadRequest& request) {
  std::uint64_t bytes = 0;
  if (request.final_files)
    for (const DriveFile& f : *request.final_files) bytes += f.size;
  return bytes;
}

// Stages run in order: resolve, convert if JPEG is asked for, plan, upload. Problems come back
// inside the DriveDone.
DriveDone drive_upload_job(const DriveUploadRequest& request, DriveJobContext& context) {
  // Counts what was asked for, so photos that fail before the upload are still part of the total.
  const std::uint64_t total = request.final_files ? request.final_files->size() : request.ids.size();
  DriveProgressNotifier notifier(context.emit_progress, context.clock);
  const auto* jpeg = std::get_if<records::Mode::Jpeg>(&request.mode.value);
  std::vector<DriveFailure> failures;
  std::vector<DriveFile> files;

  if (request.final_files) {
    files = *request.final_files;
  } else {
    LibraryDb& db = context.session->db();
    // Items a closed folder or virtual-folder lock hides are gone for an
    // upload too: no locked photo may reach a shared link.
    auto visible = filter_unlocked_item_ids(db, request.ids);
    std::set<std::int64_t> unlocked;
    if (visible) unlocked.insert(visible->begin(), visible->end());
    for (std::int64_t id : request.ids) {
      // A failure found here shows only the id, such as "#12", so the name of a hidden photo does
      // not appear.
      const std::string tag = fmt::format("#{}", id);
      if (!visible) {
        failures.push_back(DriveFailure{tag, visible.error().display()});
        continue;
      }
      auto row = get_item_row(db, id);
      if (!row) {
        failures.push_back(DriveFailure{tag, row.error().display()});
      } else if (!*row || (*row)->missing || !unlocked.contains(id)) {
        // Deleted, missing and locked items get the same text, so the message does not reveal that
        // a lock hides the photo.
        failures.push_back(DriveFailure{tag, std::string(kGone)});
      } else {
        files.push_back(DriveFile{
            (*row)->path, (*row)->name, {}, static_cast<std::uint64_t>(std::max<std::int64_t>((*row)->size, 0))});
      }
    }
  }
  // Forced, so the window learns the stage and the file count before the first file is done.
  notifier.offer(DriveProgress{jpeg ? "prepare" : "upload", 0, 0, files.size(), 0, 0, 0}, true);

  // Declared outside the JPEG block because the upload reads the copies from this folder; it is
  // removed when the function returns.
  JobFolder job_folder;
  if (jpeg) {
    const fs::path uploads = context.local_dir / kDriveUploadFolderName;
    std::error_code ec;
    // The copies carry the photos' metadata: only the user may look in.
    if (platform::create_private_folders(uploads)) remove_old_job_folders(uploads);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const fs::path job = uploads / fmt::format("job-{}", std::max<std::int64_t>(ns, 0));
    // create_directory returns false without an error when the folder exists. That counts as a
    // failure too, so the job never works in, or later removes, a folder it did not create.
    if (!fs::create_directory(job, ec) || ec) {
      const std::string why = ec ? IoError::from_error_code(ec).display() : std::string("File exists (os error 17)");
      return ended(request, total, "không tạo được thư mục tạm: " + why);
    }
    // Set right after the creation, so each return below also removes the folder.
    job_folder.path = job;
    fs::permissions(job, fs::perms::owner_all, ec);
    // Copies inside a source folder would lie among the library's own photos, so the job stops
    // before it writes any.
    auto sources = list_source_folders(context.session->db());
    if (sources) {
      std::vector<std::string> roots;
      for (const auto& f : *sources) roots.push_back(f.path);
      if (path_within_any(job.string(), roots))
        return ended(request, total, "thư mục cache của app nằm trong thư mục ảnh gốc, không tạo JPG");
    }
    Prepared prepared = prepare_drive_files(files, *jpeg, job, context, notifier);
    // Checked before the results are used, so photos skipped by the cancel are not listed as
    // failures.
    if (context.cancel->load()) {
      DriveDone d;
      d.name = request.name;
      d.total = total;
      d.cancelled = true;
      return d;
    }
    std::vector<DriveFile> copies;
    // Copies stay in the order of the input, and conversion failures follow those found while
    // resolving the ids.
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (prepared.failures[i]) failures.push_back(std::move(*prepared.failures[i]));
      if (prepared.files[i]) copies.push_back(std::move(*prepared.files[i]));
    }
    files = std::move(copies);
  }

  DriveDone done;
  done.name = request.name;
  done.total = total;
  if (files.empty()) {
    done.error = "không có ảnh nào đẩy được";
    cut_failures(done, std::move(failures));
    return done;
  }
  // Built from the files that are left, so in JPEG mode its paths are those of the copies.
  auto plan = build_drive_upload_plan(request.name, files, request.share);
  if (!plan) return ended(request, total, plan.error());

  cloud::DriveUploadJob job;
  job.name = plan->folder_name;
  for (const std::string& p : plan->files) job.files.push_back(cloud::DriveUploadFile{p, 0});
  if (plan->emails) job.share = cloud::DriveShare{cloud::DriveShare::Kind::Emails, *plan->emails};
  const auto start = context.clock();
  // Holds references to this function's locals, so it must not be called after the function has
  // returned.
  auto tick = std::make_shared<const cloud::UploadProgressFn>([&](const cloud::UploadProgress& p) {
    const double seconds = std::chrono::duration<double>(context.clock() - start).count();
    // Reports 0 for the first 0.2 seconds, when the quotient would jump wildly. After that it is
    // the average since the start: 5000000 bytes in 2 seconds give 2500000 per second.
    const double speed = seconds > 0.2 ? static_cast<double>(p.bytes_sent) / seconds : 0.0;
    notifier.offer(DriveProgress{"upload", p.done, p.failed, p.file_count, p.bytes_sent, p.bytes_total, speed}, false);
  });
  auto outcome = cloud::run_drive_upload(*context.client, context.workers, job, plan->subfolders, tick, *context.cancel,
                                         context.retry);
  // One outcome can hold a link, uploaded files, failures and a cancel together, so a cancelled
  // upload still reports what reached Drive.
  if (outcome) {
    done.link = outcome->folder_link;
    done.uploaded = outcome->uploaded.size();
    done.cancelled = outcome->cancelled;
    for (auto& s : outcome->share_failed) done.share_failed.push_back(DriveShareFailure{s.email, s.message});
    for (const auto& f : outcome->failed) {
      // The cloud layer reports paths. Matching them back gives the photo's own name instead of
      // that of a numbered copy; without a match the file name is used, then the whole path.
      const auto it = std::find_if(files.begin(), files.end(),
                                   [&](const DriveFile& d) { return fs::path(d.path) == fs::path(f.path); });
      std::string name = it != files.end() ? it->name : fs::path(f.path).filename().string();
      if (name.empty()) name = f.path;
      failures.push_back(DriveFailure{std::move(name), f.message});
    }
  } else if (outcome.error().is(cloud::CloudError::Kind::Cancelled)) {
    done.cancelled = true;
  } else if (outcome.error().is(cloud::CloudError::Kind::SessionExpired)) {
    // The window says it in its own words, and Preferences asks for a new sign-in.
    done.error = std::string(kDriveSessionEnded);
  } else if (outcome.error().is(cloud::CloudError::Kind::InvalidData)) {
    // Told apart by a phrase in the cloud layer's message, so rewording that message there changes
    // the code the window gets.
    const std::string& reason = outcome.error().message();
    done.error = reason.find("thư mục con") != std::string::npos ? std::string("drive-bad-subfolder")
                                                                 : "drive-bad-input:" + reason;
  } else {
    done.error = outcome.error().display();
  }
  // Done last, when the failures of all stages are together; the cut keeps those of the earliest
  // stages.
  cut_failures(done, std::move(failures));
  return done;
}

}  // namespace marlun::app
