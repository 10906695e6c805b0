// The final delivery and the final review screen through the real dispatcher,
// against the fake proofing service on a loopback port: sending finished
// files in batches with their progress, versions after a change, a store
// that fell behind the service, the client's verdicts and the "Cần chỉnh"
// folder, the evidence image and its checks, the review log's pages,
// reopening, and the album's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/commands/finals/final_send.hpp"
#include "app/commands/finals/finals_records.hpp"
#include "app/runtime/command.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "core/proof/album_settings.hpp"
#include "tests/app/proof_finals_fixture.hpp"
#include "tests/app/proof_rounds_fixture.hpp"
#include "tests/support/counting_workers.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::app {
namespace {

using testing::fakes::CannedReply;

struct ProofFinals : ProofRoundsTest {
  std::int64_t album = 0;

  // An album of `photos` photos p1.jpg, p2.jpg ... with its smart-folder group.
  void make_album(int photos) {
    std::vector<std::int64_t> items;
    for (int i = 1; i <= photos; ++i) items.push_back(i);
    album = published_album(items);
    ASSERT_TRUE(set_album_smart_group(*lib_.db, album, default_album_folder_names()));
  }
  // The finished version of photo `i` (item 1000 + i) in "Hoàn thiện/Ngày 1".
  void finish(int i, std::uint32_t seed) {
    write_finished_file(*lib_.db, lib_.root, lib_.folder_id, 1000 + i,
                        fmt::format("{}/Ngày 1/p{}.jpg", kFinishedDir, i), seed);
  }
  std::string send() { return call("proof_final_send", lib_args(album)); }
  // Album `id`'s entry in the album list.
  json::Value album_entry(std::int64_t id) {
    const std::string list = call("proof_albums", "{}");
    auto v = json::parse_value(list.substr(3));
    EXPECT_TRUE(v) << list;
    if (v)
      for (const json::Value& a : v->as_array())
        if (a.find("id")->to_i64() == id) return a;
    return json::Value();
  }
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    for (const auto& e : app_.events())
      if (e.name == "proof://final-progress") out.push_back(e.payload);
    return out;
  }
  std::size_t library_changes() {
    std::size_t n = 0;
    for (const auto& e : app_.events()) n += e.name == "library-changed";
    return n;
  }
  // "version hash state" of each stored row, by item.
  std::map<std::int64_t, std::string> store() {
    std::map<std::int64_t, std::string> out;
    auto r = lib_.db->read([&](db::Connection& c) -> Result<void> {
      auto st = TRY(c.prepare("SELECT item_id, version, sent_hash, client_state FROM proof_finals WHERE album_id=?"));
      TRY_VOID(st.bind_args(album));
      auto rows = TRY(st.collect([](db::Row row) -> Result<std::pair<std::int64_t, std::string>> {
        return std::pair(TRY(row.i64(0)), fmt::format("{} {} {}", TRY(row.i64(1)), TRY(row.opt_text(2)).value_or("-"),
                                                      TRY(row.text(3))));
      }));
      for (auto& [k, v] : rows) out[k] = v;
      return {};
    });
    EXPECT_TRUE(r) << r.error().display();
    return out;
  }
  // The service's photo id of each finished item, from the final state.
  std::map<std::int64_t, std::string> service_ids() {
    std::map<std::int64_t, std::string> out;
    auto final = proof::proof_api_get_final(*client_, remote_);
    EXPECT_TRUE(final);
    if (final)
      for (const auto& p : final->photos) out[p.quarn_item_id] = p.photo_id;
    return out;
  }
  // The job itself, with tiny variants rendered on `workers`.
  FinalJobEnv job_env(Workers& workers, std::size_t cpus) {
    FinalJobEnv env;
    env.client = client_;
    env.db = lib_.db.get();
    env.album_id = album;
    env.workers = &workers;
    env.cpus = cpus;
    env.renderer = [](const std::string& source, std::span<const ProofVariantKind> kinds,
                      const std::optional<records::Watermark>&,
                      const std::atomic<bool>&) { return small_render(source, kinds); };
    env.now_ms = [this] { return lib_.db->now_ms(); };
    return env;
  }
  static CannedReply reply(int status, std::string body, std::string type = "application/json") {
    return CannedReply{status, {{"Content-Type", std::move(type)}}, std::move(body)};
  }
};

TEST_F(ProofFinals, TwentySixFilesGoInTwoBatchesAndAreRecordedAsVersionOne) {
  make_album(26);
  for (int i = 1; i <= 26; ++i) finish(i, static_cast<std::uint32_t>(i));
  EXPECT_EQ(send(), R"(ok {"sent":26,"round":1,"failed":[]})");
  EXPECT_EQ(progress(), (std::vector<std::string>{fmt::format(R"({{"albumId":{},"done":25,"total":26}})", album),
                                                  fmt::format(R"({{"albumId":{},"done":26,"total":26}})", album)}));
  EXPECT_EQ(library_changes(), 1u);
  const auto rows = store();
  ASSERT_EQ(rows.size(), 26u);
  for (const auto& [item, row] : rows) EXPECT_TRUE(row.starts_with("1 ")) << item << row;
  // The registration carried each file's place in the scan and the photo it finishes.
  EXPECT_EQ(requests("PUT", "/final/photos"), 2u);
  EXPECT_EQ(send(), R"(err "proof-final-nothing")");
}

