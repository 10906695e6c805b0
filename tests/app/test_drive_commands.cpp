// The drive commands through the real dispatcher, against the fake Google:
// the upload request's checks, the busy gates, sign-in and its cancel, the
// status, the summary, and whole uploads that end in one "drive-done".
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/commands/drive/drive_commands.hpp"
#include "app/commands/drive/drive_job.hpp"
#include "app/commands/items/item_services.hpp"
#include "cloud/clients.hpp"
#include "platform/desktop/open.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using fakes::DriveFake;
using fakes::FakeServer;
using fakes::GoogleFake;

const std::pair<std::string, std::string> kDriveKey{std::string(cloud::kDriveService),
                                                    std::string(cloud::kDefaultAccount)};

// JPEG copies as the export engine would write them: one new file named
// after the source's stem; `hold` keeps each conversion waiting while set.
class FakeExportEngine final : public app::ExportEngine {
 public:
  std::string export_target_name(const app::ExportJob& job) override {
    return fs::path(job.file_name).stem().string() + ".jpg";
  }
  std::expected<void, std::string> export_one_item(const app::ExportJob& job, const fs::path& dest) override {
    while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++made;
    std::ofstream(dest / export_target_name(job), std::ios::binary) << "jpeg of " << job.file_path;
    return {};
  }
  std::atomic<bool> hold{false};
  std::atomic<int> made{0};
};

class DriveCommands : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    cloud::CloudSetup setup;
    setup.credentials = store_;
    setup.endpoints = cloud::parse_drive_endpoints_json(google_.endpoints_json()).value();
    setup.builtin_oauth = cloud::OAuthClientConfig{"client-1.apps", std::string("shh")};
    if (cloud_) services_.cloud = std::make_shared<const cloud::CloudSetup>(std::move(setup));
    services_.opener = opener_;
    services_.export_engine = engine_;
    start();
    // The data folder exists before any command runs, as set-up makes it.
    fs::create_directories(tmp_ / "data");
  }
  void TearDown() override {
    wait_for_jobs();
    ItemAppTest::TearDown();
  }
  void sign_in() {
    std::lock_guard lock(store_->mutex);
    store_->entries[kDriveKey] =
        fmt::format(R"({{"refresh_token":"{}","email":"me@example.com"}})", google_.grant_refresh_token());
  }
  std::string upload_args(std::string_view ids, std::string_view name = "Job",
                          std::string_view mode = R"({"kind":"original"})",
                          std::string_view share = R"({"kind":"anyone_with_link"})") {
    return fmt::format(R"({{"ids":{},"folderName":{},"mode":{},"share":{}}})", ids, '"' + std::string(name) + '"', mode,
                       share);
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : app_->events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  app::Drive& drive() { return *app_->app.states().try_get<app::Drive>(); }

  bool cloud_ = true;
  Threads threads_;
  FakeServer server_{threads_, fakes::FakeOptions{std::nullopt, 100000, std::chrono::milliseconds(120000)}};
  GoogleFake google_{server_};
  DriveFake fake_drive_{server_, google_};
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::RecordingOpener> opener_ = std::make_shared<platform::RecordingOpener>();
  std::shared_ptr<FakeExportEngine> engine_ = std::make_shared<FakeExportEngine>();
};

