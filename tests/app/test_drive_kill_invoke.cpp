// marlun-invoke killed with SIGKILL in the middle of a JPEG upload of 200
// photos, ten times, against the fake Google, with the session in a real
// Secret Service (a private D-Bus session and an unlocked GNOME Keyring):
// after each kill the originals are unchanged, the history still reads and
// the account is still signed in; the next upload clears the job folders the
// killed runs left and adds one history line.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/drive/drive_history.hpp"
#include "cloud/clients.hpp"
#include "core/database/library_db.hpp"
#include "platform/desktop/secret_service.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

#ifdef MARLUN_INVOKE

// This variable is set only for the run inside the private keyring session; its absence tells a
// test that it is the outer process and has to start itself again in there.
constexpr const char* kInSession = "MARLUN_TEST_DRIVE_KEYRING_SESSION";
// The expectations after the last upload repeat this number as a literal 200, so they have to
// change with it.
constexpr int kPhotos = 200;
// The kill thresholds grow with the trial number and must stay below the number of photos. With
// ten trials the highest is 125 files, in trial 8; a trial 14 would wait for 215 and never see
// them among 200 photos.
constexpr int kTrials = 10;
constexpr auto kPatience = std::chrono::seconds(180);

// The secret is handed to a callback, so it is copied out there. A failed read gives no value, and
// so does a read that succeeds without calling back because nothing is stored.
std::optional<std::string> stored_session(platform::CredentialStore& store) {
  std::optional<std::string> out;
  auto r = store.read(cloud::kDriveService, cloud::kDefaultAccount, [&](std::string_view s) { out = std::string(s); });
  if (!r) return std::nullopt;
  return out;
}

// Errors go into ec and end the walk instead of throwing, so an uploads folder that does not exist
// yet simply gives an empty list. That matters because the kill loop polls this while the tool is
// still starting.
std::vector<std::string> job_folders(const fs::path& uploads) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("job-")) out.push_back(it->path().filename().string());
  return out;
}

// Counts while another process creates and removes files. An entry whose type cannot be read adds
// nothing, and the next increment sets ec anew before the loop tests it, so one vanished file does
// not end the count.
std::size_t files_below(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    n += it->is_regular_file(ec);
  return n;
}

// `count` generated JPEGs named by `pattern` in a source folder of the library
// at `data`; their bytes, in item order, or the library's error.
Result<std::vector<std::string>> add_source_photos(const fs::path& data, const fs::path& photos, int count,
                                                   std::string_view pattern, int width, int height) {
  std::vector<std::string> originals;
  auto db = TRY(open_library(data / "library.sqlite"));
  TRY_VOID(db->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
    // Read before the item rows are inserted, since each of those inserts changes the last row id.
    const std::int64_t folder = c.last_insert_rowid();
    for (int i = 0; i < count; ++i) {
      testing::JpegEncodeSpec spec;
      // A width or height of 0 leaves the encoder's own default in place.
      if (width > 0) spec.width = static_cast<std::uint32_t>(width);
      if (height > 0) spec.height = static_cast<std::uint32_t>(height);
      // Each photo gets its own seed, so that one mistaken for another can show up when the bytes
      // are compared.
      spec.seed = static_cast<std::uint32_t>(i + 1);
      const auto bytes = testing::encode_jpeg(spec);
      // The pattern is known only at run time, hence vformat: "P_{:03}.jpg" gives P_000.jpg for
      // the first photo.
      const std::string name = fmt::vformat(pattern, fmt::make_format_args(i));
      originals.emplace_back(bytes.begin(), bytes.end());
      // The file and the size in its row come from the same bytes, so the library and the disk
      // agree from the start.
      write_file(photos / name, originals.back());
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,?,?,'jpg',?,0,0,?)",
                    folder, name, name, static_cast<std::int64_t>(bytes.size()), name));
    }
    return {};
  }));
  return originals;
}