TEST_F(ProofFinals, AChangedFileIsVersionTwoAndTheClientsVerdictsFillTheChangesFolder) {
  make_album(4);
  for (int i = 1; i <= 4; ++i) finish(i, static_cast<std::uint32_t>(i));
  ASSERT_EQ(send(), R"(ok {"sent":4,"round":1,"failed":[]})");
  const auto ids = service_ids();
  ASSERT_EQ(ids.size(), 4u);
  const std::string v1_grid = *fake_.stored(ids.at(1001), "grid", "jpeg");

  // The client asks for changes on three, with an area drawn on one.
  fake_.review_final_regions(remote_, ids.at(1001), 1, "changes", "Da sáng hơn",
                             parsed(R"([{"x":0.1,"y":0.2,"w":0.3,"h":0.4,"shape":"rect","note":"mặt"}])"));
  fake_.review_final(remote_, ids.at(1002), 1, "changes", "");
  fake_.review_final(remote_, ids.at(1003), 1, "changes", "");
  fake_.review_final(remote_, ids.at(1004), 1, "ok", "");
  const std::size_t before = library_changes();
  const std::string view = call("proof_final_get", lib_args(album));
  EXPECT_NE(view.find(R"("phase":"final","round":1,"approvedAt":null,"approvalDigest":null,"delivery":null,)"
                      R"("counts":{"total":4,"ok":1,"changes":3,"updated":0,"none":0},"unread":0,"photos":[)"),
            std::string::npos)
      << view;
  EXPECT_NE(view.find(R"("latestReview":{"reviewId":)"), std::string::npos) << view;
  EXPECT_NE(view.find(R"("verdict":"changes","note":"Da sáng hơn","regions":[{"x":0.1,"y":0.2,"w":0.3,"h":0.4,)"
                      R"("shape":"rect","note":"mặt"}],"via":"web","clientName":"Chị An",)"),
            std::string::npos)
      << view;
  EXPECT_EQ(view.find("quickHash"), std::string::npos) << view;
  EXPECT_EQ(view.find(remote_), std::string::npos) << view;
  EXPECT_EQ(library_changes(), before + 1);
  // "Cần chỉnh" is made in the album's group, and the store holds the verdicts it selects by.
  EXPECT_EQ(lib_.scalar<std::int64_t>("SELECT COUNT(*) FROM smart_folders WHERE name='Cần chỉnh' AND parent_id="
                                      "(SELECT id FROM smart_folders WHERE is_group=1 AND parent_id IS NULL)"),
            1);
  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(store().at(1000 + i).ends_with(i < 4 ? " changes" : " ok")) << store().at(1000 + i);
  // Nothing new on the service: no change the second time.
  ASSERT_EQ(call("proof_final_get", lib_args(album)).substr(0, 3), "ok ");
  EXPECT_EQ(library_changes(), before + 1);

  // The picture differs with the seed's remainder by 5.
  for (int i = 1; i <= 3; ++i) finish(i, static_cast<std::uint32_t>(i + 2));
  EXPECT_EQ(send(), R"(ok {"sent":3,"round":2,"failed":[]})");
  const auto rows = store();
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(rows.at(1000 + i).starts_with("2 ")) << rows.at(1000 + i);
  EXPECT_TRUE(rows.at(1004).starts_with("1 ")) << rows.at(1004);

  // The image the client saw for V1 is the first grid, not the file on disk.
  const std::string evidence =
      call("proof_final_evidence", lib_args(album, fmt::format(R"(,"photoId":"{}","version":1)", ids.at(1001))));
  EXPECT_TRUE(evidence == "ok " + binary_answer(v1_grid)) << evidence.substr(0, 80);
  EXPECT_EQ(call("proof_final_evidence", lib_args(album, fmt::format(R"(,"photoId":"{}","version":7)", ids.at(1001)))),
            R"(err "proof-final-no-evidence")");
}

TEST_F(ProofFinals, AStoreBehindTheServiceRecordsWhatWasSentInsteadOfSendingItAgain) {
  make_album(3);
  for (int i = 1; i <= 3; ++i) finish(i, static_cast<std::uint32_t>(i));
  ASSERT_EQ(send(), R"(ok {"sent":3,"round":1,"failed":[]})");
  const auto recorded = store();
  // The record after the send was lost (a failed write, a process killed).
  lib_.sql("DELETE FROM proof_finals");
  const std::size_t registrations = requests("PUT", "/final/photos");
  EXPECT_EQ(send(), R"(ok {"sent":0,"round":0,"failed":[]})");
  EXPECT_EQ(requests("PUT", "/final/photos"), registrations);
  EXPECT_EQ(requests("POST", "/final/send"), 1u);
  EXPECT_EQ(store(), recorded);
  const json::Value photos = fake_.final_photos(remote_);
  for (const json::Value& p : photos.as_array())
    EXPECT_EQ(json::to_text(*p.find("sends")).find(":2"), std::string::npos);
}

TEST_F(ProofFinals, AFileTheSendLeavesOutIsNotRecorded) {
  make_album(2);
  finish(1, 1);
  finish(2, 2);
  ASSERT_EQ(send(), R"(ok {"sent":2,"round":1,"failed":[]})");
  const auto ids = service_ids();
  finish(1, 3);
  finish(2, 4);
  const std::string url = fake_.album_record(remote_)->find("url")->as_string();
  fake_.script("POST /studio/albums/*/final/send",
               {reply(200, fmt::format(R"({{"round":2,"sent":1,"phase":"final","url":"{}","notReady":["{}"]}})", url,
                                       ids.at(1002)))});
  EXPECT_EQ(send(), R"(ok {"sent":1,"round":2,"failed":[]})");
  const auto rows = store();
  EXPECT_TRUE(rows.at(1001).starts_with("2 ")) << rows.at(1001);
  EXPECT_TRUE(rows.at(1002).starts_with("1 ")) << rows.at(1002);
}

// The answer lists each file left out as the front end's FinalFailure reads it.
TEST(FinalSendResult, ListsEachFailureByNameFolderAndText) {
  const FinalSendResult result{2, 3, {{"a.jpg", "", "upload failed"}, {"b.jpg", "Ngày 1", "máy chủ không nhận ảnh"}}};
  json::Writer w;
  json::Codec<FinalSendResult>::write(w, result);
  EXPECT_EQ(w.take(), R"({"sent":2,"round":3,"failed":[{"fileName":"a.jpg","relDir":"","error":"upload failed"},)"
                      R"({"fileName":"b.jpg","relDir":"Ngày 1","error":"máy chủ không nhận ảnh"}]})");
}

