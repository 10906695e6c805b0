// The album's cover: which photo's remote id is sent, from the settings
// document and the album's photos in their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/proof/album_cover.hpp"
#include "tests/app/proof_job_fixture.hpp"

namespace marlun::app {
namespace {

ProofPhoto photo(std::int64_t item, std::string state, std::optional<std::string> remote,
                 std::vector<std::int64_t> twins = {}) {
  ProofPhoto p;
  p.item_id = item;
  p.state = std::move(state);
  p.remote_id = std::move(remote);
  p.twin_item_ids = std::move(twins);
  return p;
}

TEST(ProofCover, TheFirstOnlinePhotoOfTheCoverItemDecides) {
  const std::vector<ProofPhoto> photos = {
      photo(1, "ready", "r1"),         photo(2, "failed", "r2"),      photo(3, "queued", std::nullopt),
      photo(3, "done", "r3"),          photo(4, "zoom_queued", "r4"), photo(5, "ready", "r5", {6}),
      photo(7, "ready", std::nullopt), photo(7, "ready", "r7-later"),
  };
  struct Case {
    const char* settings;
    std::optional<std::string> sent;
  };
  const Case cases[] = {
      {R"({})", std::nullopt},
      {R"({"coverItemId":null})", std::nullopt},
      {R"({"coverItemId":1})", "r1"},
      {R"({"coverItemId":1.0})", std::nullopt},
      {R"({"coverItemId":2.5})", std::nullopt},
      {R"({"coverItemId":"1"})", std::nullopt},
      {R"({"coverItemId":18446744073709551615})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"coverItemId":2})", std::nullopt},  // its photo failed
      {R"({"coverItemId":3})", "r3"},          // the queued one is passed over
      {R"({"coverItemId":4})", "r4"},
      {R"({"coverItemId":6})", "r5"},          // the twin of a RAW and JPEG pair
      {R"({"coverItemId":7})", std::nullopt},  // online without a remote id: later photos are not tried
      {R"({"coverItemId":99})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_cover_photo(parsed(c.settings), photos), c.sent) << c.settings;
}

TEST(ProofCover, ApplyingSendsOnlyForAnOnlineCoverAndAgainOnEveryRun) {
  JobLibrary lib;
  const std::int64_t album = lib.album(album_settings_text(), "Cưới", 1718000000000);
  lib.add(10, "a.jpg");
  lib.add(11, "b.jpg");
  lib.photo(album, 10, 0);
  lib.photo(album, 11, 1);
  std::vector<std::string> sent;
  const auto send = [&](const std::string& id) { sent.push_back(id); };
  apply_album_cover(*lib.db, parsed(R"({"coverItemId":11})"), album, send);
  EXPECT_TRUE(sent.empty());  // not uploaded yet
  lib.sql(fmt::format("UPDATE proof_photos SET state='ready', remote_id='ph-11' WHERE item_id=11"));
  apply_album_cover(*lib.db, parsed(R"({})"), album, send);
  EXPECT_TRUE(sent.empty());
  apply_album_cover(*lib.db, parsed(R"({"coverItemId":11})"), album, send);
  apply_album_cover(*lib.db, parsed(R"({"coverItemId":11})"), album, send);
  EXPECT_EQ(sent, (std::vector<std::string>{"ph-11", "ph-11"}));
}

}  // namespace
}  // namespace marlun::app
