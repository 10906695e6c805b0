// The program killed right before or right after an edit's commit, with XMP
// writing on: whatever the library holds that an item's sidecar does not is
// still asked for, so the next opening writes it. The edits are the ones the
// write-back follows, made as the program makes them: the rating, label and
// tag commands through the dispatcher (the tags' own rename, merge and
// delete among them), and an agent's edits as the bridge applies them once
// the user has confirmed.
#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ai/plan.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "core/database/library_db.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kItems = 6;
constexpr int kEditKinds = 8;

std::string photo_name(std::int64_t id) { return fmt::format("DSC_{}.NEF", id); }
fs::path sidecar_of(const fs::path& photos, std::int64_t id) { return photos / fmt::format("DSC_{}.xmp", id); }

// Edit seq: each block of kEditKinds edits works on one item (and the next
// one), every kind once, each changing what it touches.
struct EditCall {
  std::string command;  // empty: an agent's edit
  std::string args;
  ai::EditRequest agent;
};
EditCall edit_of(std::int64_t seq, std::int64_t folder) {
  const std::int64_t block = seq / kEditKinds;
  const std::int64_t id = block % kItems + 1;
  const std::int64_t other = id % kItems + 1;
  const int stars = static_cast<int>(block % 5) + 1;
  const char* label = block % 2 ? "green" : "red";
  switch (seq % kEditKinds) {
    case 0:
      return {"set_rating", fmt::format(R"({{"id":{},"rating":{}}})", id, stars), {}};
    case 1:
      return {"set_label", fmt::format(R"({{"id":{},"label":"{}"}})", id, label), {}};
    case 2:
      return {"set_rating_many", fmt::format(R"({{"ids":[{},{}],"rating":{}}})", id, other, stars % 5 + 1), {}};
    case 3:
      return {"set_label_many", fmt::format(R"({{"ids":[{},{}],"label":"blue"}})", id, other), {}};
    case 4:
      return {"add_tags", fmt::format(R"({{"ids":[{}],"tags":["t{}"]}})", id, seq), {}};
    case 5:
      return {"remove_tags", fmt::format(R"({{"ids":[{}],"tags":["t{}"]}})", id, seq - 1), {}};
    case 6: {
      ai::EditRequest r;
      r.op = ai::EditOp::SetRating;
      r.ids = {id};
      r.rating = static_cast<std::uint8_t>((stars + 2) % 5 + 1);
      return {"", "", r};
    }
    default: {
      // Joining the folder gives its automatic tag.
      ai::EditRequest r;
      r.ids = {id};
      if (block % 2) {
        r.op = ai::EditOp::AddTags;
        r.tags = {fmt::format("ai{}", seq)};
      } else {
        r.op = ai::EditOp::AddToFolder;
        r.folder_id = folder;
      }
      return {"", "", r};
    }
  }
}

// The tags themselves changed in the mix: each block of kTagKinds edits
// gives a new tag to two items, renames it, merges it into a new one, renames
// that through a list of renames, rates one item and deletes the tag. After a
// kill inside a commit the tag an edit names may not be there: that edit is
// then "not found", as the user would see it.
constexpr int kTagKinds = 6;
EditCall tag_edit_of(std::int64_t seq, std::int64_t) {
  const std::int64_t block = seq / kTagKinds;
  const std::int64_t id = block % kItems + 1;
  const std::int64_t other = id % kItems + 1;
  switch (seq % kTagKinds) {
    case 0:
      return {"add_tags", fmt::format(R"({{"ids":[{},{}],"tags":["a{}"]}})", id, other, seq), {}};
    case 1:
      return {"rename_tag", fmt::format(R"({{"from":"a{}","to":"r{}"}})", seq - 1, seq), {}};
    case 2:
      return {"merge_tags", fmt::format(R"({{"sources":["r{}"],"target":"m{}"}})", seq - 1, seq), {}};
    case 3:
      return {"rename_tags_bulk", fmt::format(R"({{"renames":[["m{}","b{}"]]}})", seq - 1, seq), {}};
    case 4:
      return {"set_rating", fmt::format(R"({{"id":{},"rating":{}}})", id, block % 5 + 1), {}};
    default:
      return {"delete_tag", fmt::format(R"({{"name":"b{}"}})", seq - 2), {}};
  }
}

using EditOf = EditCall (*)(std::int64_t seq, std::int64_t folder);

// The edits of the kind args[0] ("edits" or "tags") from args[3] on into the
// library args[1] with the data folder args[2], as the program makes them,
// until the tripwire ends it inside ("inside") or after args[6] the commit of
// edit args[5]. args[4]: the virtual folder of the agent's edits.
MARLUN_CHILD_ROLE(edit_until_the_tripwire) {
  const EditOf edit = args.at(0) == "tags" ? tag_edit_of : edit_of;
  const fs::path library = args.at(1), data = args.at(2);
  const std::int64_t base = std::stoll(args.at(3)), folder = std::stoll(args.at(4));
  const KillPoint at{std::stoi(args.at(5)), args.at(6) != "inside"};
  auto db = open_library(library);
  if (!db) return 2;
  Tripwire wire{at};
  install_tripwire(**db, wire);
  app::Services services;
  services.xmp = std::make_shared<app::XmpService>();
  // Never destroyed: the process ends by the kill.
  auto* app = new TestApp(services);
  app->app.states().emplace<app::ItemWindows>();
  app->register_state(test_session(*db), data);
  app::SessionHandle session = app->state()->session();
  for (std::int64_t seq = base; seq < base + 1000; ++seq) {
    // Each edit starts with the sidecars of the ones before it written, so
    // that no earlier ask stands in for its own.
    if (!app->app.jobs().wait_idle(std::chrono::seconds(20))) return 6;
    const EditCall e = edit(seq, folder);
    if (!e.command.empty()) {
      const std::string reply = app->call(e.command, e.args);
      if (!reply.starts_with("ok ") && !reply.starts_with("err \"not found: tag ")) return 3;
      continue;
    }
    // What the bridge does once the user has confirmed.
    if (!ai::apply_ai_edit_request(session->db(), session->name(), e.agent)) return 4;
    app::start_xmp_write_back(app->app, session, e.agent.ids);
  }
  return 5;
}