TEST_F(ProofFinals, FailuresOfTheDeliveryAndItsRefusals) {
  make_album(2);
  EXPECT_EQ(send(), R"(err "proof-final-nothing")");
  EXPECT_EQ(call("proof_final_send", fmt::format(R"({{"lib":"other","albumId":{}}})", album)),
            R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")");
  const std::int64_t local_only = lib_.album("{}", "Nháp", 5);
  EXPECT_EQ(call("proof_final_send", lib_args(local_only)), R"(err "proof-not-created")");

  // Only p1 renders: p2 is no picture, and fails alone.
  finish(1, 1);
  write_finished_bytes(*lib_.db, lib_.root, lib_.folder_id, 1002, fmt::format("{}/Ngày 1/p2.jpg", kFinishedDir),
                       "not a picture", 2);
  const std::string partly = send();
  EXPECT_TRUE(partly.starts_with(R"(ok {"sent":1,"round":1,"failed":[{"fileName":"p2.jpg","relDir":"Ngày 1",)"
                                 R"("error":"không đọc được ảnh: )"))
      << partly;

  // An approved album is refused before any scan or upload.
  finish(1, 9);
  fake_.approve_finals(remote_);
  const std::size_t registrations = requests("PUT", "/final/photos");
  EXPECT_EQ(send(), R"(err "proof-final-approved")");
  EXPECT_EQ(requests("PUT", "/final/photos"), registrations);
  // A 409 of the send itself that says so is the same refusal.
  ASSERT_EQ(call("proof_final_reopen", lib_args(album)), "ok null");
  fake_.script("POST /studio/albums/*/final/send",
               {reply(409, R"({"error":{"code":"conflict","message":"album đã duyệt"}})")});
  EXPECT_EQ(send(), R"(err "proof-final-approved")");
  fake_.script("POST /studio/albums/*/final/send", {reply(409, R"({"error":{"code":"not_ready","message":"x"}})")});
  EXPECT_EQ(send(), R"(err "proof-final-not-ready")");
  EXPECT_EQ(call("proof_final_reopen", lib_args(album)), R"(err "proof-final-not-approved")");
}

// Two albums made from one folder share its "Hoàn thiện": each album's client
// gets the finished photos of its own photos, and the true extras, only.
TEST_F(ProofFinals, TwoAlbumsOfOneFolderEachSendOnlyTheirOwnFinishedPhotos) {
  const std::int64_t first = published_album({1, 2, 3});
  const std::string first_remote = remote_;
  const std::int64_t second = published_album({4, 5});
  const std::string second_remote = remote_;
  for (int i = 1; i <= 5; ++i) finish(i, static_cast<std::uint32_t>(i));
  write_finished_file(*lib_.db, lib_.root, lib_.folder_id, 1100, fmt::format("{}/Ngày 1/bia.jpg", kFinishedDir), 7);

  const auto sent_items = [&](const std::string& remote) {
    std::set<std::int64_t> out;
    auto final = proof::proof_api_get_final(*client_, remote);
    EXPECT_TRUE(final);
    if (final)
      for (const auto& p : final->photos) out.insert(p.quarn_item_id);
    return out;
  };
  const std::pair<std::int64_t, std::string> albums[] = {{second, second_remote}, {first, first_remote}};
  for (const auto& [id, remote] : albums) {
    const std::string summary = call("proof_final_summary", lib_args(id));
    EXPECT_NE(summary.find(id == first ? R"("foreignCount":2)" : R"("foreignCount":3)"), std::string::npos) << summary;
    EXPECT_EQ(call("proof_final_send", lib_args(id)),
              fmt::format(R"(ok {{"sent":{},"round":1,"failed":[]}})", id == first ? 4 : 3));
  }
  EXPECT_EQ(sent_items(first_remote), (std::set<std::int64_t>{1001, 1002, 1003, 1100}));
  EXPECT_EQ(sent_items(second_remote), (std::set<std::int64_t>{1004, 1005, 1100}));
}

// A third album of that folder, and finished photos named in another case,
// extension or with a marker: each album's client still gets the finished
// photos of its own photos only, however they are named.
TEST_F(ProofFinals, ThreeAlbumsOfOneFolderSendTheirOwnFinishedPhotosInAnyFormOfTheirNames) {
  const std::vector<std::vector<std::int64_t>> photos = {{1, 2}, {3, 4}, {5, 6}};
  std::vector<std::pair<std::int64_t, std::string>> albums;
  for (const auto& items : photos) {
    const std::int64_t id = published_album(items);
    albums.emplace_back(id, remote_);
  }
  const std::string names[] = {"p1.jpg", "P2.JPG", "p3-Edit.jpeg", "P4 Copy.JPG", "p5_HoànThiện.jpg", "p6-2.jpg"};
  for (int i = 1; i <= 6; ++i)
    write_finished_file(*lib_.db, lib_.root, lib_.folder_id, 1000 + i,
                        fmt::format("{}/Ngày 1/{}", kFinishedDir, names[i - 1]), static_cast<std::uint32_t>(i));
  write_finished_file(*lib_.db, lib_.root, lib_.folder_id, 1100, fmt::format("{}/Ngày 1/bia.jpg", kFinishedDir), 7);

  for (std::size_t a = 0; a < albums.size(); ++a) {
    const auto& [id, remote] = albums[a];
    SCOPED_TRACE(a);
    const std::string summary = call("proof_final_summary", lib_args(id));
    EXPECT_NE(summary.find(R"("foreignCount":4)"), std::string::npos) << summary;
    EXPECT_EQ(call("proof_final_send", lib_args(id)), R"(ok {"sent":3,"round":1,"failed":[]})");
    std::set<std::int64_t> sent;
    auto final = proof::proof_api_get_final(*client_, remote);
    ASSERT_TRUE(final);
    for (const auto& p : final->photos) sent.insert(p.quarn_item_id);
    EXPECT_EQ(sent, (std::set<std::int64_t>{1000 + photos[a][0], 1000 + photos[a][1], 1100}));
  }
}

// After pairing with another server, an album of the first one keeps the
// final review last read from it, and the list says the album is not of the
// paired server; an album from before the state was kept tells what its sent
// finals say.
TEST_F(ProofFinals, AnAlbumOfAnEarlierServerKeepsItsLastKnownFinalReview) {
  make_album(3);
  const std::int64_t reviewed = album;
  for (int i = 1; i <= 3; ++i) finish(i, static_cast<std::uint32_t>(i));
  ASSERT_EQ(send(), R"(ok {"sent":3,"round":1,"failed":[]})");
  const auto ids = service_ids();
  fake_.review_final(remote_, ids.at(1001), 1, "ok");
  ASSERT_TRUE(call("proof_final_get", lib_args(reviewed)).starts_with("ok {"));

  const std::int64_t delivered = published_album({11});
  album = delivered;
  write_finished_file(*lib_.db, lib_.root, lib_.folder_id, 1011, fmt::format("{}/p11.jpg", kFinishedDir), 11);
  ASSERT_EQ(send(), R"(ok {"sent":1,"round":1,"failed":[]})");
  fake_.approve_finals(remote_);
  auto link = proof::proof_api_set_delivery(
      *client_, remote_, proof::DeliveryInput{"https://drive.google.com/drive/folders/f1", "final", 1, 9});
  ASSERT_TRUE(link) << link.error().display();
  ASSERT_TRUE(call("proof_final_get", lib_args(delivered)).starts_with("ok {"));

  // Sent before the last state was kept: only its sent finals are known.
  const std::int64_t older = published_album({21});
  album = older;
  write_finished_file(*lib_.db, lib_.root, lib_.folder_id, 1021, fmt::format("{}/p21.jpg", kFinishedDir), 21);
  ASSERT_EQ(send(), R"(ok {"sent":1,"round":1,"failed":[]})");
  lib_.sql(fmt::format("DELETE FROM proof_final_known WHERE album_id={}", older));

  const auto entry = [&](std::int64_t id) { return album_entry(id); };
  EXPECT_EQ(json::to_text(*entry(reviewed).find("pairedServer")), "true");
  EXPECT_EQ(json::to_text(*entry(reviewed).find("lastFinal")), "null");

  // Paired with another server.
  {
    std::lock_guard lock(store_->mutex);
    store_->entries[{std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)}] =
        R"({"serverUrl":"https://proof-b.example","token":"mqd_b"})";
  }
  {
    std::lock_guard lock(client_->pairing_mutex);
    client_->pairing.reset();
  }
  const std::size_t reads = requests("GET", "/final");
  const json::Value a = entry(reviewed);
  EXPECT_EQ(json::to_text(*a.find("pairedServer")), "false");
  EXPECT_EQ(json::to_text(*a.find("lastFinal")),
            R"({"approvalDigest":null,"approvedAt":null,"counts":{"changes":0,"none":2,"ok":1,"total":3,"updated":0},)"
            R"("delivery":null,"phase":"final","round":1,"unread":0})");
  const json::Value d = entry(delivered);
  EXPECT_NE(d.find("lastFinal")->find("approvedAt")->to_i64(), std::nullopt);
  EXPECT_EQ(d.find("lastFinal")->find("delivery")->find("url")->as_string(),
            "https://drive.google.com/drive/folders/f1");
  EXPECT_EQ(json::to_text(*entry(older).find("lastFinal")),
            R"({"approvalDigest":null,"approvedAt":null,"counts":{"changes":0,"none":1,"ok":0,"total":1,"updated":0},)"
            R"("delivery":null,"phase":"final","round":0,"unread":0})");
  // The list asks no server.
  EXPECT_EQ(requests("GET", "/final"), reads);

  // Unpaired: no album is of the paired server.
  {
    std::lock_guard lock(store_->mutex);
    store_->entries.clear();
  }
  {
    std::lock_guard lock(client_->pairing_mutex);
    client_->pairing.reset();
  }
  EXPECT_EQ(json::to_text(*entry(reviewed).find("pairedServer")), "false");
}

