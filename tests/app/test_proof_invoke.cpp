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

TEST(ProofInvoke, PairCreatePublishDeleteAndUnpairAgainstTheFakeOverHttps) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(data);
  ASSERT_TRUE(add_photos(data, photos));

  Threads threads;
  testing::fakes::FakeOptions options;
  options.tls = testing::fakes::make_test_certificate();
  options.max_requests = 2000;
  options.lifetime = std::chrono::minutes(5);
  testing::fakes::FakeServer server(threads, options);
  testing::fakes::ProofFake fake(server);
  write_file(home / "proof-ca.pem", options.tls->ca_pem);
  const std::string invite = fake.issue_invite();

  std::vector<std::string> env = testing::home_environment(home);
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  env.push_back("XDG_RUNTIME_DIR=" + std::string(std::getenv("XDG_RUNTIME_DIR")));
  env.push_back("MARLUN_PROOF_CA=" + (home / "proof-ca.pem").string());
  env.push_back("HOST=studio-linux");

  const fs::path fifo = home / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path out = home / "out.txt";
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);
  const pid_t pid = testing::spawn_with_files(
      {MARLUN_INVOKE, "--data", data.string(), "--no-scan", "--events", "--automation"}, env, fifo, out);
  ASSERT_GT(pid, 0);
  const auto send = [&](const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  std::size_t seen = 0;  // replies are awaited past what was read already
  const auto await_line = [&](std::string_view what) -> std::string {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(out);
      const auto at = text.find(what, seen);
      if (at != std::string::npos) {
        const auto begin = text.rfind('\n', at);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::size_t end = text.find('\n', at);
        seen = end == std::string::npos ? text.size() : end;
        return text.substr(from, end - from);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(not seen: " + std::string(what) + ")\n" + read_file(out) + read_file(out.string() + ".stderr");
  };

  const std::string url = fake.server_url();
  ASSERT_TRUE(url.starts_with("https://"));
  send(fmt::format(R"({{"cmd":"proof_pair_invite","args":{{"serverUrl":"{}/","inviteCode":"{}"}}}})", url, invite));
  EXPECT_EQ(await_line(R"({"ok":)"),
            fmt::format(R"({{"ok":{{"serverUrl":"{}","deviceId":"d2","studioName":"Studio Mây"}}}})", url));
  send(R"({"cmd":"proof_status","args":{}})");
  EXPECT_NE(await_line(R"({"ok":)").find(fmt::format(R"({{"ok":{{"serverUrl":"{}","account":{{)", url)),
            std::string::npos);

  send(fmt::format(
      R"({{"cmd":"proof_create_album","args":{{"ids":[1,2,3,4],"req":{{"album":{{"title":"Cưới An","accessCode":"{}",)"
      R"("selectionRule":{{"kind":"none"}},"package":{{"extraPrice":0,"currency":"VND"}},"permissions":{{"rating":true,)"
      R"("tags":[],"regions":true,"photoNotes":true,"generalNote":true,"download":"off"}},"theme":"gray",)"
      R"("watermarked":false,"showFileNames":false}},"coverItemId":2}}}}}})",
      kAccessCode));
  const std::string created = await_line(R"({"ok":)");
  ASSERT_EQ(created, R"({"ok":1})") << read_file(out.string() + ".stderr");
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
  ::close(in);
  EXPECT_EQ(testing::wait_exit_code(pid), 0) << read_file(out.string() + ".stderr");

  // The device name the service was given, and no code in the tool's output
  // beyond the replies that carry it to the main page.
  bool named = false;
  for (const auto& r : server.requests())
    if (r.target.ends_with("/studio/devices") && r.method == "POST")
      named = r.body.find(R"("name":"Marlun Studio – studio-linux")") != std::string::npos;
  EXPECT_TRUE(named);
  const std::string stderr_text = read_file(out.string() + ".stderr");
  EXPECT_EQ(stderr_text.find(invite), std::string::npos);
  EXPECT_EQ(stderr_text.find(kAccessCode), std::string::npos);
  const std::string text = read_file(out);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(R"({"event":)")) {
      EXPECT_EQ(line.find(invite), std::string::npos) << line;
      if (!line.starts_with(R"({"event":"proof://done")")) EXPECT_EQ(line.find(kAccessCode), std::string::npos) << line;
    }
    at = end + 1;
  }
}

#endif

}  // namespace
}  // namespace marlun::app
