// A writer killed at random moments never corrupts the library nor loses an
// edit it reported as committed, and never leaves a sidecar that undoes one.
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;

namespace {

constexpr int kItems = 64;

struct State {
  std::int64_t rating = 0;
  std::optional<std::string> label;
  friend bool operator==(const State&, const State&) = default;
};

// Edit number seq: rounds over all items alternate between ratings and
// labels, and every edit changes the value it touches.
struct Edit {
  std::int64_t item;
  bool is_rating;
  int rating;
  const char* label;
};
Edit edit_of(std::int64_t seq) {
  std::int64_t round = seq / kItems;
  Edit e{seq % kItems + 1, (round % 2) == 0, 0, nullptr};
  if (e.is_rating)
    e.rating = static_cast<int>((round / 2) % 5) + 1;
  else
    e.label = (round / 2) % 2 ? "green" : "red";
  return e;
}

void apply(std::vector<State>& s, std::int64_t seq) {
  auto e = edit_of(seq);
  auto& st = s[static_cast<std::size_t>(e.item)];
  if (e.is_rating)
    st.rating = e.rating;
  else
    st.label = e.label;
}

// A writer child, and the end of the pipe on which it acknowledges each
// edit it has committed (its number, 8 bytes).
struct Writer {
  marlun::testing::Child child;
  marlun::testing::Fd acks;
};

// Starts the child role `role` over the library at `path` with its edits
// numbered from `base`, acknowledging each on descriptor 3.
Writer start_writer(const char* role, const std::filesystem::path& path, std::int64_t base, int round) {
  Writer w;
  auto pipe = marlun::testing::Pipe::make();
  if (!pipe) return w;
  w.child = marlun::testing::start_child_role(
      role, {path.string(), std::to_string(base)},
      {.pass_fds = {pipe->write.get()}, .what = "round " + std::to_string(round) + "'s writer"});
  w.acks = std::move(pipe->read);
  return w;
}

// Where a killed writer stopped: the last edit it acknowledged (base - 1
// for none) and how it ended.
struct Killed {
  std::int64_t last;
  marlun::testing::Ended ended;
};

// Reads up to `wanted` acknowledged edits, kills the writer, then takes the
// acknowledgements it wrote before the kill. None, with the test failed,
// when the writer never started or stayed silent for a minute.
std::optional<Killed> kill_after_acks(Writer& w, int wanted, std::int64_t base) {
  using marlun::testing::SpawnClock;
  if (!w.child.started()) {
    ADD_FAILURE() << w.child.error();
    return std::nullopt;
  }
  std::int64_t last = base - 1;
  std::int64_t seq;
  bool quiet = false;
  for (int got = 0; got < wanted; ++got) {
    const auto r =
        marlun::testing::read_by(w.acks.get(), &seq, sizeof seq, SpawnClock::now() + std::chrono::minutes(1));
    quiet = r.late;
    if (r.got != sizeof seq) break;
    last = seq;
  }
  auto ended = w.child.kill();
  if (!ended) {
    ADD_FAILURE() << ended.error();
    return std::nullopt;
  }
  if (quiet) {
    ADD_FAILURE() << w.child.what() << ": no acknowledgement for a minute";
    return std::nullopt;
  }
  // Its end of the pipe closed with it.
  while (marlun::testing::read_by(w.acks.get(), &seq, sizeof seq, SpawnClock::now() + std::chrono::minutes(1)).got ==
         sizeof seq)
    last = seq;
  w.acks.reset();
  return Killed{last, *ended};
}

// Ratings and labels from edit args[1] on, into the library args[0], each
// acknowledged on descriptor 3, until killed.
MARLUN_CHILD_ROLE(write_edits_until_killed) {
  auto lib = open_library(args.at(0));
  if (!lib) return 2;
  for (std::int64_t seq = std::stoll(args.at(1));; ++seq) {
    auto e = edit_of(seq);
    Status r = e.is_rating ? set_item_rating(**lib, e.item, static_cast<std::uint8_t>(e.rating))
                           : set_item_label(**lib, e.item, std::string_view(e.label));
    if (!r) return 3;
    if (write(3, &seq, sizeof seq) != sizeof seq) return 4;
  }
}

}  // namespace

