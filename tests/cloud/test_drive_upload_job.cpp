// A whole upload job against the fake Drive: its checks, the job folder
// shared before any byte, sub-folders made once per path, addresses refused
// one by one, cancel before and during the uploads, and seeded faults under
// which every file still lands once, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cloud/drive/upload_job.hpp"
#include "tests/cloud/drive_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace marlun::cloud;
using marlun::cloud::test_support::DiagLog;
using marlun::cloud::test_support::DriveWorld;
using marlun::cloud::test_support::small_chunk_settings;
using marlun::cloud::test_support::write_random_file;
using marlun::testing::TempDir;
using marlun::testing::fakes::DriveFakeFile;
using marlun::testing::fakes::DriveFakeOptions;
using marlun::testing::fakes::UploadFault;

// One upload job with its files on disk, a fake Drive to send them to and a record of the last
// progress. The directory and the world are declared first, so both exist when the constructor
// writes the files. A test may change the job, the world or the callback before it calls run.
struct Job {
  explicit Job(std::size_t files, HttpSettings settings = small_chunk_settings(), DriveFakeOptions options = {})
      : world(settings, std::move(options)) {
    // The outer spaces are there to be trimmed; the folder is expected as "Cưới An & Bình".
    job.name = "  Cưới An & Bình  ";
    for (std::size_t i = 0; i < files; ++i) {
      const auto path = dir / ("p" + std::to_string(i) + ".jpg");
      // Sizes grow by 900: 700, 1600, 2500 and so on. Each file has its own seed, so files whose
      // contents were swapped would be noticed.
      bytes.push_back(write_random_file(path, 700 + 900 * i, i + 1));
      job.files.push_back(DriveUploadFile{path.string(), static_cast<std::uint8_t>(i)});
    }
  }
  // The sub-folders are either empty or one entry per file, matched by position. The progress
  // callback refers to this object, so the Job must outlive the upload.
  CloudResult<DriveUploadOutcome> run(const std::vector<std::string>& subfolders = {}) {
    auto progress = std::make_shared<const UploadProgressFn>([this](const UploadProgress& p) {
      last_sent = p.bytes_sent;
      last_total = p.bytes_total;
      if (on_progress) on_progress(p);
    });
    return run_drive_upload(*world.client, world.threads, job, subfolders, progress, world.cancel, world.clock);
  }
  // Looks in the copy held in files, which a test must fill from the fake Drive after the run;
  // before that nothing is found. The pointer goes into that vector and is no longer valid once it
  // is assigned again.
  const DriveFakeFile* file_named(const std::string& name) const {
    for (const auto& f : files)
      if (f.name == name) return &f;
    return nullptr;
  }

  TempDir dir;
  DriveWorld world;
  DriveUploadJob job;
  std::vector<std::string> bytes;
  std::uint64_t last_sent = 0;
  std::uint64_t last_total = 0;
  std::function<void(const UploadProgress&)> on_progress;
  std::vector<DriveFakeFile> files;
};

TEST(DriveUploadJob, SharesTheTrimmedJobFolderInsideTheRootThenSendsEveryFile) {
  Job j(3);
  auto out = j.run();
  ASSERT_TRUE(out) << out.error().display();
  j.files = j.world.drive.files();
  const DriveFakeFile* root = j.file_named("Marlun");
  const DriveFakeFile* folder = j.file_named("Cưới An & Bình");
  ASSERT_TRUE(root && folder);
  EXPECT_EQ(root->parent, "root");
  EXPECT_EQ(folder->parent, root->id);
  EXPECT_EQ(out->folder_id, folder->id);
  EXPECT_EQ(out->folder_link, j.world.server.base() + "/drive/folders/" + folder->id);
  ASSERT_EQ(out->uploaded.size(), 3u);
  EXPECT_TRUE(out->failed.empty());
  EXPECT_FALSE(out->cancelled);
  // Results are listed in the order of the job's files, whichever upload finished first, so they
  // can be compared by index.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out->uploaded[i].path, j.job.files[i].path);
    EXPECT_EQ(out->uploaded[i].tag, i);
    EXPECT_EQ(out->uploaded[i].size, j.bytes[i].size());
    const DriveFakeFile* f = j.file_named("p" + std::to_string(i) + ".jpg");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, out->uploaded[i].file_id);
    EXPECT_EQ(f->parent, folder->id);
    EXPECT_EQ(f->bytes, j.bytes[i]);
  }
  const auto perms = j.world.drive.permissions();
  // One permission is enough, because files in a Drive folder inherit the folder's sharing.
  ASSERT_EQ(perms.size(), 1u);
  EXPECT_EQ(perms[0].file_id, folder->id);
  EXPECT_EQ(perms[0].query, "fields=id");
  EXPECT_EQ(perms[0].body, R"({"role":"reader","type":"anyone"})");
  // Shared before the first byte went.
  const auto requests = j.world.server.requests();
  // Gives the place of the first matching request in the server's log. If no permission request
  // had been sent, the result would be the end, which is before nothing, and the comparison below
  // would fail.
  auto first_of = [&](std::string_view method, std::string_view prefix) {
    return std::find_if(requests.begin(), requests.end(),
                        [&](const auto& r) { return r.method == method && r.target.starts_with(prefix); });
  };
  EXPECT_LT(first_of("POST", "/drive/v3/files/" + folder->id + "/permissions"),
            first_of("POST", "/upload/drive/v3/files"));
  // The last progress report must reach the total exactly: 700 + 1600 + 2500 = 4800 bytes.
  EXPECT_EQ(j.last_sent, j.last_total);
  EXPECT_EQ(j.last_total, j.bytes[0].size() + j.bytes[1].size() + j.bytes[2].size());
}