TEST_F(DriveCommands, UploadRequestsAreCheckedInTheirOrder) {
  const std::int64_t a = add_item({"a.jpg", "jpg", 10});
  const std::string one = fmt::format("[{}]", a);
  const std::string n200(200, 'n');
  struct Case {
    std::string args;
    std::string reply;
  };
  const Case cases[] = {
      {upload_args("[]", "   "), R"({"err":"drive-empty-name"})"},
      {upload_args("[]", n200), R"({"err":"drive-no-photos"})"},
      {upload_args(one, n200 + "n"), R"({"err":"drive-bad-name"})"},
      {upload_args(one, "a\\tb"), R"({"err":"drive-bad-name"})"},
      {upload_args(one, "Job", R"({"kind":"original"})", R"({"kind":"emails","emails":["  ",""]})"),
       R"({"err":"drive-no-emails"})"},
      {upload_args(one, "Job", R"({"kind":"original"})", R"({"kind":"emails","emails":["", " x@y ","a@b.c"]})"),
       R"({"err":"drive-bad-email:x@y"})"},
      {upload_args(one, "Job"), R"({"err":"drive-not-signed-in"})"},
      {fmt::format(
           R"({{"lib":"","ids":{},"folderName":"Job","mode":{{"kind":"original"}},"share":{{"kind":"anyone_with_link"}}}})",
           one),
       R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})"},
      {fmt::format(
           R"({{"ids":{},"folderName":"Job","mode":{{"kind":"original"}},"share":{{"kind":"anyone_with_link"}},"finals":{{"albumId":1,"withOriginals":false}}}})",
           one),
       R"({"err":"not available yet: proof finals"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("drive_upload", c.args), c.reply) << c.args;
  EXPECT_TRUE(events_named("drive-done").empty());
  EXPECT_FALSE(drive().upload_cancel.flag);
}

TEST_F(DriveCommands, AnUploadSendsTheFilesAndEndsInOneDoneEventAndOneHistoryLine) {
  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 1500});
  const std::int64_t b = add_item({"b.jpg", "jpg", 2500});
  const std::int64_t locked = add_item({"secret.jpg", "jpg", 100});
  lock_items({locked});
  EXPECT_EQ(call("drive_upload", upload_args(fmt::format("[{},{},{},{},999]", a, b, a, locked), "  Khách  ")),
            R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  const auto progress = events_named("drive-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress[0],
            R"({"phase":"upload","done":0,"failed":0,"total":3,"bytesSent":0,"bytesTotal":0,"speed":0.0})");
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  const auto uploads = fake_drive_.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& f : uploads) EXPECT_NE(f.name, "secret.jpg");
  std::string folder_id;
  for (const auto& f : fake_drive_.files())
    if (f.name == "Khách") folder_id = f.id;
  const std::string link = server_.base() + "/drive/folders/" + folder_id;
  EXPECT_EQ(
      done[0],
      fmt::format(
          R"({{"name":"Khách","link":"{}","uploaded":3,"total":5,"failed":[{{"name":"#{}","error":"file gốc không còn"}},{{"name":"#999","error":"file gốc không còn"}}],"failedMore":0,"shareFailed":[],"cancelled":false,"error":null,"deliveryUnsent":false}})",
          link, locked));
  const std::string history = call("drive_history");
  EXPECT_TRUE(history.starts_with(fmt::format(R"({{"ok":[{{"name":"Khách","link":"{}","dateMs":)", link))) << history;
  EXPECT_TRUE(history.ends_with(R"(,"count":3}]})")) << history;
  EXPECT_FALSE(drive().upload_cancel.flag);
}

TEST_F(DriveCommands, OneUploadAtATimeAndSignOutWaitsForIt) {
  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 10});
  // The session request is never answered: the upload waits until cancelled.
  server_.hold("POST", "/upload/drive/v3/files");
  ASSERT_EQ(call("drive_upload", upload_args(fmt::format("[{}]", a))), R"({"ok":null})");
  EXPECT_EQ(call("drive_upload", upload_args(fmt::format("[{}]", a))), R"({"err":"drive-busy"})");
  // An earlier check still wins over the busy gate.
  EXPECT_EQ(call("drive_upload", upload_args("[]")), R"({"err":"drive-no-photos"})");
  EXPECT_EQ(call("drive_sign_out"), R"({"err":"drive-busy"})");
  EXPECT_NE(call("drive_status").find(R"("uploading":true)"), std::string::npos);
  EXPECT_EQ(call("drive_cancel_upload"), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find(R"("cancelled":true)"), std::string::npos) << done[0];
  EXPECT_NE(call("drive_status").find(R"("uploading":false)"), std::string::npos);
  EXPECT_EQ(call("drive_cancel_upload"), R"({"ok":null})");
}

TEST_F(DriveCommands, AFaultInsideTheJobStillSendsOneDoneAndFreesTheSlot) {
  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 10});
  // The export engine is consulted only by a JPEG upload; one that throws
  // outside a single file's conversion stands for a fault of the job.
  services_.export_engine.reset();
  auto armed = std::make_shared<std::atomic<bool>>(false);
  app_->app.services().clock = [armed] {
    if (armed->load()) throw std::runtime_error("clock broke");
    return std::chrono::steady_clock::now();
  };
  armed->store(true);
  ASSERT_EQ(call("drive_upload", upload_args(fmt::format("[{}]", a), "Job")), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  armed->store(false);
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(
      done[0],
      R"({"name":"Job","link":null,"uploaded":0,"total":1,"failed":[],"failedMore":0,"shareFailed":[],"cancelled":false,"error":"lỗi nội bộ khi tải lên","deliveryUnsent":false})");
  EXPECT_FALSE(drive().upload_cancel.flag);
}