// marlun-invoke's environment: the keyring session's and the fake's endpoints.
std::vector<std::string> invoke_environment(const fs::path& home) {
  std::vector<std::string> env = testing::keyring_session_environment(home);
  env.push_back("MARLUN_GOOGLE_ENDPOINTS=" + (home / "endpoints.json").string());
  return env;
}

// One fake Drive, one library and one keyring serve all the trials, so whatever a killed run
// leaves behind is what the next one starts with. The checks after each kill look at the disk and
// the keyring directly, without asking the tool.
TEST(DriveKillInvoke, AKilledJpegUploadLeavesOriginalsHistoryAndSignInWhole) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(data);

  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 10000000, std::chrono::minutes(20), false});
  testing::fakes::GoogleFake google(server);
  // Answers come a little late, so that a kill can find the upload at work.
  testing::fakes::DriveFake drive(server, google, {{}, false, false, false, std::chrono::milliseconds(3)});
  google.write_invoke_files(home, data);
  auto store = platform::make_secret_service_store();
  // Storing a session with a token the fake itself granted stands in for the sign-in, so each run
  // can upload at once. The service and account are the ones stored_session reads later.
  ASSERT_TRUE(
      store->write(cloud::kDriveService, cloud::kDefaultAccount,
                   fmt::format(R"({{"refresh_token":"{}","email":"me@example.com"}})", google.grant_refresh_token())));

  auto made = add_source_photos(data, photos, kPhotos, "P_{:03}.jpg", 320, 240);
  ASSERT_TRUE(made) << made.error().display();
  const std::vector<std::string> originals = std::move(*made);
  std::string ids = "[";
  // The database is new, so item ids count from 1 while the file names count from 0: id 1 is
  // P_000.jpg and id 200 is P_199.jpg.
  for (int i = 1; i <= kPhotos; ++i) ids += fmt::format("{}{}", i > 1 ? "," : "", i);
  ids += "]";
  // The run number ends up in the folder name, by which the last upload is recognised in the
  // history. The photos are 320 pixels wide, above the maxEdge of 256.
  const auto request = [&](int n) {
    return fmt::format(
        R"({{"cmd":"drive_upload","args":{{"ids":{},"folderName":"Run {}","mode":{{"kind":"jpeg","maxEdge":256,"quality":80}},"share":{{"kind":"anyone_with_link"}}}}}})",
        ids, n);
  };
  std::vector<std::string> env = invoke_environment(home);
  const std::vector<std::string> argv = {MARLUN_INVOKE, "--data",   data.string(),
                                         "--no-scan",   "--events", "--automation"};
  const fs::path uploads = data / "drive-upload";

  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    write_file(home / "in.jsonl", request(trial) + "\n");
    // The fake's counter runs on across the trials, so an odd trial measures from where it stood
    // before its own start.
    const std::size_t sessions_before = drive.sessions_opened();
    const pid_t pid = testing::spawn_with_files(argv, env, home / "in.jsonl", home / "out.txt");
    ASSERT_GT(pid, 0);
    // Even trials die while the copies are made, odd ones while they are sent.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      const bool converting = trial % 2 == 0;
      std::size_t made = 0;
      for (const auto& j : job_folders(uploads)) made += files_below(uploads / j);
      // Each kill comes later in the work than the one before it of its kind: trial 0 waits for 5
      // files and trial 2 for 35, trial 1 for 13 new upload sessions and trial 3 for 33.
      if (converting ? made >= static_cast<std::size_t>(5 + 15 * trial)
                     : drive.sessions_opened() >= sessions_before + static_cast<std::size_t>(3 + 10 * trial))
        break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << read_file(home / "out.txt.stderr");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    // A death by signal is reported as 128 plus its number, 137 here. Any other code would mean
    // that the tool ended by itself before the kill and the trial proved nothing.
    EXPECT_EQ(testing::wait_exit_code(pid), 128 + SIGKILL);
    for (int i = 0; i < kPhotos; ++i)
      ASSERT_EQ(read_file(photos / fmt::format("P_{:03}.jpg", i)), originals[static_cast<std::size_t>(i)]);
    const std::string history = read_file(data / "drive-history.json");
    // The parser refuses an empty text, and a killed run need not have reached its history line,
    // so only a history with content has to be readable.
    if (!history.empty()) {
      EXPECT_TRUE(parse_drive_history(history).has_value()) << history;
    }
    const auto session = stored_session(*store);
    ASSERT_TRUE(session);
    EXPECT_NE(session->find("refresh_token"), std::string::npos);
  }
  // Without leftovers here, the check that the next upload clears them would pass without showing
  // anything.
  EXPECT_FALSE(job_folders(uploads).empty());  // what the killed runs left

  // Counted and not assumed to be zero, since a run may have added its line before it died. Ten
  // trials stay far below the history's limit of 50, so one more line always shows as one more
  // entry.
  const std::size_t lines = load_drive_history(data).size();
  write_file(home / "in.jsonl", request(99) + "\n");
  const int code = testing::run_with_files(argv, env, home / "in.jsonl", home / "out.txt");
  const std::string out = read_file(home / "out.txt");
  ASSERT_EQ(code, 0) << out << read_file(home / "out.txt.stderr");
  EXPECT_NE(out.find(R"("event":"drive-done")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("uploaded":200,"total":200)"), std::string::npos) << out;
  EXPECT_TRUE(job_folders(uploads).empty());
  const auto after = load_drive_history(data);
  ASSERT_EQ(after.size(), lines + 1);
  EXPECT_EQ(after.front().name, "Run 99");
  EXPECT_EQ(after.front().count, 200u);
}