TEST(CrashSafety, KilledWriterLosesNoCommittedEdit) {
  marlun::testing::TempDir dir;
  const auto path = dir / "lib.db";
  {
    auto lib = *open_library(path);
    auto made = lib->write([](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)"));
      for (int i = 1; i <= kItems; ++i) {
        auto name = "IMG_" + std::to_string(i) + ".JPG";
        TRY(
            c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                      "VALUES(?,1,?,?,'jpg',1000,0,0)",
                      i, name, name));
      }
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }

  std::mt19937 rng(20261216);
  std::int64_t next_seq = 0;  // edits run on from where the last child stopped
  std::vector<State> state(kItems + 1);
  for (int round = 0; round < 20; ++round) {
    const std::int64_t base = next_seq;
    Writer writer = start_writer("write_edits_until_killed", path, base, round);
    auto killed = kill_after_acks(writer, std::uniform_int_distribution<int>(1, 400)(rng), base);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(killed->ended.killed_by(SIGKILL)) << "the child " << killed->ended.text();
    std::int64_t last = killed->last;

    for (std::int64_t s = base; s <= last; ++s) apply(state, s);
    auto lib = open_library(path);
    ASSERT_TRUE(lib) << lib.error().display();
    auto check = (*lib)->read([](db::Connection& c) -> Result<std::pair<std::string, std::vector<State>>> {
      auto ok = TRY(c.query_scalar<std::string>("PRAGMA integrity_check"));
      auto st = TRY(c.prepare("SELECT rating, label FROM items ORDER BY id"));
      auto rows = TRY(st.collect([](db::Row r) -> Result<State> { return State{TRY(r.i64(0)), TRY(r.opt_text(1))}; }));
      return std::pair{ok, rows};
    });
    ASSERT_TRUE(check) << check.error().display();
    EXPECT_EQ(check->first, "ok");
    // One more edit may have committed without being reported.
    auto after = state;
    apply(after, last + 1);
    bool extra = false;
    for (std::int64_t id = 1; id <= kItems; ++id) {
      const auto& got = check->second[static_cast<std::size_t>(id - 1)];
      const auto& want = state[static_cast<std::size_t>(id)];
      if (got == want) continue;
      if (id == edit_of(last + 1).item && got == after[static_cast<std::size_t>(id)]) {
        extra = true;
        continue;
      }
      ADD_FAILURE() << "round " << round << " item " << id << " lost a committed edit (last reported " << last << ")";
    }
    if (extra) {
      state = after;
      ++last;
    }
    auto events =
        (*lib)->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT count(*) FROM events"); });
    EXPECT_EQ(*events, last + 1) << "every committed edit has exactly one event record";
    next_seq = last + 1;
  }
}

namespace {

constexpr int kCatalogItems = 32;

using marlun::testing::status_of;

// What the library holds after the catalogue edits up to some number.
struct CatalogState {
  std::map<std::string, std::int64_t> tag_items;  // every tag with its item count
  std::map<std::string, std::int64_t> events;     // records by kind
  std::int64_t members = 0;                       // items in the one virtual folder
  friend bool operator==(const CatalogState&, const CatalogState&) = default;
};

// Edit seq over all items: a new tag; merging that tag into a new one; the
// folder gaining or losing every item.
enum class CatalogEdit { Tag, Merge, Folder };
CatalogEdit catalog_edit_of(std::int64_t seq) { return static_cast<CatalogEdit>(seq % 3); }
std::string tag_of(std::int64_t seq) { return "t" + std::to_string(seq); }
std::string merged_of(std::int64_t seq) { return "m" + std::to_string(seq); }
bool folder_adds(std::int64_t seq) { return (seq / 3) % 2 == 0; }

Status run_catalog_edit(LibraryDb& db, std::int64_t seq, std::span<const std::int64_t> items) {
  switch (catalog_edit_of(seq)) {
    case CatalogEdit::Tag: {
      const std::vector<std::string> names = {tag_of(seq)};
      return status_of(add_tags_to_items(db, items, names));
    }
    case CatalogEdit::Merge: {
      const std::vector<std::string> sources = {tag_of(seq - 1)};
      return status_of(merge_tags_into_target(db, sources, merged_of(seq)));
    }
    case CatalogEdit::Folder:
      return status_of(set_vfolder_membership(db, 1, items, folder_adds(seq)));
  }
  return {};
}

void apply_catalog_edit(CatalogState& s, std::int64_t seq) {
  switch (catalog_edit_of(seq)) {
    case CatalogEdit::Tag:
      s.tag_items[tag_of(seq)] = kCatalogItems;
      s.events["tags_added"] += kCatalogItems;
      break;
    case CatalogEdit::Merge:
      s.tag_items.erase(tag_of(seq - 1));
      s.tag_items[merged_of(seq)] = kCatalogItems;
      s.events["tag_renamed"] += kCatalogItems;
      break;
    case CatalogEdit::Folder:
      s.members = folder_adds(seq) ? kCatalogItems : 0;
      s.events[folder_adds(seq) ? "vfolder_added" : "vfolder_removed"] += kCatalogItems;
      break;
  }
}

// Catalogue edits from args[1] on, over every item of the library args[0],
// each acknowledged on descriptor 3, until killed.
MARLUN_CHILD_ROLE(write_catalog_edits_until_killed) {
  auto lib = open_library(args.at(0));
  if (!lib) return 2;
  std::vector<std::int64_t> items;
  for (int i = 1; i <= kCatalogItems; ++i) items.push_back(i);
  for (std::int64_t seq = std::stoll(args.at(1));; ++seq) {
    if (!run_catalog_edit(**lib, seq, items)) return 3;
    if (write(3, &seq, sizeof seq) != sizeof seq) return 4;
  }
}

Result<CatalogState> read_catalog_state(db::Connection& c) {
  CatalogState s;
  auto tags =
      TRY(c.prepare("SELECT t.name, COUNT(it.item_id) FROM tags t LEFT JOIN item_tags it ON it.tag_id=t.id "
                    "GROUP BY t.id"));
  for (auto& [name, n] : TRY(tags.collect([](db::Row r) -> Result<std::pair<std::string, std::int64_t>> {
         return std::pair{TRY(r.text(0)), TRY(r.i64(1))};
       })))
    s.tag_items[name] = n;
  auto events = TRY(c.prepare("SELECT kind, COUNT(*) FROM events GROUP BY kind"));
  for (auto& [kind, n] : TRY(events.collect([](db::Row r) -> Result<std::pair<std::string, std::int64_t>> {
         return std::pair{TRY(r.text(0)), TRY(r.i64(1))};
       })))
    s.events[kind] = n;
  s.members = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_items WHERE vfolder_id=1"));
  return s;
}

}  // namespace