TEST_F(DriveCommands, JpegUploadsClearOldJobFoldersButNoLinksAndLeaveNoneBehind) {
  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 10});
  const std::int64_t b = add_item({"sub/a.jpg", "jpg", 10});
  const fs::path uploads = tmp_ / "data" / "drive-upload";
  fs::create_directories(uploads / "job-1" / "inner");
  fs::create_directories(tmp_ / "elsewhere");
  write_file(tmp_ / "elsewhere" / "keep.txt", "mine");
  fs::create_directory_symlink(tmp_ / "elsewhere", uploads / "job-link");
  write_file(uploads / "job-file", "not a folder");
  ASSERT_EQ(call("drive_upload",
                 upload_args(fmt::format("[{},{}]", a, b), "Job", R"({"kind":"jpeg","maxEdge":100,"quality":0})")),
            R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(names_in(uploads), (std::vector<std::string>{"job-file", "job-link"}));
  EXPECT_EQ(read_file(tmp_ / "elsewhere" / "keep.txt"), "mine");
  const auto files = fake_drive_.uploads();
  ASSERT_EQ(files.size(), 2u);
  // Two sources of one stem give two copies of different names.
  EXPECT_NE(files[0].name, files[1].name);
  EXPECT_EQ(files[0].mime, "image/jpeg");
  const auto progress = events_named("drive-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(progress[0].starts_with(R"({"phase":"prepare","done":0,"failed":0,"total":2)")) << progress[0];
}

TEST_F(DriveCommands, AJpegUploadCancelledWhileConvertingSendsNothingAndLeavesNoFolder) {
  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 10});
  engine_->hold = true;
  ASSERT_EQ(call("drive_upload",
                 upload_args(fmt::format("[{},{}]", a, a), "Job", R"({"kind":"jpeg","maxEdge":2000,"quality":80})")),
            R"({"ok":null})");
  EXPECT_EQ(call("drive_cancel_upload"), R"({"ok":null})");
  engine_->hold = false;
  ASSERT_TRUE(wait_for_jobs());
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(
      done[0],
      R"({"name":"Job","link":null,"uploaded":0,"total":2,"failed":[],"failedMore":0,"shareFailed":[],"cancelled":true,"error":null,"deliveryUnsent":false})");
  EXPECT_TRUE(fake_drive_.uploads().empty());
  EXPECT_TRUE(names_in(tmp_ / "data" / "drive-upload").empty());
}

TEST_F(DriveCommands, NoJpegCopiesInsideASourceFolder) {
  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 10});
  insert_folder(tmp_.path().string());
  ASSERT_EQ(call("drive_upload",
                 upload_args(fmt::format("[{}]", a), "Job", R"({"kind":"jpeg","maxEdge":2000,"quality":80})")),
            R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find(R"("error":"thư mục cache của app nằm trong thư mục ảnh gốc, không tạo JPG")"),
            std::string::npos)
      << done[0];
  EXPECT_EQ(engine_->made.load(), 0);
  EXPECT_TRUE(names_in(tmp_ / "data" / "drive-upload").empty());
}

TEST_F(DriveCommands, TwoHundredFailuresAreListedAndTheRestCounted) {
  sign_in();
  std::string ids = "[";
  for (int i = 0; i < 250; ++i) ids += fmt::format("{}{}", i ? "," : "", 100000 + i);
  ids += "]";
  ASSERT_EQ(call("drive_upload", upload_args(ids)), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find(R"("failedMore":50)"), std::string::npos);
  EXPECT_NE(done[0].find(R"("error":"không có ảnh nào đẩy được")"), std::string::npos);
  std::size_t listed = 0;
  for (std::size_t at = done[0].find("file gốc không còn"); at != std::string::npos;
       at = done[0].find("file gốc không còn", at + 1))
    ++listed;
  EXPECT_EQ(listed, 200u);
  EXPECT_TRUE(fake_drive_.files().empty());
}

