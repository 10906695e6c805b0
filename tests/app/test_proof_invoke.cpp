// marlun-invoke against the fake proofing service over HTTPS (its test
// authority through MARLUN_PROOF_CA), with the pairing in a real Secret
// Service on a private bus: pair by invite, create an album of generated
// JPEGs with an access code, the job's events, publish, delete (the service
// then answers 404 and the album goes all the same), and unpair with the
// service down. Neither the invite nor the access code reaches stderr or an
// event that every page hears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/fakes/test_certificate.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/raw_writers.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

#ifdef MARLUN_INVOKE

constexpr const char* kInSession = "MARLUN_TEST_PROOF_KEYRING_SESSION";
constexpr auto kPatience = std::chrono::seconds(120);
constexpr int kPhotos = 4;
constexpr std::string_view kAccessCode = "Kh4ch-9x";

Status add_photos(const fs::path& data, const fs::path& photos) {
  auto db = TRY(open_library(data / "library.sqlite"));
  return db->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
    const std::int64_t folder = c.last_insert_rowid();
    for (int i = 0; i < kPhotos; ++i) {
      testing::JpegEncodeSpec spec;
      spec.width = 320;
      spec.height = 240;
      spec.seed = static_cast<std::uint32_t>(i + 1);
      const auto bytes = testing::encode_jpeg(spec);
      const std::string name = fmt::format("P_{}.jpg", i);
      write_file(photos / name, std::string(bytes.begin(), bytes.end()));
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key,width,height) "
                    "VALUES(?,?,?,'jpg',?,0,0,?,320,240)",
                    folder, name, name, static_cast<std::int64_t>(bytes.size()), name));
    }
    return {};
  });
}

// The fake service over HTTPS and marlun-invoke talking to it through a FIFO,
// inside the keyring session the test was rerun in.
class ProofTool {
 public:
  explicit ProofTool(const fs::path& home) : home_(home), server_(threads_, options()), fake_(server_) {
    write_file(home_ / "proof-ca.pem", tls_.ca_pem);
  }
  ~ProofTool() {
    if (in_ >= 0) ::close(in_);
  }

  testing::fakes::FakeServer& server() { return server_; }
  testing::fakes::ProofFake& fake() { return fake_; }
  fs::path out() const { return home_ / "out.txt"; }
  std::string stderr_text() const { return read_file(out().string() + ".stderr"); }