TEST(DriveUploadJob, EachSubFolderPathIsMadeOnceAndBothSeparatorsSplit) {
  Job j(5);
  // One entry for each of the five files. The first two are the same path written with different
  // separators, the blank one means the job folder itself, and "A" is not "a", since names are
  // compared with their case.
  auto out = j.run({"a/b", "a\\b", "a", "  ", "A"});
  ASSERT_TRUE(out) << out.error().display();
  j.files = j.world.drive.files();
  std::map<std::string, const DriveFakeFile*> folders;
  std::size_t made = 0;
  for (const auto& f : j.files)
    if (f.folder && f.name != "Marlun" && f.id != out->folder_id) {
      folders[f.name] = &f;
      // Counted apart from the map, because a second folder of the same name would only replace
      // the first one there and go unnoticed.
      ++made;
    }
  ASSERT_EQ(made, 3u);  // a, b inside a, and A
  EXPECT_EQ(folders["a"]->parent, out->folder_id);
  EXPECT_EQ(folders["b"]->parent, folders["a"]->id);
  EXPECT_EQ(folders["A"]->parent, out->folder_id);
  EXPECT_EQ(j.file_named("p0.jpg")->parent, folders["b"]->id);
  EXPECT_EQ(j.file_named("p1.jpg")->parent, folders["b"]->id);
  EXPECT_EQ(j.file_named("p2.jpg")->parent, folders["a"]->id);
  EXPECT_EQ(j.file_named("p3.jpg")->parent, out->folder_id);
  EXPECT_EQ(j.file_named("p4.jpg")->parent, folders["A"]->id);
}

TEST(DriveUploadJob, ARefusedAddressIsListedAndTheFilesStillGo) {
  Job j(2, small_chunk_settings(), DriveFakeOptions{{"nobody@example.com"}, false, false});
  // Four entries make two addresses: the first is trimmed, the empty one is skipped, and the last
  // is the first again in another case. One of the two is then refused, which leaves a single
  // permission.
  j.job.share = DriveShare{DriveShare::Kind::Emails, {" An@Example.com ", "", "nobody@example.com", "an@example.COM"}};
  auto out = j.run();
  ASSERT_TRUE(out) << out.error().display();
  // A refused address does not fail the job; it is reported beside the uploads.
  EXPECT_EQ(out->uploaded.size(), 2u);
  ASSERT_EQ(out->share_failed.size(), 1u);
  EXPECT_EQ(out->share_failed[0].email, "nobody@example.com");
  EXPECT_EQ(out->share_failed[0].message,
            "Google Drive báo lỗi HTTP 400: Bad Request. User message: \"no such account\"");
  const auto perms = j.world.drive.permissions();
  ASSERT_EQ(perms.size(), 1u);
  EXPECT_EQ(perms[0].query, "fields=id&sendNotificationEmail=false");
  // The address goes out trimmed but in the spelling that was entered first; folding the case
  // serves only to find duplicates.
  EXPECT_EQ(perms[0].body, R"({"emailAddress":"An@Example.com","role":"reader","type":"user"})");
}