// The whole road through marlun-invoke: sign-in through "the browser" (an
// http and https desktop entry in the test's HOME that follows the fake's
// redirect with curl), the status, an upload shared with two addresses of
// which the fake refuses one, the history and the sign-out.
TEST(DriveKillInvoke, SignInUploadShareHistoryAndSignOutEndToEnd) {
  // The tools are looked for only in the outer process; one missing skips the test instead of
  // failing it.
  if (std::getenv(kInSession) == nullptr &&
      (!fs::exists("/usr/bin/dbus-run-session") || !testing::have_tool("gnome-keyring-daemon") ||
       !fs::exists("/usr/bin/curl")))
    GTEST_SKIP() << "needs dbus-run-session, gnome-keyring-daemon and curl (scripts/setup installs them)";
  testing::TempDir scratch;
  // The outer process gets a result here, reports it with the inner run's output and stops. Inside
  // the session there is none, and the test goes on below.
  if (auto run = testing::rerun_in_keyring_session(scratch.path(), kInSession)) {
    EXPECT_TRUE(run->passed) << "inside the keyring's session:\n" << run->output;
    return;
  }
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(data);
  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 100000, std::chrono::minutes(10), true});
  testing::fakes::GoogleFake google(server);
  // The address named here is the one the fake refuses to share with; the upload below asks for it
  // next to one that is accepted.
  testing::fakes::DriveFake drive(server, google, {{"nobody@example.com"}, false, false, true, {}});
  google.write_invoke_files(home, data);
  write_file(home / "data" / "applications" / "fake-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=/usr/bin/curl -s -L -o /dev/null %u\n"
             "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  // The desktop entry only offers itself as a handler; this list makes it the default for both
  // schemes, so that opening the sign-in address starts curl.
  write_file(home / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
             "x-scheme-handler/https=fake-browser.desktop\n");
  // The digit in E_0.jpg to E_2.jpg is read back from the third character of the name when the
  // uploads are compared, so the pattern has to keep it there.
  auto made = add_source_photos(data, photos, 3, "E_{}.jpg", 0, 0);
  ASSERT_TRUE(made) << made.error().display();
  const std::vector<std::string> originals = std::move(*made);
  std::vector<std::string> env = invoke_environment(home);
  const fs::path out = home / "out.txt";
  testing::PipedProgram tool;
  ASSERT_TRUE(tool.start({MARLUN_INVOKE, "--data", data.string(), "--no-scan", "--events", "--automation"}, env,
                         home / "in.fifo", out));
  // ASSERT_TRUE leaves only this lambda: a failed send is recorded, but the test carries on to the
  // next wait.
  const auto send = [&](const std::string& line) { ASSERT_TRUE(tool.send(line + "\n")) << line; };
  // Waits for a line holding `what`; that line.
  const auto await_line = [&](std::string_view what) -> std::string {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // The whole output is read again on every pass and the first match wins, so each text waited
      // for has to be one that no earlier line contains.
      const std::string text = read_file(out);
      const auto at = text.find(what);
      if (at != std::string::npos) {
        const auto begin = text.rfind('\n', at);
        return text.substr(begin == std::string::npos ? 0 : begin + 1,
                           text.find('\n', at) - (begin == std::string::npos ? 0 : begin + 1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Running out of time does not fail here; the text returned makes the caller's comparison fail
    // and shows what the tool printed up to then.
    return "(not seen: " + std::string(what) + ")\n" + read_file(out) + read_file(out.string() + ".stderr");
  };
  send(R"({"cmd":"drive_sign_in","args":{}})");
  // Waiting for this event keeps the order: the status and the upload that follow need the session
  // which the sign-in stores.
  EXPECT_EQ(await_line(R"("event":"drive-auth-done")"),
            R"({"event":"drive-auth-done","payload":{"ok":true,"cancelled":false,"error":null}})");
  send(R"({"cmd":"drive_status","args":{}})");
  EXPECT_NE(await_line(R"("configured":true)").find(R"("email":"photographer@example.com")"), std::string::npos);
  // The blanks around the folder name are deliberate: the tool has to trim them, as the name in
  // the done event shows.
  send(
      R"({"cmd":"drive_upload","args":{"ids":[1,2,3],"folderName":" Khách ","mode":{"kind":"original"},"share":{"kind":"emails","emails":["client@example.com","nobody@example.com"]}}})");
  const std::string done = await_line(R"("event":"drive-done")");
  EXPECT_NE(done.find(R"("name":"Khách")"), std::string::npos) << done;
  EXPECT_NE(done.find(R"("uploaded":3,"total":3,"failed":[])"), std::string::npos) << done;
  // A refused address is listed on its own with the error, while the upload still counts all three
  // files and no failed ones.
  EXPECT_NE(done.find(R"("shareFailed":[{"email":"nobody@example.com","error":"Google Drive báo lỗi HTTP 400:)"),
            std::string::npos)
      << done;
  send(R"({"cmd":"drive_history","args":{}})");
  EXPECT_NE(await_line(R"({"ok":[{"name":"Khách")").find(R"("count":3)"), std::string::npos);
  send(R"({"cmd":"drive_sign_out","args":{}})");
  // The closing brace right after true keeps this apart from the sign-in event, whose payload also
  // begins with "ok":true but goes on with a comma.
  EXPECT_EQ(await_line(R"({"ok":true})"), R"({"ok":true})");
  EXPECT_EQ(tool.finish(), 0) << read_file(out.string() + ".stderr");
  const auto files = drive.uploads();
  ASSERT_EQ(files.size(), 3u);
  // Matched by name, so the order of arrival does not matter: "E_1.jpg" has '1' at index 2, which
  // picks originals[1].
  for (const auto& f : files) EXPECT_EQ(f.bytes, originals[static_cast<std::size_t>(f.name[2] - '0')]) << f.name;
  // Only the accepted address got a permission; the refused one left none behind.
  ASSERT_EQ(drive.permissions().size(), 1u);
  // Signing out has to revoke the session at Google too, not just forget it locally.
  EXPECT_EQ(google.revoked().size(), 1u);
  // Nothing secret reached the program's own output.
  const std::string everything = read_file(out) + read_file(out.string() + ".stderr");
  // The fake lists every token it gave out, and the tool has ended by now, so the search covers
  // its complete output, sign-out included.
  for (const auto& token : google.issued_refresh_tokens()) EXPECT_EQ(everything.find(token), std::string::npos);
  for (const auto& token : google.issued_access_tokens()) EXPECT_EQ(everything.find(token), std::string::npos);
}

#endif

}  // namespace
}  // namespace marlun::app
