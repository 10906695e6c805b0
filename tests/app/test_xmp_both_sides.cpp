// Another program's sidecar saves against the library's own edits, in every
// order, with XMP writing on and off, through the real reader and writer:
// nothing either side changed is lost, a value both changed is told once, and
// the time the other program's save leaves on the file makes no difference.
//
// Each cell: photos P0 and P1, whose sidecars (2 stars, keywords "trip" and
// "family") the library has read. The library rates P0 5, titles it "Mine"
// and renames the tag "trip" to "Trip 2027" (both photos carry it). Another
// program, exiftool, changes one value of P0's sidecar: its rating to 1, its
// label to Blue, a keyword "extra" added, or its title to "Theirs". It saves
// before the library's edit, during it (inside the sidecar write of its
// rename with writing on; before its rename with writing off) or after it
// (once the library was opened again); the library's first run ends as a
// program ends, or is killed (just after the rename of P0's sidecar with
// writing on, after its last edit with writing off); the save leaves the
// file with the time it gets, an hour older, or as it was (-P).
// The library is then opened as the program opens it, and opened once more
// for a "Sync XMP".
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/libraries/library_commands.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "core/database/folders.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/exiftool.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

enum class Field { Rating, Label, Keywords, Title };
enum class Order { Before, During, After };
enum class Clock { Current, Older, Equal };

struct Cell {
  bool writing = false;
  Order order = Order::Before;
  Field field = Field::Rating;
  bool kill = false;
  Clock clock = Clock::Current;
};

const char* field_name(Field f) {
  constexpr const char* names[] = {"rating", "label", "keywords", "title"};
  return names[static_cast<int>(f)];
}
const char* order_name(Order o) {
  constexpr const char* names[] = {"before", "during", "after"};
  return names[static_cast<int>(o)];
}
const char* clock_name(Clock c) {
  constexpr const char* names[] = {"current", "older", "equal"};
  return names[static_cast<int>(c)];
}
std::string cell_name(const Cell& c) {
  return fmt::format("writing {}, the other program {} the edit, {}, {}, file time {}", c.writing ? "on" : "off",
                     order_name(c.order), field_name(c.field), c.kill ? "killed" : "no kill", clock_name(c.clock));
}
// What the child reads of its cell: five numbers.
std::string cell_text(const Cell& c) {
  return fmt::format("{} {} {} {} {}", c.writing ? 1 : 0, static_cast<int>(c.order), static_cast<int>(c.field),
                     c.kill ? 1 : 0, static_cast<int>(c.clock));
}
Cell parse_cell(const std::string& text) {
  int w = 0, o = 0, f = 0, k = 0, t = 0;
  std::sscanf(text.c_str(), "%d %d %d %d %d", &w, &o, &f, &k, &t);
  return Cell{w != 0, static_cast<Order>(o), static_cast<Field>(f), k != 0, static_cast<Clock>(t)};
}

struct Paths {
  fs::path root, library, photos, data, told;  // told: the first run's conflict events, one a line
  std::int64_t p0 = 1;                         // P0's item id
  fs::path photo(int i) const { return photos / fmt::format("P{}.NEF", i); }
  fs::path sidecar(int i) const { return photos / fmt::format("P{}.xmp", i); }
};
Paths paths_in(const fs::path& root, std::int64_t p0 = 1) {
  return Paths{root, root / "lib.sqlite", root / "photos", root / "data", root / "told.txt", p0};
}

std::string initial_sidecar() {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"2\"><dc:subject><rdf:Bag>"
         "<rdf:li>trip</rdf:li><rdf:li>family</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF>"
         "</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
}