// Paired back with the first server, however its address is written where
// the pairing takes it as the same server, that server's albums are its own
// again: their final review is read from it live, not the last known one, and
// an album of the other server is the one left with what was last known.
TEST_F(ProofFinals, PairedBackWithTheFirstServerItsAlbumsAreReadFromItAgain) {
  make_album(2);
  for (int i = 1; i <= 2; ++i) finish(i, static_cast<std::uint32_t>(i));
  ASSERT_EQ(send(), R"(ok {"sent":2,"round":1,"failed":[]})");
  const auto ids = service_ids();
  ASSERT_TRUE(call("proof_final_get", lib_args(album)).starts_with("ok {"));
  // An album of the other server, with a final review last read from it.
  const std::int64_t of_b = lib_.album("{}", "Kỷ yếu", 1718000000077);
  lib_.sql(fmt::format(
      "UPDATE proof_albums SET server_url='https://proof-b.example', remote_id='rb', status='published' WHERE id={}",
      of_b));
  lib_.sql(
      fmt::format("INSERT INTO proof_final_known(album_id,state_json,read_ms) "
                  "SELECT {},state_json,read_ms FROM proof_final_known WHERE album_id={}",
                  of_b, album));

  const auto entry = [&](std::int64_t id) { return album_entry(id); };
  const auto counts = [](std::string_view text) {
    const auto at = text.find(R"("counts":)");
    return at == std::string_view::npos ? std::string(text) : std::string(text.substr(at, text.find('}', at) - at + 1));
  };
  const std::string server = fake_.server_url();
  ASSERT_TRUE(server.starts_with("http://")) << server;
  const std::string none_read = R"("counts":{"changes":0,"none":2,"ok":0,"total":2,"updated":0})";
  const std::string b_known = json::to_text(*entry(of_b).find("lastFinal"));
  ASSERT_EQ(counts(b_known), none_read);

  const std::string ok_read = R"("counts":{"changes":0,"none":1,"ok":1,"total":2,"updated":0})";
  const std::string changes_read = R"("counts":{"changes":1,"none":1,"ok":0,"total":2,"updated":0})";
  struct Case {
    std::string address;  // as typed when pairing back
    std::string verdict;  // the client's on p1 while the studio was away
  };
  const Case cases[] = {
      {server, "ok"},
      {server + "/", "changes"},
      {"HTTP" + server.substr(4) + "//", "ok"},
      {" \t" + server + "/ ", "changes"},
  };
  std::string known = none_read;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    {
      std::lock_guard lock(store_->mutex);
      store_->entries[{std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)}] =
          R"({"serverUrl":"https://proof-b.example","token":"mqd_b"})";
    }
    {
      std::lock_guard lock(client_->pairing_mutex);
      client_->pairing.reset();
    }
    EXPECT_EQ(json::to_text(*entry(album).find("pairedServer")), "false");
    EXPECT_EQ(counts(json::to_text(*entry(album).find("lastFinal"))), known);
    EXPECT_EQ(json::to_text(*entry(of_b).find("pairedServer")), "true");
    EXPECT_EQ(json::to_text(*entry(of_b).find("lastFinal")), "null");
    fake_.review_final(remote_, ids.at(1001), 1, c.verdict);

    auto paired = proof::proof_api_pair_device(*client_, c.address, fake_.issue_invite(), "Máy trạm");
    ASSERT_TRUE(paired) << paired.error().display();
    const json::Value a = entry(album);
    EXPECT_EQ(json::to_text(*a.find("pairedServer")), "true");
    EXPECT_EQ(json::to_text(*a.find("lastFinal")), "null");
    const json::Value b = entry(of_b);
    EXPECT_EQ(json::to_text(*b.find("pairedServer")), "false");
    EXPECT_EQ(json::to_text(*b.find("lastFinal")), b_known);
    // Read from the first server itself, and kept as what is known of it next time.
    const std::size_t reads = requests("GET", "/final");
    const std::string view = call("proof_final_get", lib_args(album));
    EXPECT_NE(view.find(fmt::format(R"("counts":{{"total":2,"ok":{},"changes":{},"updated":0,"none":1}})",
                                    c.verdict == "ok" ? 1 : 0, c.verdict == "ok" ? 0 : 1)),
              std::string::npos)
        << view;
    EXPECT_EQ(requests("GET", "/final"), reads + 1);
    EXPECT_NE(call("proof_final_get", lib_args(of_b)).find("Album này thuộc máy chủ Proof khác"), std::string::npos);
    EXPECT_EQ(requests("GET", "/final"), reads + 1);
    // The feed of the first server names its album again, and only it.
    EXPECT_EQ(call("proof_check_new", "{}"), "ok []");
    const std::string news = call("proof_final_news", "{}");
    EXPECT_TRUE(news.starts_with(fmt::format(R"(ok [{{"albumId":{},"remoteId":"{}",)", album, remote_))) << news;
    EXPECT_EQ(news.find(fmt::format(R"("albumId":{},)", of_b)), std::string::npos) << news;
    known = c.verdict == "ok" ? ok_read : changes_read;
  }
}

