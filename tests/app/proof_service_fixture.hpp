/*
 * A test makes an album of queued photos, builds a job env for it and runs the publish job against
 * the fake, then checks the recorded events, the photo rows and the requests the server saw. The
 * constructor makes the client before pairing it, and later clients reuse that pairing through the
 * shared credential store. Callbacks in an env write into the fixture, so an env must not be run
 * after the fixture is gone.
 */
#pragma once
// The publish job against the fake proofing service on a loopback port,
// through the real proofing client paired with it: a library of small
// files, the job's events recorded, and a renderer that makes tiny variants
// (and a zoom image for sources named "big").

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/publish_start.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/proof/albums.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/proof_client.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/support/fakes/proof_fake.hpp"

namespace marlun::app {

// small_render, with a zoom image only for sources whose name holds "big",
// as the web copies give none below 2560 px.
inline RenderResult small_render_with_zoom(const std::string& source, std::span<const ProofVariantKind> kinds) {
  std::vector<ProofVariantKind> asked;
  for (ProofVariantKind k : kinds)
    if (k != ProofVariantKind::zoom || source.find("big") != std::string::npos) asked.push_back(k);
  auto out = small_render(source, asked);
  // small_render makes an avif and a jpeg of a zoom image; only the avif is kept. So "big1.jpg"
  // asked for zoom alone yields one variant, and "p500.jpg" yields none.
  std::erase_if(out->variants, [](const RenderedVariant& v) { return v.kind == "zoom" && v.format == "jpeg"; });
  return out;
}

class ProofJobService : public ::testing::Test {
 protected:
  explicit ProofJobService(testing::fakes::ProofFakeOptions options = {})
      : server_(threads_, testing::fakes::FakeOptions{std::nullopt, 100000, std::chrono::milliseconds(120000), false}),
        fake_(server_, std::move(options)) {
    use_settings(cloud::proof_http_settings());
    auto paired = proof::proof_api_pair_device(*client_, fake_.server_url(), fake_.issue_invite(), "Máy trạm");
    EXPECT_TRUE(paired) << paired.error().display();
  }

  // A client with these settings on the same pairing.
  void use_settings(const cloud::HttpSettings& settings) {
    // An env made earlier was given the previous client, so call this before job_env().
    client_ = test_proof_client(store_, settings);
    // The waits between attempts take no time: a sleep moves the client's clock on.
    auto skipped = skipped_;
    // The closures hold the counter itself, not the fixture. After a sleep of 2 s the counter has
    // grown by 2,000,000,000 ns and now() reads 2 s later, so a wait measured on this clock does
    // pass.
    client_->clock.now = [skipped] {
      return std::chrono::steady_clock::now() + std::chrono::nanoseconds(skipped->load());
    };
    client_->clock.sleep = [skipped](std::chrono::nanoseconds d) { *skipped += d.count(); };
  }
  cloud::HttpSettings settings_with(std::uint32_t max_attempts, std::size_t parallel_uploads = 12) {
    // Changes nothing by itself: the result has to go to use_settings().
    cloud::HttpSettings s = cloud::proof_http_settings();
    s.max_attempts = max_attempts;
    s.parallel_uploads = parallel_uploads;
    return s;
  }

  std::int64_t make_album(std::size_t photos, std::string_view name = "p") {
    const std::int64_t id = lib_.album(album_settings_text(), "Cưới", 1718000000000);
    // The row stays a draft without a remote id, but names the fake, which is also the server
    // job_env() takes as paired by default.
    lib_.sql(fmt::format("UPDATE proof_albums SET server_url='{}' WHERE id={}", fake_.server_url(), id));
    for (std::size_t i = 0; i < photos; ++i) {
      // Ids run on across albums, so two albums never share an item. The first album of four gets
      // s0/p500.jpg, s1/p501.jpg, s2/p502.jpg and s0/p503.jpg.
      const std::int64_t item = next_item_++;
      lib_.add(item, fmt::format("s{}/{}{}.jpg", i % 3, name, item));
      lib_.photo(id, item, static_cast<std::int64_t>(i));
    }
    return id;
  }