TEST(CrashSafety, KilledCatalogWriterLeavesNoHalfAppliedBatch) {
  marlun::testing::TempDir dir;
  const auto path = dir / "lib.db";
  std::vector<std::int64_t> items;
  {
    auto lib = *open_library(path);
    auto made = lib->write([&](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)"));
      for (int i = 1; i <= kCatalogItems; ++i) {
        auto name = "IMG_" + std::to_string(i) + ".JPG";
        TRY(
            c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                      "VALUES(?,1,?,?,'jpg',1000,0,0)",
                      i, name, name));
        items.push_back(i);
      }
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(insert_vfolder(*lib, std::nullopt, "Album"));
  }

  std::mt19937 rng(20261217);
  std::int64_t next_seq = 0;
  CatalogState state;
  for (int round = 0; round < 12; ++round) {
    const std::int64_t base = next_seq;
    Writer writer = start_writer("write_catalog_edits_until_killed", path, base, round);
    auto killed = kill_after_acks(writer, std::uniform_int_distribution<int>(1, 60)(rng), base);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(killed->ended.killed_by(SIGKILL)) << "the child " << killed->ended.text();
    std::int64_t last = killed->last;

    for (std::int64_t s = base; s <= last; ++s) apply_catalog_edit(state, s);
    auto lib = open_library(path);
    ASSERT_TRUE(lib) << lib.error().display();
    auto found = (*lib)->read([](db::Connection& c) -> Result<std::pair<std::string, CatalogState>> {
      return std::pair{TRY(c.query_scalar<std::string>("PRAGMA integrity_check")), TRY(read_catalog_state(c))};
    });
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->first, "ok");
    // Every reported edit is there whole; the one after it is there whole or not at all.
    CatalogState after = state;
    apply_catalog_edit(after, last + 1);
    if (found->second == after) {
      state = after;
      ++last;
    } else {
      EXPECT_TRUE(found->second == state)
          << "round " << round << ": the library is not the state after edit " << last << " nor after " << last + 1;
    }
    next_seq = last + 1;
  }
}