// Remote ids are each server's own: while paired with another server, the
// finals of an album are neither read nor sent there, where its id may name
// someone else's album.
TEST_F(ProofFinals, AnAlbumOfAnotherServerIsRefusedBeforeAnyRequest) {
  make_album(1);
  finish(1, 1);
  lib_.sql(fmt::format("UPDATE proof_albums SET server_url='https://other.example' WHERE id={}", album));
  const std::size_t reads = requests("GET", "/final");
  const std::size_t registrations = requests("PUT", "/final/photos");
  const std::string other = "Album này thuộc máy chủ Proof khác (https://other.example)";
  for (const char* command :
       {"proof_final_get", "proof_final_send", "proof_final_reopen", "proof_final_log", "proof_messages"}) {
    const std::string reply = call(command, lib_args(album));
    EXPECT_NE(reply.find(other), std::string::npos) << command << ": " << reply;
  }
  EXPECT_EQ(requests("GET", "/final"), reads);
  EXPECT_EQ(requests("PUT", "/final/photos"), registrations);
  EXPECT_TRUE(store().empty());
}

TEST_F(ProofFinals, AQuotaRefusalOfTheSendIsTheServicesText) {
  make_album(1);
  finish(1, 1);
  const std::pair<std::string, std::string> cases[] = {
      {R"({"error":{"code":"quota_bytes","message":"hết dung lượng"}})",
       "máy chủ Marlun Proof báo lỗi 413: hết dung lượng"},
      {R"({"error":{"code":"quota_albums","message":"hết album","details":{"scope":"studio"}}})",
       "máy chủ Marlun Proof báo lỗi 413: hết album"},
  };
  for (const auto& [body, text] : cases) {
    fake_.script("PUT /studio/albums/*/final/photos", {reply(413, body)});
    EXPECT_EQ(send(), fmt::format(R"(err "{}")", text)) << body;
  }
  EXPECT_TRUE(store().empty());
}

TEST_F(ProofFinals, OnlyTheFourStatesReachTheStoreAndAFailedWriteIsAWarning) {
  make_album(3);
  for (int i = 1; i <= 3; ++i) finish(i, static_cast<std::uint32_t>(i));
  ASSERT_EQ(send(), R"(ok {"sent":3,"round":1,"failed":[]})");
  const auto photo = [](std::int64_t item, std::string_view state) {
    return fmt::format(R"({{"photoId":"f{0}","quarnItemId":{0},"sourceQuarnItemId":null,"fileName":"p.jpg",)"
                       R"("relDir":"","version":1,"quickHash":"h","staged":null,"state":"{1}"}})",
                       item, state);
  };
  const auto final_state = [&](std::string phase, std::vector<std::string> photos) {
    std::string list;
    for (const auto& p : photos) list += (list.empty() ? "" : ",") + p;
    return reply(200, fmt::format(R"({{"albumId":"{}","phase":"{}","round":1,"approvedAt":null,)"
                                  R"("approvalDigest":null,"delivery":null,"photos":[{}]}})",
                                  remote_, phase, list));
  };
  // "approved" and "Ok" are no states of ours; of one item twice, the later stands.
  fake_.script(
      "GET /studio/albums/*/final",
      {final_state("select", {photo(1001, "approved"), photo(1002, "Ok"), photo(1003, "changes"), photo(1003, "ok")})});
  const std::size_t before = library_changes();
  ASSERT_EQ(call("proof_final_get", lib_args(album)).substr(0, 3), "ok ");
  auto rows = store();
  EXPECT_TRUE(rows.at(1001).ends_with(" none") && rows.at(1002).ends_with(" none")) << rows.at(1001);
  EXPECT_TRUE(rows.at(1003).ends_with(" ok")) << rows.at(1003);
  EXPECT_EQ(library_changes(), before + 1);

  // The folder the send made is gone, link and all, so the next final-phase read makes it again.
  lib_.sql("DELETE FROM smart_folders WHERE name='Cần chỉnh'");
  lib_.sql("UPDATE proof_albums SET settings_json=json_remove(settings_json,'$.quarn.finalSmartId')");

  // A store that refuses the states: a warning, and the folder is made all the same.
  lib_.sql("CREATE TRIGGER no_state BEFORE UPDATE OF client_state ON proof_finals BEGIN SELECT RAISE(ABORT,'x'); END");
  testing::WarningLog warnings;
  fake_.script("GET /studio/albums/*/final", {final_state("final", {photo(1001, "changes")})});
  const std::string view = call("proof_final_get", lib_args(album));
  EXPECT_TRUE(view.starts_with(R"(ok {"albumId":)")) << view;
  EXPECT_TRUE(warnings.any_starting_with("marlun_quarn_lib::proof::final_review: proof: trạng thái ảnh hoàn thiện: "))
      << (warnings.lines().empty() ? "" : warnings.lines()[0]);
  EXPECT_EQ(lib_.scalar<std::int64_t>("SELECT COUNT(*) FROM smart_folders WHERE name='Cần chỉnh'"), 1);
  EXPECT_EQ(library_changes(), before + 2);
  // A fetch that fails touches nothing and says so.
  fake_.script("GET /studio/albums/*/final", {reply(400, R"({"error":{"code":"boom","message":"hỏng"}})")});
  EXPECT_EQ(call("proof_final_get", lib_args(album)).substr(0, 5), "err \"");
}

