// A sidecar that another program saves while the library still has to write
// it: a tag edit (rename, merge, delete, a list of renames) is acknowledged,
// the program ends before its write-back, another program changes one of the
// sidecars, and the library is opened again. Whatever runs first at the
// opening, the write-back or the folder's scan with its read-back, the other
// program's change ends in the library and in the sidecar, and so does the
// tag edit.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 3;

// A writer that writes nothing: the program ended before its write-back ran.
struct NoWriteBack : app::XmpServices {
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb&, std::span<const std::int64_t>) override {
    return XmpWriteCounts{};
  }
  bool iptc_pass_on() override { return false; }
  Status mark_iptc_pending(LibraryDb&, std::span<const std::int64_t>) override { return {}; }
};

struct TagEdit {
  const char* name;
  const char* command;
  const char* args;
  std::set<std::string> tags;  // every photo's tags after it
};
const TagEdit kEdits[] = {
    {"rename", "rename_tag", R"({"from":"t0","to":"t1"})", {"t1", "keep"}},
    {"merge", "merge_tags", R"({"sources":["t0"],"target":"m"})", {"m", "keep"}},
    {"delete", "delete_tag", R"({"name":"t0"})", {"keep"}},
    {"list of renames", "rename_tags_bulk", R"({"renames":[["t0","b"]]})", {"b", "keep"}},
};

enum class Opening { WriteBackOnly, WriteBackThenScan, ScanThenWriteBack, AsTheProgramOpens };
constexpr Opening kOpenings[] = {Opening::WriteBackOnly, Opening::WriteBackThenScan, Opening::ScanThenWriteBack,
                                 Opening::AsTheProgramOpens};
const char* opening_name(Opening o) {
  switch (o) {
    case Opening::WriteBackOnly:
      return "opened without a scan";
    case Opening::WriteBackThenScan:
      return "write-back, then the scan";
    case Opening::ScanThenWriteBack:
      return "the scan, then the write-back";
    case Opening::AsTheProgramOpens:
      return "opened with its scan, as the program opens";
  }
  return "";
}

// What the other program does to the first photo's sidecar, and what the
// library's photo looks like after it.
struct OtherChange {
  const char* name;
  std::string exiftool;  // its arguments, or empty for a text the test writes
  Look (*after)(Look);
};
const OtherChange kChanges[] = {
    {"exiftool gives 4 stars", "-XMP-xmp:Rating=4",
     [](Look l) {
       l.rating = 4;
       return l;
     }},
    {"exiftool gives a green label", "-XMP-xmp:Label=Green",
     [](Look l) {
       l.label = "green";
       return l;
     }},
    // Its keyword list meets the library's tag edit that still waits to be
    // written: the edit stays, the stars and the keyword it added come in.
    {"a program saves 5 stars and the old keywords with one more", "",
     [](Look l) {
       l.rating = 5;
       l.tags.insert("extra");
       return l;
     }},
};

fs::path photo(const fs::path& photos, int i) { return photos / fmt::format("R_{}.NEF", i); }
fs::path sidecar(const fs::path& photos, int i) { return photos / fmt::format("R_{}.xmp", i); }

app::Services services_with(std::shared_ptr<app::XmpServices> xmp, bool scans) {
  app::Services s;
  s.volumes = platform::linux_volume_provider();
  s.xmp = std::move(xmp);
  app::install_xmp_service(s);
  if (scans) app::install_scanning(s);
  return s;
}

struct Library {
  TempDir tmp;
  fs::path photos = tmp / "photos";
  std::shared_ptr<LibraryDb> db;
  std::int64_t folder = 0;

  std::unique_ptr<TestApp> open(app::Services services) {
    auto app = std::make_unique<TestApp>(std::move(services));
    app->app.states().emplace<app::ItemWindows>();
    app->register_state(test_session(db), tmp / "data");
    return app;
  }
};

std::string all_ids(LibraryDb& db) {
  auto ids = db.read([](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto st = TRY(c.prepare("SELECT id FROM items ORDER BY id"));
    return st.collect([](db::Row r) { return r.i64(0); });
  });
  std::string out;
  for (std::int64_t id : ids.value_or(std::vector<std::int64_t>{}))
    out += (out.empty() ? "" : ",") + std::to_string(id);
  return "[" + out + "]";
}