TEST(DriveUploadJob, BadJobsFailBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::size_t files;
    std::vector<std::string> subfolders;
    DriveShare share;
    std::string error;
  };
  // One byte more than the longest folder name accepted, which is 255.
  const std::string long_piece(256, 'x');
  // A vector with one entry, not seventeen: a single path of 17 folders, one deeper than the 16
  // allowed.
  const std::vector<std::string> seventeen(1, "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q");
  using K = DriveShare::Kind;
  // Errors about a sub-folder quote the entry just as it was given, which explains the two spaces
  // before \a, while the one about an address quotes it trimmed. A leading separator, a drive
  // prefix, a ".." piece and a control character are each refused.
  const Case cases[] = {
      {"  ", 1, {}, {}, "tên thư mục trống"},
      {"Job", 0, {}, {}, "chưa chọn ảnh"},
      {"Job", 2, {"a"}, {}, "số thư mục con không khớp số file"},
      {"Job", 1, {"/a"}, {}, "thư mục con không hợp lệ: /a"},
      {"Job", 1, {" \\a"}, {}, "thư mục con không hợp lệ:  \\a"},
      {"Job", 1, {"C:x"}, {}, "thư mục con không hợp lệ: C:x"},
      {"Job", 1, {"a/../b"}, {}, "thư mục con không hợp lệ: a/../b"},
      {"Job", 1, seventeen, {}, "thư mục con không hợp lệ: " + seventeen[0]},
      {"Job", 1, {"a/" + long_piece}, {}, "thư mục con không hợp lệ: a/" + long_piece},
      {"Job", 1, {"a/b\tc"}, {}, "thư mục con không hợp lệ: a/b\tc"},
      {"Job", 1, {}, {K::Emails, {"  ", ""}}, "chưa nhập email người xem"},
      {"Job", 1, {}, {K::Emails, {"a@b.c", " x@y "}}, "email không hợp lệ: x@y"},
  };
  for (const Case& c : cases) {
    Job j(c.files);
    j.job.name = c.name;
    j.job.share = c.share;
    auto out = j.run(c.subfolders);
    ASSERT_FALSE(out) << c.error;
    EXPECT_TRUE(out.error().is(CloudError::Kind::InvalidData));
    EXPECT_EQ(out.error().message(), c.error);
    // All checks come before the first request, so a bad job leaves no half-made folder on the
    // Drive.
    EXPECT_TRUE(j.world.server.requests().empty()) << c.error;
  }
}

TEST(DriveUploadJob, SubFolderEntriesSplitIntoCleanNames) {
  struct Case {
    std::string entry;
    std::vector<std::string> names;
  };
  const std::string piece255(255, 'y');
  const std::string sixteen = "a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p";
  // Each piece is trimmed, and "." and empty pieces are dropped, so "x/./y//z" gives x, y and z. A
  // blank entry is valid and gives no names, which means the job folder. "é:x" passes where "C:x"
  // does not, as é is not a drive letter. The last two rows sit exactly on the limits of 255 bytes
  // and 16 folders.
  const Case cases[] = {
      {"  x/./y//z  ", {"x", "y", "z"}},
      {" a \\ b ", {"a", "b"}},
      {"   ", {}},
      {"", {}},
      {"é:x", {"é:x"}},
      {piece255, {piece255}},
      {sixteen, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}},
  };
  for (const Case& c : cases) {
    auto names = split_drive_subfolder_path(c.entry);
    ASSERT_TRUE(names) << c.entry;
    EXPECT_EQ(*names, c.names) << c.entry;
  }
}

TEST(DriveUploadJob, AddressesAreCheckedTrimmedAndKeptOncePerFoldedCase) {
  struct Case {
    const char* address;
    bool valid;
  };
  // 250 letters and the five characters of "@b.cd" make 255, one too many. Without its first
  // letter the address has 254 and is accepted.
  const std::string long_address = std::string(250, 'a') + "@b.cd";
  // An address needs one @ with something before it, and a domain with a dot that is neither its
  // first nor its last character. Spaces, the no-break space and control characters are refused,
  // while letters outside ASCII are allowed.
  const Case cases[] = {
      {"a@b.c", true},    {"a@b", false},     {"@b.c", false},      {"a@.b.c", false},      {"a@b.c.", false},
      {"a b@c.d", false}, {"a@b@c.d", false}, {"a@b\x7f.c", false}, {"a@b\u00a0.c", false}, {"ả@bé.vn", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_drive_email(c.address), c.valid) << c.address;
  EXPECT_FALSE(is_valid_drive_email(long_address));
  EXPECT_TRUE(is_valid_drive_email(long_address.substr(1)));
  auto kept = check_drive_emails({" A@b.c ", "a@B.C", "", "x@y.z"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"A@b.c", "x@y.z"}));
}