// The proof finals as a drive upload sees them: a listed album and the
// delivery records it was told of.
class FakeFinals final : public app::DriveFinals {
 public:
  std::expected<std::vector<app::DriveFile>, std::string> list_final_files_for_drive(app::LibrarySession&,
                                                                                     std::int64_t album_id, bool,
                                                                                     std::int64_t) override {
    if (album_id != 7) return std::unexpected(std::string("album 7 only"));
    return files;
  }
  bool record_drive_delivery(app::Application&, const app::SessionHandle&, std::int64_t album_id,
                             const std::string& link, bool with_originals, std::uint64_t count,
                             std::uint64_t bytes) override {
    records.push_back(fmt::format("{} {} {} {} {}", album_id, link, with_originals, count, bytes));
    return true;
  }
  std::vector<app::DriveFile> files;
  std::vector<std::string> records;
};

// The record counts the files that arrived, and the bytes of every listed
// final file: the delivery's size, not this run's share of it.
TEST_F(DriveCommands, AFinalsDeliveryCountsTheFilesThatArrivedAndTheBytesOfAll) {
  sign_in();
  auto finals = std::make_shared<FakeFinals>();
  write_file(photos_ / "final" / "f1.jpg", std::string(3000, 'a'));
  finals->files = {app::DriveFile{(photos_ / "final" / "f1.jpg").string(), "f1.jpg", "", 3000},
                   app::DriveFile{(photos_ / "final" / "gone.jpg").string(), "gone.jpg", "Ảnh gốc", 5000}};
  app_->app.services().drive_finals = finals;
  const std::string args =
      R"({"ids":[1,2,3],"folderName":"Album","mode":{"kind":"original"},"share":{"kind":"anyone_with_link"},"finals":{"albumId":7,"withOriginals":true}})";
  EXPECT_EQ(call("drive_summary", R"({"ids":[1],"finals":{"albumId":7,"withOriginals":true}})"),
            R"({"ok":{"count":2,"bytes":8000,"missing":0}})");
  EXPECT_EQ(call("drive_summary", R"({"ids":[],"finals":[8,false]})"), R"({"err":"album 7 only"})");
  ASSERT_EQ(call("drive_upload", args), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].find(R"("uploaded":1,"total":2,"failed":[{"name":"gone.jpg",)"), std::string::npos) << done[0];
  ASSERT_EQ(finals->records.size(), 1u);
  EXPECT_TRUE(finals->records[0].starts_with("7 " + server_.base() + "/drive/folders/")) << finals->records[0];
  EXPECT_TRUE(finals->records[0].ends_with(" true 1 8000")) << finals->records[0];
  // The original went into its own sub-folder, made even though its file failed.
  bool made = false;
  for (const auto& f : fake_drive_.files()) made = made || (f.folder && f.name == "Ảnh gốc");
  EXPECT_TRUE(made);
  // A sub-folder that cannot be a Drive folder is refused before anything starts.
  finals->files[1].subfolder = "../x";
  EXPECT_EQ(call("drive_upload", args), R"({"err":"drive-bad-subfolder:../x"})");
}