std::int64_t mtime_ns_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
void set_mtime_ns(const fs::path& p, std::int64_t ns) {
  const struct timespec t[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), ns % 1'000'000'000}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// The other program's save of P0's sidecar. False when exiftool failed.
[[nodiscard]] bool other_program_saves(const Cell& c, const Paths& p) {
  const fs::path sidecar = p.sidecar(0);
  const std::int64_t before = mtime_ns_of(sidecar);
  std::vector<std::string> args = {"-q", "-overwrite_original"};
  if (c.clock == Clock::Equal) args.push_back("-P");
  switch (c.field) {
    case Field::Rating:
      args.push_back("-XMP-xmp:Rating=1");
      break;
    case Field::Label:
      args.push_back("-XMP-xmp:Label=Blue");
      break;
    case Field::Keywords:
      args.push_back("-XMP-dc:Subject+=extra");
      break;
    case Field::Title:
      args.push_back("-XMP-dc:Title=Theirs");
      break;
  }
  args.push_back(sidecar.string());
  if (!run_exiftool(args)) return false;
  if (c.clock == Clock::Older) set_mtime_ns(sidecar, before - 3600LL * 1'000'000'000);
  // -P keeps whole seconds only: the time is put back to the nanosecond, as
  // a file system that counts seconds leaves it for a save within one.
  if (c.clock == Clock::Equal) set_mtime_ns(sidecar, before);
  return mtime_ns_of(sidecar) == (c.clock == Clock::Equal ? before : mtime_ns_of(sidecar));
}

app::Services services_with(std::shared_ptr<app::XmpServices> xmp) {
  app::Services s;
  s.volumes = platform::linux_volume_provider();
  s.xmp = std::move(xmp);
  app::install_xmp_service(s);
  app::install_scanning(s);
  return s;
}

std::unique_ptr<TestApp> open_app(const Paths& p, std::shared_ptr<LibraryDb> db,
                                  std::shared_ptr<app::XmpServices> xmp = nullptr) {
  auto app = std::make_unique<TestApp>(services_with(std::move(xmp)));
  app->app.states().emplace<app::ItemWindows>();
  app->register_state(test_session(std::move(db)), p.data);
  return app;
}

// The opening's jobs have ended, all but the folder's watcher, which stays.
bool sync_settled(TestApp& app) {
  for (int i = 0; i < 4000; ++i) {
    const auto names = app.app.jobs().running();
    if (std::ranges::all_of(names, [](const std::string& n) { return n.starts_with("watch-"); })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> conflicts_told(const TestApp& app) {
  std::vector<std::string> out;
  for (const auto& e : app.events())
    if (e.name == "xmp-conflicts") out.push_back(e.payload);
  return out;
}

// The real writer, with the other program's save or the kill at P0's second
// sidecar write (the rename's; the rating's is the first).
struct FirstRunWriter : app::XmpService {
  FirstRunWriter(const Cell& cell, const Paths& paths)
      : XmpService(platform::linux_volume_provider()), cell(cell), paths(paths) {}
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override {
    SidecarFileSeams seams;
    seams.before_rename = [&](const fs::path& target) {
      if (target != paths.sidecar(0) || ++p0_writes != 2) return;
      if (cell.order == Order::During && !cell.kill && !other_program_saves(cell, paths)) ADD_FAILURE() << "exiftool";
    };
    seams.after_rename = [&](const fs::path& target) {
      if (target != paths.sidecar(0) || p0_writes != 2 || !cell.kill) return;
      if (cell.order == Order::During && !other_program_saves(cell, paths)) ::_exit(7);
      ::kill(::getpid(), SIGKILL);
    };
    return marlun::write_item_xmp_sidecars(db, ids, seams);
  }
  Cell cell;
  Paths paths;
  int p0_writes = 0;
};

// The library's edit, as its first run makes it; in a child of its own when
// the cell kills it, which then never returns. Conflicts it tells are kept in
// paths.told as it goes.
void first_run(const Cell& c, const Paths& p, std::shared_ptr<LibraryDb> db) {
  auto writer = std::make_shared<FirstRunWriter>(c, p);
  auto app = open_app(p, db, writer);
  auto save = [&] {
    if (other_program_saves(c, p)) return;
    if (c.kill) ::_exit(7);
    ADD_FAILURE() << "exiftool failed";
  };
  auto step = [&](std::string_view command, std::string args) {
    const std::string reply = app->call(command, args);
    if (!reply.starts_with("ok ")) {
      ADD_FAILURE() << command << ": " << reply;
      if (c.kill) ::_exit(3);
    }
    if (!app->app.jobs().wait_idle(std::chrono::seconds(30))) {
      ADD_FAILURE() << "the write-back did not end";
      if (c.kill) ::_exit(6);
    }
    std::ofstream told(p.told, std::ios::app);
    for (const std::string& payload : conflicts_told(*app)) told << payload << "\n";
    app->sink->clear();
  };
  if (c.order == Order::Before) save();
  step("set_rating", fmt::format(R"({{"id":{},"rating":5}})", p.p0));
  step("set_title", fmt::format(R"({{"id":{},"title":"Mine"}})", p.p0));
  if (!c.writing && c.order == Order::During) save();
  step("rename_tag", R"({"from":"trip","to":"Trip 2027"})");
  if (c.kill) {
    // With writing on the kill came at the rename; with writing off it comes now.
    if (c.writing) ::_exit(5);
    ::kill(::getpid(), SIGKILL);
  }
}

// The running test again, as a fresh program that runs the cell's first run
// alone and that the kill ends.
Child start_first_run_child(const Cell& c, const Paths& p) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  SpawnSpec spec;
  spec.argv = {fs::read_symlink("/proc/self/exe").string(),
               fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name())};
  spec.drop_env = {"MARLUN_XMP_CELL*"};
  spec.set_env = {"MARLUN_XMP_CELL=" + cell_text(c), "MARLUN_XMP_CELL_ROOT=" + p.root.string(),
                  fmt::format("MARLUN_XMP_CELL_P0={}", p.p0)};
  spec.out = Stream::null();
  spec.what = "the first run of cell " + cell_text(c);
  return spawn(spec);
}

std::optional<std::string> sidecar_title(const fs::path& sidecar) {
  auto out = run_exiftool({"-s3", "-XMP-dc:Title", sidecar.string()});
  if (!out) return std::nullopt;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return out;
}

std::int64_t id_of(LibraryDb& db, const std::string& name) {
  return db
      .read([&](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT id FROM items WHERE name=?", name); })
      .value_or(-1);
}

void run_cell(const Cell& c) {
  TempDir tmp;
  Paths p = paths_in(tmp.path());
  fs::create_directories(p.photos);
  for (int i = 0; i < 2; ++i) {
    write_file(p.photo(i), fmt::format("raw {}", i));
    write_file(p.sidecar(i), initial_sidecar());
    set_mtime_ns(p.sidecar(i), mtime_ns_of(p.sidecar(i)) - 86'400LL * 1'000'000'000);
  }
  auto opened = open_library(p.library);
  ASSERT_TRUE(opened) << opened.error().display();
  std::shared_ptr<LibraryDb> db = *opened;
  auto added = add_source_folder(*db, *platform::linux_volume_provider(), p.photos, "dir");
  ASSERT_TRUE(added) << added.error().display();
  const std::int64_t folder = added->id;

  // The library reads the photos and their sidecars.
  {
    auto app = open_app(p, db);
    ASSERT_EQ(app->call("set_xmp_settings", fmt::format(R"({{"settings":{{"read":true,"write":{}}}}})", c.writing)),
              "ok null");
    ASSERT_EQ(app->call("rescan_folder", fmt::format(R"({{"folderId":{}}})", folder)), "ok null");
    ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(30)));
  }
  const Look initial{2, std::nullopt, {"trip", "family"}};
  p.p0 = id_of(*db, "P0.NEF");
  const std::int64_t p1_id = id_of(*db, "P1.NEF");
  {
    auto looks = library_looks(*db);
    ASSERT_TRUE(looks) << looks.error().display();
    ASSERT_EQ(looks->size(), 2u);
    ASSERT_EQ(looks->at(p.p0), initial);
    ASSERT_EQ(looks->at(p1_id), initial);
  }

  std::vector<std::string> told;  // every "xmp-conflicts" payload, all runs
  if (c.kill) {
    Child child = start_first_run_child(c, p);
    ASSERT_TRUE(child.started()) << child.error();
    const auto ended = child.wait(std::chrono::seconds(60));
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(ended->killed_by(SIGKILL)) << child.what() << " " << ended->text();
  } else {
    // Failures of this cell alone: earlier cells' are the table's.
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int parts = result->total_part_count();
    first_run(c, p, db);
    for (int i = parts; i < result->total_part_count(); ++i)
      if (result->GetTestPartResult(i).failed()) return;
  }
  if (fs::exists(p.told)) {
    std::ifstream in(p.told);
    for (std::string line; std::getline(in, line);) told.push_back(line);
  }

  // Opened again, as the program opens a library: its scan with the
  // read-back, and the write-back of what it still asks for.
  {
    auto app = open_app(p, db);
    app::finish_library_open(app->app, app->state()->session());
    ASSERT_TRUE(sync_settled(*app)) << "the opening's scan and write-back end";
    std::ranges::copy(conflicts_told(*app), std::back_inserter(told));
  }
  const std::size_t told_before_sync = told.size();
  if (c.order == Order::After) {
    ASSERT_TRUE(other_program_saves(c, p)) << "exiftool failed";
  }

  // Opened once more: the user's "Sync XMP", then the opening's work.
  std::string sync_reply;
  {
    auto app = open_app(p, db);
    sync_reply = app->call("sync_xmp_folder", fmt::format(R"({{"folderId":{}}})", folder));
    ASSERT_TRUE(sync_reply.starts_with("ok ")) << sync_reply;
    app::finish_library_open(app->app, app->state()->session());
    ASSERT_TRUE(sync_settled(*app)) << "the opening's scan and write-back end";
    std::ranges::copy(conflicts_told(*app), std::back_inserter(told));
  }

  // What each side changed is there.
  Look p0{5, std::nullopt, {"Trip 2027", "family"}};
  const Look p1{2, std::nullopt, {"Trip 2027", "family"}};
  // The other program changed the rating where the sidecar already held the
  // library's 5 only when the library had written it there.
  const bool rating_over_ours = c.writing && c.order != Order::Before;
  const bool conflict = c.field == Field::Rating && !rating_over_ours;
  Look theirs = initial;  // P0's sidecar with writing off: the initial one and the other program's change
  switch (c.field) {
    case Field::Rating:
      if (rating_over_ours) p0.rating = 1;
      theirs.rating = 1;
      break;
    case Field::Label:
      p0.label = "blue";
      theirs.label = "blue";
      break;
    case Field::Keywords:
      p0.tags.insert("extra");
      theirs.tags.insert("extra");
      break;
    case Field::Title:
      break;
  }
  auto looks = library_looks(*db);
  ASSERT_TRUE(looks) << looks.error().display();
  EXPECT_EQ(looks->at(p.p0), p0) << "P0 in the library";
  EXPECT_EQ(looks->at(p1_id), p1) << "P1 in the library";
  EXPECT_EQ(db->read([&](db::Connection& conn) {
                return conn.query_scalar<std::string>("SELECT coalesce(title,'') FROM items WHERE id=?", p.p0);
              }).value_or("?"),
            "Mine")
      << "the library's title";
  if (c.writing) {
    EXPECT_EQ(sidecar_look(p.sidecar(0)), p0) << "P0's sidecar";
    EXPECT_EQ(sidecar_look(p.sidecar(1)), p1) << "P1's sidecar";
  } else {
    EXPECT_EQ(sidecar_look(p.sidecar(0)), theirs) << "P0's sidecar, which the library never writes";
    EXPECT_EQ(sidecar_look(p.sidecar(1)), initial) << "P1's sidecar";
  }
  if (c.field == Field::Title) {
    EXPECT_EQ(sidecar_title(p.sidecar(0)), "Theirs") << "the other program's title";
  }

  // A value both sides changed is told once, naming the photo and the value
  // kept; the sync that met it counts it.
  std::size_t listed = 0;
  for (const std::string& payload : told)
    for (std::size_t at = payload.find("\"field\":"); at != std::string::npos; at = payload.find("\"field\":", at + 1))
      ++listed;
  EXPECT_EQ(listed, conflict ? 1u : 0u) << fmt::format("told: {}", fmt::join(told, " | "));
  if (conflict && listed == 1) {
    const std::string& payload = told.size() > told_before_sync ? told.back() : told.front();
    EXPECT_NE(payload.find(R"("name":"P0.NEF","field":"rating","kept":"5","other":"1")"), std::string::npos) << payload;
  }
  const bool met_by_sync = conflict && told_before_sync == 0;
  EXPECT_NE(sync_reply.find(fmt::format(R"("conflicts":{},)", met_by_sync ? 1 : 0)), std::string::npos) << sync_reply;

  // Nothing is left between the two.
  auto left = list_xmp_pending(*db);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty()) << "sidecars still asked for";
  auto synced = sync_folder_from_xmp(*db, *platform::linux_volume_provider(), folder);
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(synced->read, 0u);
  EXPECT_EQ(synced->conflicts, 0u);
}

// In the child a killed cell starts: its first run, ended by the kill.
[[noreturn]] void run_first_run_child(const char* cell, const char* root) {
  const Cell c = parse_cell(cell);
  const char* p0 = std::getenv("MARLUN_XMP_CELL_P0");
  const Paths p = paths_in(root, p0 ? std::atoll(p0) : 1);
  auto db = open_library(p.library);
  if (!db) ::_exit(2);
  first_run(c, p, *db);
  ::_exit(5);
}

void run_table(bool writing) {
  if (const char* cell = std::getenv("MARLUN_XMP_CELL"))
    if (const char* root = std::getenv("MARLUN_XMP_CELL_ROOT")) run_first_run_child(cell, root);
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed: the other program of the table";
  int cells = 0, passed = 0;
  std::vector<std::string> failed;
  for (Order order : {Order::Before, Order::During, Order::After})
    for (Field field : {Field::Rating, Field::Label, Field::Keywords, Field::Title})
      for (bool kill : {false, true})
        for (Clock clock : {Clock::Current, Clock::Older, Clock::Equal}) {
          const Cell c{writing, order, field, kill, clock};
          // MARLUN_XMP_TABLE_CELLS: only the cells whose names hold it, to look at one.
          if (const char* only = std::getenv("MARLUN_XMP_TABLE_CELLS");
              only != nullptr && cell_name(c).find(only) == std::string::npos)
            continue;
          const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
          const int failures_before = result->total_part_count();
          {
            SCOPED_TRACE(cell_name(c));
            run_cell(c);
          }
          ++cells;
          bool ok = true;
          for (int i = failures_before; i < result->total_part_count(); ++i)
            ok = ok && !result->GetTestPartResult(i).failed();
          if (ok)
            ++passed;
          else
            failed.push_back(cell_name(c));
        }
  ::testing::Test::RecordProperty("cells", cells);
  ::testing::Test::RecordProperty("passed", passed);
  std::printf("[ table    ] writing %s: %d cells, %d passed\n", writing ? "on" : "off", cells, passed);
  for (const std::string& f : failed) std::printf("[ failed   ] %s\n", f.c_str());
}

TEST(XmpBothSidesWritingOff, EveryOrderOfTheTwoSidesKeepsWhatEachChanged) { run_table(false); }

TEST(XmpBothSidesWritingOn, EveryOrderOfTheTwoSidesKeepsWhatEachChanged) { run_table(true); }

}  // namespace
}  // namespace marlun::testing