// The opening's jobs have ended, all but the folder's watcher, which stays.
bool work_done(TestApp& app) {
  for (int i = 0; i < 4000; ++i) {
    const auto names = app.app.jobs().running();
    if (std::ranges::all_of(names, [](const std::string& n) { return n.starts_with("watch-"); })) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void run_case(const TagEdit& edit, Opening opening, const OtherChange& change) {
  Library lib;
  fs::create_directories(lib.photos);
  for (int i = 0; i < kPhotos; ++i) write_file(photo(lib.photos, i), fmt::format("raw {}", i));
  auto opened = open_library(lib.tmp / "lib.sqlite");
  ASSERT_TRUE(opened) << opened.error().display();
  lib.db = *opened;
  auto added = add_source_folder(*lib.db, *platform::linux_volume_provider(), lib.photos, "dir");
  ASSERT_TRUE(added) << added.error().display();
  lib.folder = added->id;

  // Photos with written sidecars: 2 stars, the tags t0 and keep.
  {
    auto app = lib.open(services_with(nullptr, true));
    ASSERT_EQ(app->call("set_xmp_settings", R"({"settings":{"read":true,"write":true}})"), "ok null");
    ASSERT_EQ(app->call("rescan_folder", fmt::format(R"({{"folderId":{}}})", lib.folder)), "ok null");
    ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(20)));
    const std::string ids = all_ids(*lib.db);
    ASSERT_EQ(app->call("set_rating_many", fmt::format(R"({{"ids":{},"rating":2}})", ids)),
              fmt::format("ok {}", kPhotos));
    ASSERT_EQ(app->call("add_tags", fmt::format(R"({{"ids":{},"tags":["t0","keep"]}})", ids)),
              fmt::format("ok {}", kPhotos));
    ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(20)));
  }
  ASSERT_EQ(sidecar_look(sidecar(lib.photos, 0)), (Look{2, std::nullopt, {"t0", "keep"}}));

  // The tag edit is acknowledged; its sidecars are not written.
  {
    auto app = lib.open(services_with(std::make_shared<NoWriteBack>(), false));
    ASSERT_TRUE(app->call(edit.command, edit.args).starts_with("ok ")) << edit.command;
    ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(20)));
  }
  auto waiting = list_xmp_pending(*lib.db);
  ASSERT_TRUE(waiting) << waiting.error().display();
  ASSERT_EQ(waiting->size(), std::size_t{kPhotos});

  // Another program saves the first sidecar.
  const fs::path changed = sidecar(lib.photos, 0);
  if (!change.exiftool.empty()) {
    ASSERT_TRUE(run_tool(fmt::format("exiftool -q -overwrite_original {} '{}'", change.exiftool, changed.string())));
  } else {
    write_file(
        changed,
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"5\"><dc:subject><rdf:Bag>"
        "<rdf:li>t0</rdf:li><rdf:li>keep</rdf:li><rdf:li>extra</rdf:li></rdf:Bag></dc:subject>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>");
  }
  // Saved a while after the library's own write, as a person would.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(lib.db->now_ms() / 1000 + 5), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), later, 0), 0);

  // The library is opened again.
  {
    const bool scans = opening != Opening::WriteBackOnly;
    auto app = lib.open(services_with(nullptr, scans));
    const app::SessionHandle session = app->state()->session();
    auto scan = [&] {
      ASSERT_EQ(app->call("rescan_folder", fmt::format(R"({{"folderId":{}}})", lib.folder)), "ok null");
      ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(20)));
    };
    auto write_back = [&] {
      app::resume_xmp_write_back(app->app, session);
      ASSERT_TRUE(app->app.jobs().wait_idle(std::chrono::seconds(20)));
    };
    switch (opening) {
      case Opening::WriteBackOnly:
        write_back();
        break;
      case Opening::WriteBackThenScan:
        write_back();
        scan();
        break;
      case Opening::ScanThenWriteBack:
        scan();
        write_back();
        break;
      case Opening::AsTheProgramOpens:
        app::finish_library_open(app->app, session);
        ASSERT_TRUE(work_done(*app)) << "the opening's scan and write-back end";
        break;
    }
    if (opening == Opening::WriteBackOnly) {
      bool told = false;
      for (const auto& e : app->events()) told = told || e.name == "library-changed";
      EXPECT_TRUE(told) << "the pages hear that the library took the other program's change";
    }
  }

  auto looks = library_looks(*lib.db);
  ASSERT_TRUE(looks) << looks.error().display();
  const Look edited{2, std::nullopt, edit.tags};
  std::vector<Look> wanted;
  for (int i = 0; i < kPhotos; ++i) wanted.push_back(i == 0 ? change.after(edited) : edited);
  int i = 0;
  for (const auto& [id, look] : *looks) {
    EXPECT_EQ(look, wanted[i]) << "photo " << i << " in the library";
    EXPECT_EQ(sidecar_look(sidecar(lib.photos, i)), wanted[i]) << "photo " << i << "'s sidecar";
    ++i;
  }
  auto left = list_xmp_pending(*lib.db);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  // Nothing is left between the two: a read-back now changes nothing.
  auto synced = sync_folder_from_xmp(*lib.db, *platform::linux_volume_provider(), lib.folder);
  ASSERT_TRUE(synced) << synced.error().display();
  EXPECT_EQ(synced->read, 0u);
  EXPECT_EQ(synced->conflicts, 0u);
}

TEST(XmpChangedElsewhere, AnotherProgramsSaveWhileATagEditWaitsEndsInTheLibraryAndTheSidecarInEveryOrder) {
  const bool exiftool = marlun::testing::have_tool("exiftool");
  for (const TagEdit& edit : kEdits)
    for (Opening opening : kOpenings)
      for (const OtherChange& change : kChanges) {
        if (!change.exiftool.empty() && !exiftool) continue;
        SCOPED_TRACE(fmt::format("{}; {}; {}", edit.name, opening_name(opening), change.name));
        run_case(edit, opening, change);
        if (::testing::Test::HasFatalFailure()) return;
      }
  if (!exiftool) GTEST_SKIP() << "exiftool is not installed: only the test's own saves were tried";
}

}  // namespace
}  // namespace marlun::testing