namespace {

constexpr int kSidecarItems = 60;

struct SidecarState {
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::set<std::string> tags;
  bool edited = false;
  friend bool operator==(const SidecarState& a, const SidecarState& b) {
    return a.rating == b.rating && a.label == b.label && a.tags == b.tags;
  }
};

// Edit seq: rounds over all items change the rating, then the label, then
// add a tag; every edit changes what it touches.
void apply_sidecar_edit(std::vector<SidecarState>& s, std::int64_t seq) {
  const std::int64_t round = seq / kSidecarItems;
  SidecarState& st = s[static_cast<std::size_t>(seq % kSidecarItems + 1)];
  st.edited = true;
  switch (round % 3) {
    case 0:
      st.rating = round / 3 % 5 + 1;
      break;
    case 1:
      st.label = round / 3 % 2 ? "green" : "red";
      break;
    default:
      st.tags.insert("t" + std::to_string(round));
  }
}

Status run_sidecar_edit(LibraryDb& db, std::int64_t seq) {
  const std::int64_t round = seq / kSidecarItems;
  const std::int64_t item = seq % kSidecarItems + 1;
  const std::int64_t ids[] = {item};
  switch (round % 3) {
    case 0:
      return set_item_rating(db, item, static_cast<std::uint8_t>(round / 3 % 5 + 1));
    case 1:
      return set_item_label(db, item, std::string_view(round / 3 % 2 ? "green" : "red"));
    default: {
      const std::vector<std::string> names = {"t" + std::to_string(round)};
      return status_of(add_tags_to_items(db, ids, names));
    }
  }
}

// Edits as the program makes them, from args[1] on into the library
// args[0], each acknowledged on descriptor 3: each stored, asked for in the
// library and queued for a writer thread that writes sidecars behind them,
// as "xmp-write" does.
MARLUN_CHILD_ROLE(write_sidecar_edits_until_killed) {
  const std::int64_t base = std::stoll(args.at(1));
  auto lib = open_library(args.at(0));
  if (!lib) return 2;
  LibraryDb& db = **lib;
  std::mutex mutex;
  std::condition_variable more;
  std::deque<std::int64_t> queue;
  // The child ends by _exit, so the writer is never joined.
  Threads threads;
  if (!threads.launch("test-xmp-write", [&] {
        for (;;) {
          std::vector<std::int64_t> chunk;
          {
            std::unique_lock lock(mutex);
            more.wait(lock, [&] { return !queue.empty(); });
            while (!queue.empty() && chunk.size() < 50) {
              chunk.push_back(queue.front());
              queue.pop_front();
            }
          }
          if (!write_item_xmp_sidecars(db, chunk)) _exit(5);
        }
      }))
    return 7;
  for (std::int64_t seq = base;; ++seq) {
    if (!run_sidecar_edit(db, seq)) return 3;
    const std::int64_t ids[] = {seq % kSidecarItems + 1};
    if (!mark_xmp_pending(db, ids)) return 6;
    {
      std::lock_guard lock(mutex);
      queue.push_back(ids[0]);
    }
    more.notify_one();
    if (write(3, &seq, sizeof seq) != sizeof seq) return 4;
  }
}

Result<std::vector<SidecarState>> library_sidecar_states(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<SidecarState>> {
    std::vector<SidecarState> out(kSidecarItems + 1);
    auto st = TRY(c.prepare("SELECT id, rating, label FROM items"));
    for (auto& [id, rating, label] :
         TRY(st.collect([](db::Row r) -> Result<std::tuple<std::int64_t, std::int64_t, std::optional<std::string>>> {
           return std::tuple{TRY(r.i64(0)), TRY(r.i64(1)), TRY(r.opt_text(2))};
         }))) {
      out[static_cast<std::size_t>(id)].rating = rating;
      out[static_cast<std::size_t>(id)].label = label;
    }
    auto tags = TRY(c.prepare("SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id"));
    for (auto& [id, name] : TRY(tags.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::string>> {
           return std::pair{TRY(r.i64(0)), TRY(r.text(1))};
         })))
      out[static_cast<std::size_t>(id)].tags.insert(name);
    return out;
  });
}

// What the item's sidecar says, in the library's terms.
std::optional<SidecarState> sidecar_state_of(const std::filesystem::path& sidecar) {
  auto text = read_sidecar_text(sidecar);
  if (!text) return std::nullopt;
  auto record = read_xmp_record(*text);
  if (!record) return std::nullopt;
  SidecarState s;
  s.rating = record->rating.value_or(0);
  if (record->label)
    if (auto code = label_from_xmp(*record->label)) s.label = std::string(*code);
  for (const std::string& t : collect_sidecar_tags(*record).value_or(std::vector<std::string>{})) s.tags.insert(t);
  return s;
}

}  // namespace