  bool start(const fs::path& data, bool scan = false) {
    std::vector<std::string> env = testing::home_environment(home_);
    std::erase_if(env, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    env.push_back("XDG_RUNTIME_DIR=" + std::string(std::getenv("XDG_RUNTIME_DIR")));
    env.push_back("MARLUN_PROOF_CA=" + (home_ / "proof-ca.pem").string());
    env.push_back("HOST=studio-linux");
    const fs::path fifo = home_ / "in.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    in_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (in_ < 0) return false;
    std::vector<std::string> argv = {MARLUN_INVOKE, "--data", data.string(), "--events", "--automation"};
    if (!scan) argv.push_back("--no-scan");
    pid_ = testing::spawn_with_files(argv, env, fifo, out());
    return pid_ > 0;
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next line holding `what`, past the lines awaited already.
  std::string await_line(std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(out());
      const auto at = text.find(what, seen_);
      if (at != std::string::npos) {
        const auto begin = text.rfind('\n', at);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::size_t end = text.find('\n', at);
        seen_ = end == std::string::npos ? text.size() : end;
        return text.substr(from, end - from);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(not seen: " + std::string(what) + ")\n" + read_file(out()) + stderr_text();
  }
  int finish() {
    ::close(in_);
    in_ = -1;
    return testing::wait_exit_code(pid_);
  }
  void pair() {
    const std::string url = fake_.server_url();
    ASSERT_TRUE(url.starts_with("https://"));
    send(fmt::format(R"({{"cmd":"proof_pair_invite","args":{{"serverUrl":"{}/","inviteCode":"{}"}}}})", url, invite_));
    EXPECT_EQ(await_line(R"({"ok":)"),
              fmt::format(R"({{"ok":{{"serverUrl":"{}","deviceId":"d2","studioName":"Studio Mây"}}}})", url));
  }
  void create_album(const std::string& ids, std::int64_t cover) {
    send(fmt::format(
        R"({{"cmd":"proof_create_album","args":{{"ids":[{}],"req":{{"album":{{"title":"Cưới An","accessCode":"{}",)"
        R"("selectionRule":{{"kind":"none"}},"package":{{"extraPrice":0,"currency":"VND"}},"permissions":{{)"
        R"("rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,"download":"off"}},)"
        R"("theme":"gray","watermarked":false,"showFileNames":false}},"coverItemId":{}}}}}}})",
        ids, kAccessCode, cover));
  }
  // No code in stderr, nor in an event outside the report that the main page alone hears.
  void expect_codes_kept() {
    const std::string err = stderr_text();
    EXPECT_EQ(err.find(invite_), std::string::npos);
    EXPECT_EQ(err.find(kAccessCode), std::string::npos);
    const std::string text = read_file(out());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(R"({"event":)")) {
        EXPECT_EQ(line.find(invite_), std::string::npos) << line;
        if (!line.starts_with(R"({"event":"proof://done")"))
          EXPECT_EQ(line.find(kAccessCode), std::string::npos) << line;
      }
      at = end + 1;
    }
  }
  const std::string& invite() const { return invite_; }

 private:
  testing::fakes::FakeOptions options() {
    testing::fakes::FakeOptions o;
    o.tls = tls_;
    o.max_requests = 2000;
    o.lifetime = std::chrono::minutes(5);
    return o;
  }

  fs::path home_;
  testing::fakes::TestCertificate tls_ = testing::fakes::make_test_certificate();
  Threads threads_;
  testing::fakes::FakeServer server_;
  testing::fakes::ProofFake fake_;
  std::string invite_ = fake_.issue_invite();
  int in_ = -1;
  pid_t pid_ = -1;
  std::size_t seen_ = 0;
};

TEST(ProofInvoke, PairCreatePublishDeleteAndUnpairAgainstTheFakeOverHttps) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(data);
  ASSERT_TRUE(add_photos(data, photos));

  ProofTool tool(home);
  auto& server = tool.server();
  auto& fake = tool.fake();
  ASSERT_TRUE(tool.start(data));
  const auto send = [&](const std::string& line) { tool.send(line); };
  const auto await_line = [&](std::string_view what) { return tool.await_line(what); };

  const std::string url = fake.server_url();
  tool.pair();
  send(R"({"cmd":"proof_status","args":{}})");
  EXPECT_NE(await_line(R"({"ok":)").find(fmt::format(R"({{"ok":{{"serverUrl":"{}","account":{{)", url)),
            std::string::npos);

  tool.create_album("1,2,3,4", 2);
  const std::string created = await_line(R"({"ok":)");
  ASSERT_EQ(created, R"({"ok":1})") << tool.stderr_text();
  // One report ends the run, for the main page alone since it holds the
  // code; the album list's event follows the upload step.
  const std::string done = await_line(R"("event":"proof://done")");
  EXPECT_NE(done.find(R"("published":true,"ready":4,"total":4,"failed":[])"), std::string::npos) << done;
  EXPECT_NE(done.find(fmt::format(R"("accessCode":"{}")", kAccessCode)), std::string::npos) << done;
  EXPECT_EQ(await_line(R"("event":"proof-albums-changed")"), R"({"event":"proof-albums-changed","payload":null})");
  // The zoom images come last; the job keeps its slot until they are sent.
  EXPECT_NE(await_line(R"("phase":"done")").find(R"("done":4,"failed":0,"total":4)"), std::string::npos);
  EXPECT_EQ(await_line(R"("event":"proof-albums-changed")"), R"({"event":"proof-albums-changed","payload":null})");

  send(R"({"cmd":"proof_publish","args":{"albumId":1,"force":false}})");
  const std::string link = await_line(R"({"ok":)");
  EXPECT_TRUE(link.starts_with(fmt::format(R"({{"ok":"{}/g/)", url))) << link;
  ASSERT_EQ(fake.album_items().size(), 1u);
  EXPECT_EQ(fake.album_items().begin()->second.size(), static_cast<std::size_t>(kPhotos));

  send(R"({"cmd":"proof_delete_album","args":{"albumId":1}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":null})");
  EXPECT_TRUE(fake.album_items().empty());
  // Deleted at the service already: 404 there, the local album goes anyway.
  send(R"({"cmd":"proof_delete_album","args":{"albumId":1}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":null})");

  server.stop();
  send(R"({"cmd":"proof_unpair","args":{}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":false})");
  send(R"({"cmd":"proof_status","args":{}})");
  EXPECT_NE(await_line(R"({"ok":)").find(R"("account":null,"accountError":null)"), std::string::npos);
  EXPECT_EQ(tool.finish(), 0) << tool.stderr_text();

  // The device name the service was given.
  bool named = false;
  for (const auto& r : server.requests())
    if (r.target.ends_with("/studio/devices") && r.method == "POST")
      named = r.body.find(R"("name":"Marlun Studio – studio-linux")") != std::string::npos;
  EXPECT_TRUE(named);
  tool.expect_codes_kept();
}

