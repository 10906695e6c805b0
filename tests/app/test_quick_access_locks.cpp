// A quick-access entry inside a locked virtual folder, through the real
// commands: what the sidebar is told at each step (the folder list, the locks,
// the quick-access list), which password the entry asks and what each unlock
// opens. The answers are the sidebar tests' fixture,
// tests/shared/quick-access-locks.json: they must equal it byte for byte, and
// MARLUN_SHARED_RECORD=1 writes it again instead.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/runtime/app_lock.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

constexpr app::Argon2Cost kCheap{64, 1, 1};
const fs::path kFixture = fs::path(MARLUN_SOURCE_DIR) / "tests/shared/quick-access-locks.json";

class QuickAccessLocks : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    auto guards = std::make_shared<app::LockGuards>();
    guards->sleep = [](std::chrono::milliseconds) {};
    guards->crypto.hash = [](std::string_view p) { return app::hash_lock_password(p, kCheap); };
    services_.lock_guards = guards;
    start();
  }

  nlohmann::json ok(std::string_view cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json reply = nlohmann::json::parse(call(cmd, args.dump()));
    EXPECT_TRUE(reply.contains("ok")) << cmd << " " << args.dump() << ": " << reply.dump();
    return reply.value("ok", nlohmann::json());
  }

  std::int64_t folder(const std::string& name, const nlohmann::json& parent) {
    return ok("create_vfolder", {{"parentId", parent}, {"name", name}})["id"].get<std::int64_t>();
  }

  // What the sidebar reads, and the photos the entry's folder shows.
  nlohmann::json step(std::int64_t entry) {
    return {{"vfolders", ok("list_vfolders")},
            {"locks", ok("vfolder_locks")},
            {"quickAccess", ok("list_quick_access")},
            {"photos", ok("query_ids", {{"query", {{"scope", {{"type", "vFolder"}, {"id", entry}}}}}})}};
  }

  // Inbox › Sub2 with two photos, Sub2 in Quick Access, Inbox locked; Sub2
  // locked too when `own_lock`. Each unlock of the password the entry asks,
  // until it opens.
  nlohmann::json scenario(const std::string& what, bool own_lock) {
    const std::int64_t inbox = folder("Inbox", nullptr);
    const std::int64_t sub2 = folder("Sub2", inbox);
    folder("Work", nullptr);
    const std::int64_t a = add_item({"a.jpg", "jpg"});
    const std::int64_t b = add_item({"b.jpg", "jpg"});
    ok("add_to_vfolder", {{"id", sub2}, {"ids", {a, b}}});
    ok("set_quick_access", {{"kind", "vfolder"}, {"ids", {sub2}}, {"on", true}});
    const std::map<std::int64_t, std::string> passwords{{inbox, "inbox-pw"}, {sub2, "sub2-pw"}};
    // A lock cannot be put inside a closed one: Sub2's first.
    if (own_lock) ok("vfolder_lock_set", {{"id", sub2}, {"password", passwords.at(sub2)}, {"hint", "two"}});
    ok("vfolder_lock_set", {{"id", inbox}, {"password", passwords.at(inbox)}, {"hint", "in"}});

    nlohmann::json steps = nlohmann::json::array();
    for (int guard = 0; guard < 4; ++guard) {
      nlohmann::json now = step(sub2);
      const nlohmann::json& lock = now["quickAccess"][0]["lockedBy"];
      if (!lock.is_null()) {
        const std::int64_t id = lock["id"].get<std::int64_t>();
        now["unlock"] = {{"id", id}, {"password", passwords.at(id)}};
      }
      steps.push_back(now);
      if (lock.is_null()) break;
      ok("vfolder_unlock", steps.back()["unlock"]);
    }
    return {{"what", what}, {"entry", sub2}, {"folders", {{"Inbox", inbox}, {"Sub2", sub2}}}, {"steps", steps}};
  }
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Locked states list neither Sub2 nor its photos; the entry names only the
// folder whose password it asks, top-most first; the last step opens the photos.
void check_steps(const nlohmann::json& c, std::size_t unlocks) {
  const auto& steps = c["steps"];
  ASSERT_EQ(steps.size(), unlocks + 1) << c["what"];
  const std::int64_t inbox = c["folders"]["Inbox"], sub2 = c["folders"]["Sub2"];
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const auto& s = steps[k];
    const bool open = k + 1 == steps.size();
    bool listed = false;
    for (const auto& v : s["vfolders"]) listed = listed || v["id"] == sub2;
    EXPECT_EQ(s["photos"].size(), open ? 2u : 0u) << c["what"] << " step " << k;
    if (k == 0) {
      EXPECT_FALSE(listed) << "a closed lock lists no child";
      EXPECT_EQ(s["quickAccess"][0]["lockedBy"], (nlohmann::json{{"id", inbox}, {"name", "Inbox"}}));
    }
    if (open) {
      EXPECT_TRUE(s["quickAccess"][0]["lockedBy"].is_null());
    }
  }
  if (unlocks == 2) {
    EXPECT_EQ(steps[1]["quickAccess"][0]["lockedBy"], (nlohmann::json{{"id", sub2}, {"name", "Sub2"}}));
  }
}

TEST_F(QuickAccessLocks, AnEntryInsideALockedFolderAsksTheTopMostLockFirst) {
  const nlohmann::json inside = scenario("Sub2 inside a locked Inbox", false);
  check_steps(inside, 1);

  // The second case on a library of its own, as the first left Inbox open.
  app_.reset();
  auto second = open_library(tmp_ / "second.sqlite");
  ASSERT_TRUE(second) << second.error().display();
  db_ = std::move(*second);
  start();
  const nlohmann::json both = scenario("Sub2 with a lock of its own inside a locked Inbox", true);
  check_steps(both, 2);

  const nlohmann::json fixture = {
      {"about",
       "The back end's answers to the sidebar, recorded by tests/app/test_quick_access_locks.cpp: a Quick Access "
       "entry (Sub2) inside a locked folder (Inbox). Each step holds list_vfolders, vfolder_locks, "
       "list_quick_access and the photos of the entry's folder, and the vfolder_unlock that leads to the next "
       "step."},
      {"cases", {inside, both}}};
  const std::string text = fixture.dump(2) + "\n";
  if (const char* record = std::getenv("MARLUN_SHARED_RECORD"); record && std::string_view(record) == "1") {
    std::ofstream(kFixture, std::ios::binary) << text;
    GTEST_SKIP() << "wrote " << kFixture;
  }
  EXPECT_EQ(read_text(kFixture), text) << "the back end's answers changed: MARLUN_SHARED_RECORD=1 writes them";
}

}  // namespace
}  // namespace marlun::testing
