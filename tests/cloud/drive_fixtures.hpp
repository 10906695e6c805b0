/*
 * Puts both ends of a Drive exchange into one object: the client to call, and the fake server and
 * credential store to inspect afterwards. The client reaches the fakes through the server's base
 * address and shares its store with the test, and the constructor puts a session there before any
 * test code runs. The file writer supplies repeatable content for uploads.
 */
#pragma once
// A signed-in drive client against the fake Google with its Drive routes,
// on an injected clock, with small chunks so that a few KiB make several.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "cloud/clients.hpp"
#include "core/base/threads.hpp"
#include "tests/cloud/cloud_fixtures.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cloud::test_support {

inline HttpSettings small_chunk_settings(std::size_t chunk = 1000) {
  HttpSettings s;
  s.retry_base = std::chrono::milliseconds(10);
  s.retry_max = std::chrono::milliseconds(80);
  s.chunk_size = chunk;
  return s;
}

// Members are built in the order declared, whatever the initializer list says: server needs
// threads, both fakes need server, client needs server and store, and clock comes from fake.
// Moving one above what it uses would pass on an unbuilt object.
struct DriveWorld {
  explicit DriveWorld(HttpSettings settings = small_chunk_settings(), testing::fakes::DriveFakeOptions options = {})
      : drive(server, google, std::move(options)), client(drive_client_at(server.base(), store, settings)) {
    sign_in();
  }

  void sign_in() {
    std::lock_guard lock(store->mutex);
    store->entries[kDriveKey] =
        fmt::format(R"({{"refresh_token":"{}","email":"a@example.com"}})", google.grant_refresh_token());
  }
  std::string stored_session() {
    std::lock_guard lock(store->mutex);
    auto it = store->entries.find(kDriveKey);
    return it == store->entries.end() ? std::string() : it->second;
  }
  // The requests that reached `path` (query left out).
  std::vector<testing::fakes::RecordedRequest> requests_to(std::string_view method, std::string_view path) const {
    std::vector<testing::fakes::RecordedRequest> out;
    // Without a '?' find gives npos and substr keeps the whole target, so "/a" and "/a?x=1" both
    // match the path "/a".
    for (auto& r : server.requests())
      if (r.method == method && std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(r);
    return out;
  }

  Threads threads;
  testing::fakes::FakeServer server{
      threads, testing::fakes::FakeOptions{std::nullopt, 100000, std::chrono::milliseconds(120000)}};
  testing::fakes::GoogleFake google{server};
  testing::fakes::DriveFake drive;
  std::shared_ptr<platform::FakeCredentialStore> store = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<DriveClient> client;
  FakeClock fake;
  RetryClock clock = fake.clock();
  std::atomic<bool> cancel{false};
};

// `size` bytes drawn from `seed`, written to `path`; the bytes.
inline std::string write_random_file(const std::filesystem::path& path, std::size_t size, std::uint64_t seed) {
  // The standard fixes this generator's sequence, so a seed gives the same bytes everywhere.
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  // The temporary stream closes at the end of the statement, so the file is flushed before the
  // bytes are returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

}  // namespace marlun::cloud::test_support