// A process that writes sidecars behind its edits is killed at random moments
// with XMP reading and writing on. At the next start the read-back runs over
// the folder: no sidecar the library wrote may undo an acknowledged edit, and
// the sidecars it did not get to are written then.
TEST(CrashSafety, KilledSidecarWriterNeitherUndoesAnEditNorLosesASidecar) {
  marlun::testing::TempDir dir;
  const auto path = dir / "lib.db";
  const auto photos = dir / "photos";
  std::int64_t folder = 0;
  {
    auto lib = *open_library(path);
    auto made = lib->write([&](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      folder = c.last_insert_rowid();
      for (int i = 1; i <= kSidecarItems; ++i) {
        const std::string name = "DSC_" + std::to_string(i) + ".NEF";
        marlun::testing::write_file(photos / name, "raw");
        TRY(c.execute(
            "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(?,?,?,?,'nef',3,0,0)",
            i, folder, name, name));
      }
      TRY(c.execute("INSERT INTO settings(key,value) VALUES('xmp_read','1'),('xmp_write','1')"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  const auto volumes = platform::linux_volume_provider();

  std::mt19937 rng(20261228);
  std::int64_t next_seq = 0;
  std::vector<SidecarState> state(kSidecarItems + 1);
  int undone = 0, behind_before = 0, kills_with_pending = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::int64_t base = next_seq;
    Writer writer = start_writer("write_sidecar_edits_until_killed", path, base, round);
    auto killed = kill_after_acks(writer, std::uniform_int_distribution<int>(20, 300)(rng), base);
    ASSERT_TRUE(killed);
    ASSERT_TRUE(killed->ended.killed_by(SIGKILL)) << "the child " << killed->ended.text();
    std::int64_t last = killed->last;

    for (std::int64_t s = base; s <= last; ++s) apply_sidecar_edit(state, s);
    auto lib = open_library(path);
    ASSERT_TRUE(lib) << lib.error().display();
    LibraryDb& db = **lib;
    // One more edit may have been stored without being acknowledged.
    auto now = library_sidecar_states(db);
    ASSERT_TRUE(now) << now.error().display();
    std::optional<std::int64_t> unacknowledged;
    {
      auto after = state;
      apply_sidecar_edit(after, last + 1);
      const std::int64_t item = (last + 1) % kSidecarItems + 1;
      if ((*now)[static_cast<std::size_t>(item)] == after[static_cast<std::size_t>(item)] &&
          !((*now)[static_cast<std::size_t>(item)] == state[static_cast<std::size_t>(item)])) {
        state = after;
        ++last;
        unacknowledged = item;
      }
    }
    for (int id = 1; id <= kSidecarItems; ++id)
      ASSERT_TRUE((*now)[static_cast<std::size_t>(id)] == state[static_cast<std::size_t>(id)])
          << "item " << id << " lost an edit in the kill itself";
    for (int id = 1; id <= kSidecarItems; ++id) {
      auto on_disk = sidecar_state_of(photos / ("DSC_" + std::to_string(id) + ".xmp"));
      if (state[static_cast<std::size_t>(id)].edited && !(on_disk && *on_disk == state[static_cast<std::size_t>(id)]))
        ++behind_before;
    }
    const auto waiting = list_xmp_pending(db);
    ASSERT_TRUE(waiting);
    if (!waiting->empty()) ++kills_with_pending;

    // The next start: the folder's read-back, then the sidecars still asked for.
    auto synced = sync_folder_from_xmp(db, *volumes, folder);
    ASSERT_TRUE(synced) << synced.error().display();
    now = library_sidecar_states(db);
    ASSERT_TRUE(now);
    for (int id = 1; id <= kSidecarItems; ++id)
      if (!((*now)[static_cast<std::size_t>(id)] == state[static_cast<std::size_t>(id)])) {
        ++undone;
        ADD_FAILURE() << "item " << id << ": the read-back undid an acknowledged edit";
      }
    EXPECT_EQ(*db.read([](db::Connection& c) {
      return c.query_scalar<std::int64_t>("SELECT count(*) FROM events WHERE actor='xmp'");
    }),
              0);
    auto left = list_xmp_pending(db);
    ASSERT_TRUE(left);
    auto written = write_item_xmp_sidecars(db, *left);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(written->failed, 0u);
    EXPECT_TRUE(list_xmp_pending(db)->empty());
    for (int id = 1; id <= kSidecarItems; ++id) {
      const auto& want = state[static_cast<std::size_t>(id)];
      if (!want.edited || unacknowledged == id) continue;
      auto on_disk = sidecar_state_of(photos / ("DSC_" + std::to_string(id) + ".xmp"));
      EXPECT_TRUE(on_disk && *on_disk == want) << "item " << id << ": its sidecar stays behind the library";
    }
    for (const auto& e : std::filesystem::directory_iterator(photos))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    next_seq = last + 1;
  }
  RecordProperty("sidecars_behind_at_the_kills", behind_before);
  RecordProperty("kills_with_sidecars_waiting", kills_with_pending);
  EXPECT_EQ(undone, 0);
}