// Each raw file with its JPEG of the same name is one library photo with a
// companion, and one photo on the service.
TEST(ProofInvoke, AScannedFolderOfRawAndJpegPairsIsOnePhotoPerPair) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  constexpr int kPairs = 3;
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "pairs";
  fs::create_directories(data);
  for (int i = 0; i < kPairs; ++i) {
    testing::DngSpec dng;
    dng.samples.assign(static_cast<std::size_t>(dng.width) * dng.height, static_cast<std::uint16_t>(3000 + 9000 * i));
    const testing::Bytes raw = testing::make_dng(dng).build();
    write_file(photos / fmt::format("IMG_{}.dng", i), std::string(raw.begin(), raw.end()));
    testing::JpegEncodeSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.seed = static_cast<std::uint32_t>(i + 7);
    const auto jpeg = testing::encode_jpeg(spec);
    write_file(photos / fmt::format("IMG_{}.jpg", i), std::string(jpeg.begin(), jpeg.end()));
  }

  ProofTool tool(home);
  ASSERT_TRUE(tool.start(data, true));
  tool.send(fmt::format(R"({{"cmd":"add_folder","args":{{"path":"{}"}}}})", photos.string()));
  const std::string scanned = tool.await_line(R"("event":"scan-done")");
  ASSERT_NE(scanned.find(fmt::format(R"("added":{})", 2 * kPairs)), std::string::npos) << scanned;
  tool.pair();
  tool.create_album("1,2,3,4,5,6", 1);
  ASSERT_EQ(tool.await_line(R"({"ok":)"), R"({"ok":1})") << tool.stderr_text();
  const std::string done = tool.await_line(R"("event":"proof://done")");
  EXPECT_NE(done.find(fmt::format(R"("published":true,"ready":{},"total":{},"failed":[])", kPairs, kPairs)),
            std::string::npos)
      << done;
  tool.send(R"({"cmd":"proof_publish","args":{"albumId":1,"force":false}})");
  EXPECT_NE(tool.await_line(R"({"ok":)").find("/g/"), std::string::npos);
  const auto albums = tool.fake().album_items();
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums.begin()->second.size(), static_cast<std::size_t>(kPairs));
  EXPECT_EQ(tool.finish(), 0) << tool.stderr_text();
  tool.expect_codes_kept();
}

#endif

}  // namespace
}  // namespace marlun::app