  // The env of one run; its events land in the members below.
  ProofJobEnv job_env(std::int64_t album_id, std::string paired = {}, ProofRenderer renderer = {}) {
    ProofJobEnv e;
    e.db = lib_.db;
    e.library_key = "00000000000000aa";
    e.album_id = album_id;
    // cancel_ refers to the flag of the env made last; an earlier env keeps its own.
    cancel_ = std::make_shared<std::atomic<bool>>(false);  // a fatal error of one run raises it
    e.cancel = cancel_;
    e.service = client_proof_service(client_, threads_);
    // Passing another URL makes the album's server differ from the paired one.
    e.paired_server = paired.empty() ? fake_.server_url() : paired;
    // The default renderer ignores the watermark and the cancel flag; a test about either passes
    // its own.
    if (renderer)
      e.renderer = std::move(renderer);
    else
      e.renderer = [](const std::string& source, std::span<const ProofVariantKind> kinds,
                      const std::optional<records::Watermark>&,
                      const std::atomic<bool>&) { return small_render(source, kinds); };
    e.workers = &threads_;
    e.cpus = 4;
    e.now = std::chrono::steady_clock::now;
    e.progress = [this](const ProofProgress& p) {
      // The job is given a thread pool, so the event lists are guarded against calls from several
      // threads.
      std::lock_guard lock(events_mutex_);
      progress_.push_back(p);
    };
    e.done = [this](const ProofDone& d) {
      std::lock_guard lock(events_mutex_);
      done_.push_back(d);
    };
    e.albums_changed = [this] { ++albums_changed_; };
    e.read_code = [](const std::string&) { return std::nullopt; };
    // The cover and zoom steps are not set here; a test that needs them sets them on the returned
    // env and calls run_env().
    return e;
  }

  ProofDone run_env(const ProofJobEnv& e) {
    // Only done_ starts afresh; progress_ and albums_changed_ add up over the runs of one test.
    // The job must have reported exactly once by the time it returns.
    done_.clear();
    run_proof_job(e);
    EXPECT_EQ(done_.size(), 1u);
    return done_.empty() ? ProofDone{} : done_[0];
  }
  ProofDone run(std::int64_t album_id, std::string paired = {}, ProofRenderer renderer = {}) {
    return run_env(job_env(album_id, std::move(paired), std::move(renderer)));
  }

  std::vector<ProofPhoto> rows(std::int64_t album_id) {
    auto listed = list_proof_photos(*lib_.db, album_id);
    EXPECT_TRUE(listed);
    return listed ? std::move(*listed) : std::vector<ProofPhoto>{};
  }
  std::map<std::string, std::int64_t> states(std::int64_t album_id) {
    std::map<std::string, std::int64_t> out;
    const auto photos = list_proof_photos(*lib_.db, album_id);
    // A state no photo is in has no entry: make_album(3) before a run gives {"queued": 3}.
    for (const auto& p : *photos) ++out[p.state];
    return out;
  }
  std::size_t studio_requests(std::string_view part) {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.target.find(part) != std::string::npos) ++n;
    return n;
  }
  std::size_t requests_of(std::string_view method, std::string_view suffix) {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.method == method && std::string_view(r.target).ends_with(suffix)) ++n;
    return n;
  }

  Threads threads_;
  testing::fakes::FakeServer server_;
  testing::fakes::ProofFake fake_;
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<cloud::ProofClient> client_;
  // Shared by successive clients, so time skipped under one stays skipped under the next.
  std::shared_ptr<std::atomic<std::int64_t>> skipped_ = std::make_shared<std::atomic<std::int64_t>>(0);
  JobLibrary lib_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex events_mutex_;
  std::vector<ProofProgress> progress_;
  std::vector<ProofDone> done_;
  std::atomic<int> albums_changed_{0};
  std::int64_t next_item_ = 500;
};

}  // namespace marlun::app