struct KillTrials {
  const char* edits;  // the role's name for them
  int kinds;
  unsigned seed;
  int trials;
};

// Kills the child around the commit of a random edit, trial after trial,
// and checks what each kill left: every sidecar behind its item is asked
// for, the next opening writes it, and a read-back then changes nothing.
void run_kill_trials(const KillTrials& run) {
  TempDir tmp;
  const fs::path library = tmp / "lib.sqlite";
  const fs::path photos = tmp / "photos";
  std::int64_t folder = 0, source = 0;
  {
    auto db = open_library(library);
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      source = c.last_insert_rowid();
      for (std::int64_t id = 1; id <= kItems; ++id) {
        write_file(photos / photo_name(id), "raw");
        TRY(c.execute(
            "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(?,?,?,?,'nef',3,0,0)",
            id, source, photo_name(id), photo_name(id)));
      }
      TRY(c.execute("INSERT INTO vfolders(name,created_ms,auto_tags) VALUES('Từ AI',0,'[\"ai\"]')"));
      folder = c.last_insert_rowid();
      TRY(c.execute("INSERT INTO settings(key,value) VALUES('xmp_read','1'),('xmp_write','1')"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }

  std::mt19937 rng(run.seed);
  std::int64_t base = 0;
  int forgotten = 0, waiting_behind = 0;
  for (int trial = 0; trial < run.trials; ++trial) {
    const KillPoint at{std::uniform_int_distribution<int>(1, 2 * run.kinds)(rng), trial % 4 != 3};
    const std::string trial_name = fmt::format("trial {}: killed {} the commit of edit {} from {}", trial,
                                               at.after_commit ? "after" : "inside", at.edit, base);
    SCOPED_TRACE(trial_name);
    Child child =
        start_child_role("edit_until_the_tripwire",
                         {run.edits, library.string(), (tmp / "data").string(), std::to_string(base),
                          std::to_string(folder), std::to_string(at.edit), at.after_commit ? "after" : "inside"},
                         {.what = trial_name});
    auto ended = child.wait(std::chrono::minutes(2));
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(ended->killed_by(SIGKILL)) << "the child " << ended->text();
    base += at.edit + 1;

    auto db = open_library(library);
    ASSERT_TRUE(db) << db.error().display();
    auto looks = library_looks(**db);
    ASSERT_TRUE(looks) << looks.error().display();
    auto waiting = list_xmp_pending(**db);
    ASSERT_TRUE(waiting) << waiting.error().display();
    const std::set<std::int64_t> asked(waiting->begin(), waiting->end());
    for (std::int64_t id = 1; id <= kItems; ++id) {
      if (sidecar_look(sidecar_of(photos, id)) == looks->at(id)) continue;
      if (asked.contains(id)) {
        ++waiting_behind;
        continue;
      }
      ++forgotten;
      ADD_FAILURE() << "item " << id << ": its sidecar is behind the library and nothing asks for it";
    }

    // The next opening writes what is asked for.
    {
      app::Services services;
      services.xmp = std::make_shared<app::XmpService>();
      TestApp app(services);
      app.register_state(test_session(*db), tmp / "data");
      app::resume_xmp_write_back(app.app, app.state()->session());
      ASSERT_TRUE(app.app.jobs().wait_idle(std::chrono::seconds(20)));
    }
    for (std::int64_t id = 1; id <= kItems; ++id)
      EXPECT_EQ(sidecar_look(sidecar_of(photos, id)), looks->at(id)) << "item " << id;
    auto left = list_xmp_pending(**db);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
    // Reading the sidecars back takes nothing from them.
    auto synced = sync_folder_from_xmp(**db, *platform::linux_volume_provider(), source);
    ASSERT_TRUE(synced) << synced.error().display();
    EXPECT_EQ(synced->read, 0u);
    EXPECT_EQ(library_looks(**db).value_or(std::map<std::int64_t, Look>{}), *looks);
  }
  ::testing::Test::RecordProperty("sidecars_forgotten", forgotten);
  ::testing::Test::RecordProperty("sidecars_behind_and_asked_for", waiting_behind);
  // The kills fell where sidecars were still behind the library.
  EXPECT_GT(waiting_behind, 0);
}

TEST(XmpEditKill, AKillAroundAnEditsCommitLeavesItsSidecarAskedForAndTheNextOpeningWritesIt) {
  run_kill_trials({"edits", kEditKinds, 20270103, 24});
}

TEST(XmpEditKill, RenamedMergedAndDeletedTagsAreAskedForTooAndTheirSidecarsEndAsTheLibrary) {
  run_kill_trials({"tags", kTagKinds, 20270117, 32});
}

}  // namespace
}  // namespace marlun::testing