TEST_F(ProofFinals, TicketsThatExpireTwiceFailTheirFiles) {
  make_album(1);
  finish(1, 1);
  auto options = testing::fakes::ProofFakeOptions{};
  options.ticket_lifetime_ms = 1000;  // inside the client's margin: expired on arrival, twice
  fake_.set_options(options);
  const std::string failed = send();
  EXPECT_TRUE(failed.starts_with(R"(err "p1.jpg: )")) << failed;
  EXPECT_EQ(requests("PUT", "/final/photos"), 2u);
  EXPECT_TRUE(store().empty());
}

TEST_F(ProofFinals, OneDeliveryAtATime) {
  make_album(1);
  finish(1, 1);
  // The first call waits on the service while the second arrives.
  fake_.script("GET /studio/albums/*/final", {CannedReply{404,
                                                          {{"Content-Type", "application/json"}},
                                                          R"({"error":{"code":"not_found"}})",
                                                          false,
                                                          std::chrono::milliseconds(1500)}});
  Threads threads;
  auto first = marlun::testing::run_beside(threads, [&] { return send(); });
  while (requests("GET", "/final") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(send(), R"(err "proof-busy")");
  EXPECT_EQ(first.get(), R"(ok {"sent":1,"round":1,"failed":[]})");
  EXPECT_EQ(send(), R"(err "proof-final-nothing")");
}

TEST_F(ProofFinals, RendersOnItsOwnThreadsAndStopsBetweenBatchesWhenTheApplicationCloses) {
  make_album(30);
  for (int i = 1; i <= 30; ++i) finish(i, static_cast<std::uint32_t>(i));
  testing::CountingWorkers counted(threads_);
  FinalJobEnv env = job_env(counted, 4);
  std::vector<FinalProgress> seen;
  env.progress = [&](const FinalProgress& p) { seen.push_back(p); };
  env.closing = [&] { return !seen.empty(); };
  EXPECT_EQ(run_proof_final_job(env), std::unexpected(std::string("cancelled")));
  EXPECT_EQ(seen, (std::vector<FinalProgress>{{album, 25, 30}}));
  EXPECT_EQ(requests("POST", "/final/send"), 0u);
  EXPECT_TRUE(store().empty());
  auto launched = counted.launched();
  EXPECT_EQ(launched["proof-final-0"], 1);
  EXPECT_EQ(launched["proof-final-1"], 1);  // four processors: two threads
  EXPECT_FALSE(launched.contains("proof-final-2"));

  // One processor: one thread for both batches; the 25 uploaded already are not sent again.
  testing::CountingWorkers one(threads_);
  FinalJobEnv again = job_env(one, 1);
  EXPECT_EQ(run_proof_final_job(again), (FinalSendResult{30, 1, {}}));
  launched = one.launched();
  EXPECT_EQ(launched["proof-final-0"], 1);
  EXPECT_FALSE(launched.contains("proof-final-1"));
  EXPECT_EQ(store().size(), 30u);
}

TEST_F(ProofFinals, TheServicesAnswersSortEachFile) {
  make_album(1);
  finish(1, 1);
  const std::string slots =
      R"({"photos":[{"quarnItemId":1001,"photoId":"fx","status":"pending","uploads":[{"kind":"zoom","format":"avif",)"
      R"("state":"needed","upload":{"method":"PUT","url":"http://127.0.0.1:1/none"}}],"version":1,"state":"none"}]})";
  struct Case {
    std::string registered;  // the registration's answer
    std::string confirmed;   // the confirmation's, when one is asked
    std::string want;
  };
  const auto entry = [](std::string status, std::string missing) {
    return fmt::format(R"({{"photos":[{{"photoId":"fx","version":1,"status":"{}","missing":{}}}]}})", status, missing);
  };
  const Case cases[] = {
      // A slot of a variant that was not rendered asks for no upload; the answer decides.
      {slots, entry("ready", R"([{"kind":"zoom","format":"avif"}])"), R"(ok {"sent":0,"round":)"},
      {slots, entry("sent", "[]"), R"(ok {"sent":0,"round":0,"failed":[]})"},
      {slots, entry("sent", R"([{"kind":"grid","format":"jpeg"}])"),
       R"(err "p1.jpg: máy chủ thiếu biến thể: grid jpeg")"},
      {slots, entry("pending", R"([{"kind":"grid","format":"jpeg"},{"kind":"view","format":"avif"}])"),
       R"(err "p1.jpg: máy chủ thiếu biến thể: grid jpeg, view avif")"},
      {slots, entry("odd", "[]"), R"(err "p1.jpg: máy chủ thiếu biến thể: ")"},
      {slots, R"({"photos":[]})", R"(err "p1.jpg: máy chủ không xác nhận ảnh")"},
      {R"({"photos":[{"quarnItemId":7,"photoId":"fy","status":"pending","uploads":[],"version":1,"state":"none"}]})",
       "", R"(err "p1.jpg: máy chủ không nhận ảnh")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confirmed);
    lib_.sql("DELETE FROM proof_finals");
    fake_.script("PUT /studio/albums/*/final/photos", {reply(200, c.registered)});
    if (!c.confirmed.empty()) fake_.script("POST /studio/albums/*/final/confirm", {reply(200, c.confirmed)});
    const std::size_t confirms = requests("POST", "/final/confirm");
    const std::string got = send();
    EXPECT_TRUE(got.starts_with(c.want)) << got;
    EXPECT_EQ(requests("POST", "/final/confirm"), confirms + (c.confirmed.empty() ? 0 : 1));
    // An already-sent answer is recorded without a send.
    if (c.want.ends_with(R"("round":0,"failed":[]})")) {
      EXPECT_EQ(store().size(), 1u);
    }
  }
}

TEST_F(ProofFinals, EvidenceIsAJpegOfAtMostFourMebibytes) {
  make_album(1);
  // Every byte value, NUL and those no text may hold among them.
  std::string jpeg = "\xFF\xD8\xFF";
  while (jpeg.size() < 4 * 1024 * 1024) jpeg += static_cast<char>(jpeg.size() % 256);
  struct Case {
    CannedReply reply;
    std::string want;
  };
  const Case cases[] = {
      {reply(200, jpeg, "image/jpeg"), "ok"},
      {reply(200, jpeg, "IMAGE/JPEG"), "ok"},
      {reply(200, jpeg + "x", "image/jpeg"), R"(err "dữ liệu không hợp lệ: ảnh bằng chứng quá lớn")"},
      {reply(200, "\x89PNG", "image/png"), R"(err "dữ liệu không hợp lệ: ảnh bằng chứng không phải JPEG")"},
      {reply(404, R"({"error":{"code":"not_found","message":"x"}})"), R"(err "proof-final-no-evidence")"},
  };
  for (const Case& c : cases) {
    fake_.script("GET /studio/albums/*/final/photos/*/versions/*/evidence", {c.reply});
    const std::string got = call("proof_final_evidence", lib_args(album, R"(,"photoId":"f1","version":1)"));
    if (c.want == "ok") {
      // The service's bytes themselves, not a JSON text of them.
      ASSERT_TRUE(got.starts_with("ok " + binary_answer(""))) << got.substr(0, 80);
      EXPECT_TRUE(got == "ok " + binary_answer(jpeg)) << got.size() << " bytes";
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
  const std::int64_t local_only = lib_.album("{}", "Nháp", 5);
  const std::size_t asked = requests("GET", "/evidence");
  EXPECT_EQ(call("proof_final_evidence", lib_args(local_only, R"(,"photoId":"f1","version":1)")),
            R"(err "proof-not-created")");
  EXPECT_EQ(requests("GET", "/evidence"), asked);
}

TEST_F(ProofFinals, TheLogIsReadTenPagesAtMostAndStopsOnARepeatedCursor) {
  make_album(1);
  const auto page = [](std::int64_t first, bool more) {
    return reply(200, fmt::format(R"({{"items":[{{"id":{},"at":5,"kind":"final.review","by":{{"type":"client"}}}},)"
                                  R"({{"id":{},"at":6,"kind":"final.review","photoId":"f1","round":1,"version":2,)"
                                  R"("verdict":"ok","note":"","regions":[],"by":{{"type":"studio","id":"d1"}}}}],)"
                                  R"("more":{}}})",
                                  first, first + 1, more ? "true" : "false"));
  };
  // A service repeating its last id is asked twice, not ten times.
  fake_.script("GET /studio/albums/*/final/log", {page(1, true), page(1, true)});
  ASSERT_EQ(call("proof_final_log", lib_args(album)).substr(0, 3), "ok ");
  EXPECT_EQ(requests("GET", "/final/log"), 2u);

  std::vector<CannedReply> pages;
  for (int i = 0; i < 25; ++i) pages.push_back(page(1 + 2 * i, true));
  fake_.script("GET /studio/albums/*/final/log", pages);
  const std::string log = call("proof_final_log", lib_args(album));
  EXPECT_EQ(requests("GET", "/final/log"), 12u);
  EXPECT_TRUE(log.starts_with(R"(ok [{"id":1,"at":5,"kind":"final.review","photoId":null,)"
                              R"("by":{"type":"client","id":null,"name":null}},{"id":2,"at":6,"kind":"final.review",)"
                              R"("photoId":"f1","round":1,"version":2,"verdict":"ok","note":"","regions":[],)"
                              R"("by":{"type":"studio","id":"d1","name":null}},)"))
      << log;
  EXPECT_NE(log.find(R"({"id":20,)"), std::string::npos);
  EXPECT_EQ(log.find(R"({"id":21,)"), std::string::npos);
}

TEST_F(ProofFinals, MessagesPassThroughAndTheTextIsCheckedBeforeAnyRequest) {
  make_album(1);
  fake_.post_client_message(remote_, "Chào anh");
  const std::string listed = call("proof_messages", lib_args(album));
  EXPECT_TRUE(listed.starts_with(R"(ok {"messages":[{"id":")")) << listed;
  EXPECT_NE(listed.find(R"("photoId":null,"author":"client","by":null,"text":"Chào anh",)"), std::string::npos);
  EXPECT_NE(
      listed.find(R"("kind":"message","clientId":null,"deviceId":null,"reviewId":null}],"more":false,"unread":1})"),
      std::string::npos)
      << listed;

  std::string long_text;
  for (int i = 0; i < 2000; ++i) long_text += "ệ";
  const std::size_t posts = requests("POST", "/messages");
  for (const std::string& text : {std::string(" \t\n "), long_text + "a"})
    EXPECT_EQ(
        call("proof_post_message", lib_args(album, fmt::format(R"(,"text":{})", json::to_text(json::Value(text))))),
        R"(err "dữ liệu không hợp lệ: tin nhắn từ 1 đến 2.000 ký tự")");
  EXPECT_EQ(requests("POST", "/messages"), posts);
  const std::string posted = call("proof_post_message", lib_args(album, fmt::format(R"(,"text":"  {}  ")", long_text)));
  EXPECT_NE(posted.find(fmt::format(R"("author":"studio","by":"d2","text":"{}",)", long_text)), std::string::npos)
      << posted.substr(0, 120);
  fake_.script("POST /studio/albums/*/messages", {CannedReply{204, {}, {}}});
  EXPECT_EQ(call("proof_post_message", lib_args(album, R"(,"text":"hi")")),
            R"(err "dữ liệu không hợp lệ: máy chủ Proof trả phản hồi rỗng")");

  EXPECT_EQ(call("proof_mark_read", lib_args(album, R"(,"upTo":"")")), "ok null");
  EXPECT_NE(call("proof_messages", lib_args(album)).find(R"("unread":0})"), std::string::npos);
  EXPECT_EQ(call("proof_messages", fmt::format(R"({{"lib":"","albumId":{}}})", album)),
            R"(err "Kho ảnh vừa đổi, thao tác bị huỷ")");
}

// The final review, its log and the album's messages (read, posted, marked
// read), which the window waits for, stop within the poll's deadline, on the client's own clock, when the
// service hangs, refuses every try (503) or refuses every connection, where
// their tries would last minutes.
TEST_F(ProofFinals, TheFinalReviewAndTheMessagesStopAtTheDeadlineWhenTheServiceHangsRefusesOrIsGone) {
  make_album(1);
  // The waits between tries move the client's clock on, and take no time.
  auto waited = std::make_shared<std::atomic<std::int64_t>>(0);
  client_->clock.now = [waited] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(waited->load()); };
  client_->clock.sleep = [waited](std::chrono::nanoseconds d) { *waited += d.count(); };
  const CannedReply busy{503, {{"Content-Type", "application/json"}}, R"({"error":{"code":"busy","message":"bận"}})"};
  CannedReply hanging{200, {{"Content-Type", "application/json"}}, "{}"};
  hanging.delay = std::chrono::seconds(4);
  struct Service {
    const char* what;
    std::chrono::milliseconds deadline;
    std::function<void(std::string_view route)> make;
    std::string error;  // how the reply begins
  };
  // Gone last: after it, the pairing points where nothing listens.
  bool moved = false;
  const Service services[] = {
      {"hanging", std::chrono::milliseconds(300),
       [&](std::string_view route) { fake_.script(std::string(route), {hanging}); }, R"(err "lỗi mạng: )"},
      {"refusing", cloud::kProofPollTimeout,
       [&](std::string_view route) { fake_.script(std::string(route), std::vector<CannedReply>(40, busy)); },
       R"(err "máy chủ Marlun Proof báo lỗi 503: bận")"},
      {"gone", cloud::kProofPollTimeout,
       [&](std::string_view) {
         if (moved) return;
         moved = true;
         point_at_closed_port();
       },
       R"(err "lỗi mạng: )"},
  };
  struct Command {
    const char* name;
    const char* route;
    const char* args;  // after the album's
  };
  // The log, the message and its reading are the board's and the thread's too.
  const Command commands[] = {{"proof_final_get", "GET /studio/albums/*/final", ""},
                              {"proof_messages", "GET /studio/albums/*/messages", ""},
                              {"proof_final_log", "GET /studio/albums/*/final/log", ""},
                              {"proof_post_message", "POST /studio/albums/*/messages", R"(,"text":"Chào chị")"},
                              {"proof_mark_read", "POST /studio/albums/*/messages/read", R"(,"upTo":"m-1")"}};
  for (const Service& service : services)
    for (const auto& [command, route, extra] : commands) {
      SCOPED_TRACE(fmt::format("{}, {}", service.what, command));
      client_->poll_timeout = service.deadline;
      *waited = 0;
      service.make(route);
      const auto start = std::chrono::steady_clock::now();
      const std::string reply = call(command, lib_args(album, extra));
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(reply.rfind(service.error, 0), 0u) << reply;
      EXPECT_LE(std::chrono::nanoseconds(waited->load()) + took, service.deadline + std::chrono::seconds(2));
    }
}

// What the studio's feed says of an album once its finals are out: the
// client's review, a message and its reading reach the final news at the
// next check, and an Update meanwhile tells the hearts the client left.
TEST_F(ProofFinals, TheFinalNewsFollowTheClientsReviewAndMessages) {
  make_album(2);
  testing::fakes::ClientRound picks;
  picks.hearts = {1, 2};
  fake_.add_round(remote_, picks);
  ASSERT_TRUE(call("proof_update", lib_args(album)).starts_with(R"(ok {"report":{)"));
  finish(1, 1);
  finish(2, 2);
  ASSERT_EQ(send(), R"(ok {"sent":2,"round":1,"failed":[]})");
  const auto ids = service_ids();
  const auto news = [&] {
    EXPECT_EQ(call("proof_check_new", "{}"), "ok []");
    return call("proof_final_news", "{}");
  };
  const std::string head = fmt::format(R"(ok [{{"albumId":{},"remoteId":"{}","title":"Cưới",)", album, remote_);
  EXPECT_EQ(news(), head + R"("unread":0,"changes":0,"approvedAt":null,"lastMessageAt":null,"lastReviewAt":null}])");

  fake_.review_final(remote_, ids.at(1001), 1, "changes", "Da sáng hơn");
  std::string seen = news();
  EXPECT_TRUE(seen.starts_with(head + R"("unread":0,"changes":1,"approvedAt":null,"lastMessageAt":null,)")) << seen;
  EXPECT_EQ(seen.find(R"("lastReviewAt":null)"), std::string::npos) << seen;
  // An Update finds no new selection, and tells the hearts the client set.
  const std::string update = call("proof_update", lib_args(album));
  EXPECT_TRUE(update.starts_with(R"(ok {"report":null,"livePicked":2,"liveClients":0,)")) << update;

  fake_.post_client_message(remote_, "Chào anh");
  seen = news();
  EXPECT_TRUE(seen.starts_with(head + R"("unread":1,"changes":1,"approvedAt":null,"lastMessageAt":)")) << seen;
  const std::string listed = call("proof_messages", lib_args(album));
  const auto at = listed.find(R"("id":")") + 6;
  const std::string last = listed.substr(at, listed.find('"', at) - at);
  ASSERT_EQ(call("proof_mark_read", lib_args(album, fmt::format(R"(,"upTo":"{}")", last))), "ok null");
  seen = news();
  EXPECT_TRUE(seen.starts_with(head + R"("unread":0,"changes":1,)")) << seen;
}

}  // namespace
}  // namespace marlun::app
