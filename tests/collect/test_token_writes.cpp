// Writing the token file while the server goes on: a pairing whose file
// write hangs on a slow disk must not hold the gate, which reads the tokens
// on the I/O thread; the list and the file still end as the last writer left
// them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace token_writes {

// Holds every write until released, or for 5 s at most.
struct StalledWriter {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int waiting = 0;
  std::atomic<int> written{0};

  std::expected<void, std::string> write(const std::filesystem::path& path, const std::vector<TokenEntry>& entries) {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
    --waiting;
    lock.unlock();
    auto r = write_token_file(path, entries);
    ++written;
    return r;
  }
  bool wait_for_writer() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return waiting > 0; });
  }
  bool still_waiting() {
    std::lock_guard lock(mutex);
    return waiting > 0;
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

struct Reply {
  int status = 0;
  json::Value body;
};

Reply send(std::uint16_t port, std::string_view method, std::string_view path, std::string_view token,
           std::string_view body = "") {
  std::string head =
      fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n", method, path, port, kExtension);
  if (!token.empty()) head += fmt::format("Authorization: Bearer {}\r\n", token);
  const std::string raw =
      testing::exchange(port, head + fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body)).value_or("");
  Reply r;
  if (raw.size() > 12) r.status = std::stoi(raw.substr(9, 3));
  if (const std::size_t end = raw.find("\r\n\r\n"); end != std::string::npos)
    if (auto v = json::parse_value(raw.substr(end + 4))) r.body = std::move(*v);
  return r;
}

TEST(CollectTokenWrites, TheGateAnswersWhileAPairingsFileWriteIsStalled) {
  testing::TempDir dir;
  Threads threads;
  auto host = std::make_shared<testing::FakeCollectHost>();
  host->reveal_answer = true;
  const CollectConfig config = extension_config(dir);
  StalledWriter writer;
  PairingWorld world;
  world.write_tokens = [&writer](const std::filesystem::path& p, const std::vector<TokenEntry>& e) {
    return writer.write(p, e);
  };
  auto started = start_collect_server(config, host, threads, std::move(world));
  ASSERT_TRUE(started) << started.error().text;
  const std::uint16_t port = started->port();

  const Reply pairing = send(port, "POST", "/api/v1/pair", "", R"({"clientName":"Firefox"})");
  ASSERT_EQ(pairing.status, 200);
  ASSERT_EQ(host->shown_codes().size(), 1u);
  const std::string confirm_body = json::to_text(json::Value::object(
      {{"pairingId", *pairing.body.find("pairingId")}, {"code", json::Value(host->shown_codes()[0].code)}}));
  // The confirmation waits in its file write on a worker thread.
  std::optional<Reply> confirmed;
  WorkerGroup client(threads);
  client.start("test-confirm", [&] { confirmed = send(port, "POST", "/api/v1/pair/confirm", "", confirm_body); });
  ASSERT_TRUE(writer.wait_for_writer());

  // The gate reads the tokens on the I/O thread: a refusal, a paired
  // client's body route, and a worker route all answer meanwhile.
  EXPECT_EQ(send(port, "POST", "/api/v1/items/reveal", "tok-wrong", R"({"ids":[1]})").status, 401);
  EXPECT_EQ(send(port, "POST", "/api/v1/items/reveal", kToken, R"({"ids":[1]})").status, 200);
  EXPECT_EQ(send(port, "GET", "/api/v1/status", kToken).status, 200);
  EXPECT_TRUE(writer.still_waiting()) << "the answers waited for the file write";

  writer.release();
  client.wait();
  ASSERT_TRUE(confirmed);
  ASSERT_EQ(confirmed->status, 200);
  const std::string token = confirmed->body.find("token")->as_string();
  EXPECT_EQ(send(port, "GET", "/api/v1/status", token).status, 200);
  // The file holds both clients, as the list in memory does.
  auto read = read_token_file(dir / "collect-tokens.json");
  ASSERT_TRUE(std::holds_alternative<std::vector<TokenEntry>>(read));
  const auto& entries = std::get<std::vector<TokenEntry>>(read);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].hash, sha256_hex_of_bytes(token));
  EXPECT_EQ(entries, started->server()->tokens.entries());

  // Revoked: the list is empty at once, and so is the file.
  ASSERT_TRUE(clear_collect_tokens(*started->server()));
  EXPECT_EQ(send(port, "GET", "/api/v1/status", token).status, 401);
  EXPECT_FALSE(std::filesystem::exists(dir / "collect-tokens.json"));
}

}  // namespace token_writes
}  // namespace marlun::collect