TEST_F(DriveCommands, SummaryCountsWhatWouldBeSent) {
  const std::int64_t a = add_item({"a.jpg", "jpg", 100});
  const std::int64_t neg = add_item({"n.jpg", "jpg", 5});
  sql(fmt::format("UPDATE items SET size=-7 WHERE id={}", neg));
  const std::int64_t gone = add_item({"g.jpg", "jpg", 5});
  sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", gone));
  const std::int64_t locked = add_item({"l.jpg", "jpg", 5});
  lock_items({locked});
  EXPECT_EQ(call("drive_summary", R"({"ids":[]})"), R"({"ok":{"count":0,"bytes":0,"missing":0}})");
  EXPECT_EQ(call("drive_summary",
                 fmt::format(R"({{"ids":[{0},{0},{0},{1},{2},{3},4242],"finals":null}})", a, neg, gone, locked)),
            R"({"ok":{"count":4,"bytes":300,"missing":3}})");
  EXPECT_EQ(call("drive_summary", R"({"lib":"","ids":[]})"), R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  EXPECT_EQ(call("drive_summary", fmt::format(R"({{"lib":"{}","ids":[]}})", key())),
            R"({"ok":{"count":0,"bytes":0,"missing":0}})");
}

TEST_F(DriveCommands, SignInOpensTheBrowserOnceAndACancelEndsItWithOneEvent) {
  EXPECT_EQ(call("drive_sign_in"), R"({"ok":null})");
  EXPECT_EQ(call("drive_sign_in"), R"({"err":"drive-auth-busy"})");
  ASSERT_EQ(opener_->requests.size(), 1u);
  EXPECT_EQ(opener_->requests[0].kind, "url");
  EXPECT_TRUE(opener_->requests[0].target.starts_with(server_.base() + "/o/oauth2/v2/auth?"));
  EXPECT_NE(call("drive_status").find(R"("signingIn":true)"), std::string::npos);
  EXPECT_EQ(call("drive_cancel_sign_in"), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(events_named("drive-auth-done"),
            (std::vector<std::string>{R"({"ok":false,"cancelled":true,"error":null})"}));
  EXPECT_NE(call("drive_status").find(R"("signingIn":false)"), std::string::npos);

  opener_->fail_with = "no browser";
  EXPECT_EQ(call("drive_sign_in"), R"({"err":"open: no browser"})");
  opener_->fail_with.clear();
  EXPECT_EQ(call("drive_sign_in"), R"({"ok":null})");
  EXPECT_EQ(call("drive_cancel_sign_in"), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(events_named("drive-auth-done").size(), 2u);
  EXPECT_EQ(call("drive_cancel_sign_in"), R"({"ok":null})");
}

TEST_F(DriveCommands, StatusFolderNameAndSignOut) {
  const std::string dir = (tmp_ / "data").string();
  EXPECT_EQ(
      call("drive_status"),
      fmt::format(
          R"({{"ok":{{"configured":true,"embedded":true,"configError":null,"configDir":"{}","configFile":"google-oauth.json","email":null,"accountError":null,"signingIn":false,"uploading":false,"rootFolderName":"Marlun","signInNeeded":false}}}})",
          dir));
  EXPECT_EQ(call("drive_folder_name"), R"({"ok":"Marlun"})");
  EXPECT_EQ(call("drive_sign_out"), R"({"ok":false})");
  sign_in();
  EXPECT_NE(call("drive_status").find(R"("email":"me@example.com")"), std::string::npos);
  fake_drive_.add_folder("Marlun Quarn");
  EXPECT_EQ(call("drive_folder_name"), R"({"ok":"Marlun Quarn"})");
  EXPECT_NE(call("drive_status").find(R"("rootFolderName":"Marlun Quarn")"), std::string::npos);
  EXPECT_EQ(call("drive_sign_out"), R"({"ok":true})");
  EXPECT_EQ(google_.revoked().size(), 1u);
  EXPECT_FALSE(drive().client.client);
  EXPECT_NE(call("drive_status").find(R"("email":null)"), std::string::npos);
  EXPECT_EQ(call("drive_history"), R"({"ok":[]})");
}

// Google ends the stored sign-in (its refresh token refused): the upload
// says so by its code, which the window words in its own language, and the
// status asks for a new sign-in while it still names the account, after a
// restart too: it is kept with the stored session. A new sign-in, or a
// sign-out, clears it.
TEST_F(DriveCommands, WhenGoogleEndsTheSignInTheStatusAsksForANewOneUntilThereIsOneAcrossRestarts) {
  const auto stored = [&] {
    std::lock_guard lock(store_->mutex);
    auto it = store_->entries.find(kDriveKey);
    return it == store_->entries.end() ? std::string() : it->second;
  };
  const auto end_sign_in = [&] {
    const std::string token = stored();
    const auto at = token.find("\"refresh_token\":\"") + 17;
    google_.expire_refresh_token(token.substr(at, token.find('"', at) - at));
  };
  const auto status_says = [&](std::string_view email, bool needed) {
    const std::string status = call("drive_status");
    EXPECT_NE(status.find(fmt::format(R"("email":{})", email)), std::string::npos) << status;
    EXPECT_NE(status.find(fmt::format(R"("signInNeeded":{})", needed)), std::string::npos) << status;
  };
  const auto upload_fails_ended = [&](std::int64_t id) {
    const std::size_t before = events_named("drive-done").size();
    ASSERT_EQ(call("drive_upload", upload_args(fmt::format("[{}]", id))), R"({"ok":null})");
    ASSERT_TRUE(wait_for_jobs());
    const auto done = events_named("drive-done");
    ASSERT_EQ(done.size(), before + 1);
    EXPECT_NE(done.back().find(R"("error":"drive-session-ended")"), std::string::npos) << done.back();
  };
  // The program ended and started again on the same data and keyring.
  const auto restart = [&] {
    ASSERT_TRUE(wait_for_jobs());
    app_.reset();
    app_ = std::make_unique<TestApp>(services_);
    app_->app.states().emplace<app::ItemWindows>();
    app_->register_state(test_session(db_), tmp_ / "data");
  };

  sign_in();
  const std::int64_t a = add_item({"a.jpg", "jpg", 1500});
  end_sign_in();
  upload_fails_ended(a);
  status_says(R"("me@example.com")", true);
  EXPECT_NE(stored().find(R"("ended":true)"), std::string::npos) << "kept with the stored session";
  EXPECT_TRUE(fake_drive_.uploads().empty());
  restart();
  status_says(R"("me@example.com")", true);

  // A new sign-in, the browser following Google's redirect back to the program.
  ASSERT_EQ(call("drive_sign_in"), R"({"ok":null})");
  ASSERT_EQ(opener_->requests.size(), 1u);
  {
    cloud::http::Client browser(cloud::http::ClientSettings{});
    auto to_google = browser.send(cloud::http::Request(cloud::http::Method::Get, opener_->requests[0].target));
    ASSERT_TRUE(to_google && to_google->status() == 302);
    auto back = browser.send(cloud::http::Request(cloud::http::Method::Get, to_google->header("Location").value()));
    ASSERT_TRUE(back && back->status() == 200);
  }
  ASSERT_TRUE(wait_for_jobs());
  ASSERT_EQ(events_named("drive-auth-done"),
            (std::vector<std::string>{R"({"ok":true,"cancelled":false,"error":null})"}));
  status_says(R"("photographer@example.com")", false);
  EXPECT_EQ(stored().find(R"("ended")"), std::string::npos) << stored();
  restart();
  status_says(R"("photographer@example.com")", false);

  // Ended again, then signed out: nobody is signed in, and nothing asks for it after a restart.
  end_sign_in();
  upload_fails_ended(a);
  status_says(R"("photographer@example.com")", true);
  EXPECT_NE(call("drive_sign_out").find(R"("ok")"), std::string::npos);
  status_says("null", false);
  EXPECT_EQ(stored(), "");
  restart();
  status_says("null", false);
}

class DriveWithoutClient : public DriveCommands {
 protected:
  DriveWithoutClient() { cloud_ = false; }
};

TEST_F(DriveWithoutClient, TheStatusSaysSoWithoutAnError) {
  EXPECT_NE(call("drive_status").find(R"("configured":false,"embedded":false,"configError":null)"), std::string::npos);
}

TEST(DriveProgressThrottle, OneEventPer200MillisecondsUnlessForced) {
  std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
  std::vector<std::uint64_t> sent;
  app::DriveProgressNotifier* self = nullptr;
  bool reenter = false;
  app::DriveProgressNotifier notifier(
      [&](const app::DriveProgress& p) {
        sent.push_back(p.done);
        if (reenter) {
          reenter = false;
          // Another worker reporting while this one sends.
          self->offer(app::DriveProgress{"upload", 90, 0, 0, 0, 0, 0}, false);
          self->offer(app::DriveProgress{"upload", 91, 0, 0, 0, 0, 0}, true);
        }
      },
      [&] { return now; });
  self = &notifier;
  auto offer = [&](std::uint64_t done, bool force) {
    notifier.offer(app::DriveProgress{"upload", done, 0, 0, 0, 0, 0}, force);
  };
  offer(1, false);  // the first goes at once
  now += std::chrono::milliseconds(150);
  offer(2, false);
  offer(3, true);
  now += std::chrono::milliseconds(150);
  offer(4, false);
  now += std::chrono::milliseconds(50);
  offer(5, false);
  now += std::chrono::milliseconds(300);
  reenter = true;
  offer(6, false);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 3, 5, 6, 91}));
}

}  // namespace
}  // namespace marlun::testing