TEST(DriveUploadJob, NotSignedInOrCancelledBeforeTheStartSendsNothing) {
  {
    Job j(1);
    {
      std::lock_guard lock(j.world.store->mutex);
      // Without the entry there is no session, so the job ends with NotSignedIn and not with a
      // failure for each file.
      j.world.store->entries.clear();
    }
    auto out = j.run();
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().is(CloudError::Kind::NotSignedIn));
  }
  Job j(1);
  // Cancelled before the start, the whole run is an error. Cancelled during the uploads, it
  // returns an outcome that lists what was sent.
  j.world.cancel = true;
  auto out = j.run();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(CloudError::Kind::Cancelled));
  EXPECT_TRUE(j.world.server.requests().empty());
}

TEST(DriveUploadJob, FilesThatCannotBeSentAreListedWithTheirTextAndAddNoBytes) {
  DiagLog log;
  Job j(1);
  // The first extra file does not exist and the second is a directory. Their tags 7 and 8 show
  // which entry a failure belongs to.
  j.job.files.push_back(DriveUploadFile{(j.dir / "gone.jpg").string(), 7});
  j.job.files.push_back(DriveUploadFile{j.dir.path().string(), 8});
  auto out = j.run();
  ASSERT_TRUE(out) << out.error().display();
  ASSERT_EQ(out->uploaded.size(), 1u);
  ASSERT_EQ(out->failed.size(), 2u);
  EXPECT_EQ(out->failed[0].tag, 7);
  // Only the beginning is compared, because the rest is the system's own text for the error.
  EXPECT_TRUE(out->failed[0].message.starts_with("lỗi đọc file: " + (j.dir / "gone.jpg").string() + ": "));
  EXPECT_EQ(out->failed[1].message, "lỗi đọc file: " + j.dir.path().string() + ": không phải file");
  // The total counts just the one file that can be read; otherwise the progress could not reach
  // it.
  EXPECT_EQ(j.last_total, j.bytes[0].size());
  std::size_t warnings = 0;
  for (const auto& line : log.seen()) warnings += line.find("quarn-cloud: upload failed") != std::string::npos;
  EXPECT_EQ(warnings, 2u);
}

TEST(DriveUploadJob, CancelDuringTheUploadsListsTheRestAsCancelled) {
  HttpSettings one = small_chunk_settings();
  // With one worker no other file is under way when the first one is done, so exactly one upload
  // and three cancelled files can be expected.
  one.parallel_uploads = 1;
  Job j(4, one);
  j.on_progress = [&](const UploadProgress& p) {
    if (p.event == UploadEvent::Done) j.world.cancel = true;
  };
  DiagLog log;
  auto out = j.run();
  // The run still returns an outcome, so the caller learns which file had already arrived.
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(out->cancelled);
  ASSERT_EQ(out->uploaded.size(), 1u);
  ASSERT_EQ(out->failed.size(), 3u);
  for (const auto& f : out->failed) EXPECT_EQ(f.message, "đã huỷ");
  // Files left out by a cancel are not failures and must not fill the log with warnings.
  for (const auto& line : log.seen()) EXPECT_EQ(line.find("upload failed"), std::string::npos) << line;
}

TEST(DriveUploadJob, UnderSeededFaultsEveryFileLandsOnceByteForByte) {
  std::size_t queries = 0;
  std::size_t new_sessions = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    // One worker, so a seed replays the same faults in the same order.
    HttpSettings s = small_chunk_settings(700);
    s.parallel_uploads = 1;
    Job j(5, s);
    // The seed fixes which requests fail, so a failing seed can be run again by itself.
    j.world.drive.random_faults(seed, 0.2);
    auto out = j.run();
    ASSERT_TRUE(out) << out.error().display();
    ASSERT_EQ(out->uploaded.size(), 5u);
    j.files = j.world.drive.uploads();
    // Folders are not counted here. A file sent again after its reply was lost would show up as a
    // sixth upload.
    ASSERT_EQ(j.files.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      const DriveFakeFile* f = j.file_named("p" + std::to_string(i) + ".jpg");
      ASSERT_TRUE(f);
      EXPECT_EQ(f->bytes, j.bytes[i]);
      EXPECT_EQ(f->id, out->uploaded[i].file_id);
    }
    // Bytes that had to be sent twice must not be counted twice, or the sum would end above the
    // total.
    EXPECT_EQ(j.last_sent, j.last_total);
    for (const auto& r : j.world.requests_to("PUT", "/upload/drive/v3/files"))
      queries += r.header("Content-Range").value_or("").starts_with("bytes */");
    // Five files need five sessions. Each one above that replaced a session that was lost.
    new_sessions += j.world.drive.sessions_opened() - 5;
  }
  // The faults did happen: resumes after failures, and lost sessions.
  EXPECT_GT(queries, 20u);
  EXPECT_GT(new_sessions, 0u);
}

}  // namespace
