// The XMP read-back as the application runs it: the command on the user's
// request, after a folder's rescan and after one file's registration.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/scanning/scanning_services.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "app/runtime/services.hpp"
#include "core/database/folders.hpp"
#include "core/scan/register_file.hpp"
#include "core/scan/rescan.hpp"
#include "platform/os/volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;

// The rating and the subject go into the packet unescaped, so a subject given here must hold no
// markup characters. The label is fixed at Green; tests that read it back expect the library's
// lower-case "green".
std::string sidecar(int rating, std::string_view subject) {
  return fmt::format(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"{}\" xmp:Label=\"Green\">"
      "<dc:subject><rdf:Bag><rdf:li>{}</rdf:li></rdf:Bag></dc:subject>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>",
      rating, subject);
}

// A temporary library with one real source folder on disk. The library, the photo folder and the
// volume provider are declared before the constructor's body runs, because registering the folder
// needs all three.
struct Fixture {
  Threads threads;
  testing::TestLibrary lib;
  testing::TempDir photos;
  std::shared_ptr<const platform::VolumeProvider> volumes = platform::linux_volume_provider();
  std::int64_t folder = 0;

  // A constructor cannot use the ASSERT macros, which return from the function. A failed
  // registration is therefore only recorded, and folder stays 0.
  Fixture() {
    auto row = add_source_folder(*lib.db, *volumes, photos.path(), "dir");
    EXPECT_TRUE(row) << row.error().display();
    folder = row ? row->id : 0;
  }
  // Looks the item up by bare name across the whole library, so a test must not use one name in
  // two folders. The name is pasted into the SQL and must hold no apostrophe.
  std::int64_t rating_of(const std::string& name) {
    return lib.scalar<std::int64_t>(fmt::format("SELECT rating FROM items WHERE name='{}'", name));
  }
  // An item without tags gives no joined row, and coalesce turns that into an empty string. The
  // names are joined in no set order, so this suits items with at most one tag.
  std::string tags_of(const std::string& name) {
    return lib.text(
        fmt::format("SELECT coalesce(group_concat(t.name),'') FROM items i JOIN item_tags it ON "
                    "it.item_id=i.id JOIN tags t ON t.id=it.tag_id WHERE i.name='{}'",
                    name));
  }
};

// Covers both ways of naming a sidecar: a.xmp replaces the photo's extension, b.jpg.xmp is added
// to the full name. The second pair sits in a subfolder, so the sync has to reach below the
// folder's root.
TEST(XmpReadBack, RescanSyncsTheWholeFolderThroughTheService) {
  Fixture f;
  testing::write_file(f.photos / "a.CR2", "raw a");
  testing::write_file(f.photos / "a.xmp", sidecar(4, "Hội An"));
  testing::write_file(f.photos / "sub/b.jpg", "jpeg b");
  testing::write_file(f.photos / "sub/b.jpg.xmp", sidecar(2, "b"));
  const auto sync = app::xmp_folder_sync(std::make_shared<app::XmpService>(f.volumes));
  auto scanned = rescan_library_folder(f.threads, *f.lib.db, *f.volumes, f.folder, {}, sync);
  ASSERT_TRUE(scanned) << scanned.error().display();
  // Four files lie on disk, but the two sidecars do not become items.
  EXPECT_EQ(scanned->added, 2u);
  EXPECT_EQ(f.rating_of("a.CR2"), 4);
  EXPECT_EQ(f.tags_of("a.CR2"), "Hội An");
  EXPECT_EQ(f.rating_of("b.jpg"), 2);
  // DISTINCT folds equal labels into one word, so a second, different label would make the text
  // longer than "green".
  EXPECT_EQ(f.lib.text("SELECT group_concat(DISTINCT label) FROM items"), "green");
}

TEST(XmpReadBack, RegistrationReturnsTheRowWithTheSidecarsValues) {
  Fixture f;
  testing::write_file(f.photos / "new.NEF", "raw");
  // The sidecar's stem differs from the photo's in case, NEW against new, and must still be
  // matched.
  testing::write_file(f.photos / "NEW.xmp", sidecar(5, "picked"));
  testing::write_file(f.photos / "other.NEF", "raw");
  testing::write_file(f.photos / "other.xmp", sidecar(1, "not this one"));
  const auto sync = app::xmp_folder_sync(std::make_shared<app::XmpService>(f.volumes));
  auto row = register_file_path(*f.lib.db, f.photos / "new.NEF", sync);
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->rating, 5);
  EXPECT_EQ(row->label, "green");
  EXPECT_EQ(f.tags_of("new.NEF"), "picked");
  // Only the registered item was synced.
  auto other = register_file_path(*f.lib.db, f.photos / "other.NEF");
  ASSERT_TRUE(other);
  // This second registration is given no sync hook, so the 1 in other.xmp is not read and the new
  // row has rating 0.
  EXPECT_EQ(other->rating, 0);
}

TEST(XmpReadBack, RegistrationWithReadingOffKeepsTheLibrarysValues) {
  Fixture f;
  // The setting has to be in the library before the registration, because the hook runs as part of
  // it.
  f.lib.sql("INSERT INTO settings(key,value) VALUES('xmp_read','0')");
  testing::write_file(f.photos / "x.jpg", "jpeg");
  testing::write_file(f.photos / "x.xmp", sidecar(3, "t"));
  auto row = register_file_path(*f.lib.db, f.photos / "x.jpg",
                                app::xmp_folder_sync(std::make_shared<app::XmpService>(f.volumes)));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->rating, 0);
  // With reading off the item gets no stamp either. A stamp would record a sidecar as taken in
  // although its values were left out.
  EXPECT_EQ(f.lib.scalar<std::int64_t>("SELECT count(*) FROM items WHERE xmp_mtime_ms IS NOT NULL"), 0);
}

TEST(XmpReadBack, InstalledServiceIsTheOneTheScanningHooksUse) {
  app::Services services;
  services.volumes = platform::linux_volume_provider();
  app::install_xmp_service(services);
  ASSERT_NE(dynamic_cast<app::XmpService*>(services.xmp.get()), nullptr);
  app::install_scanning(services);
  Fixture f;
  testing::write_file(f.photos / "r.jpg", "jpeg");
  testing::write_file(f.photos / "r.xmp", sidecar(3, "via hook"));
  // The registrar is fetched from the services and called as the application would call it. The
  // sidecar's 3 can reach the row only if the hook behind it reads XMP.
  auto row = app::file_registrar(services)(*f.lib.db, f.photos / "r.jpg");
  ASSERT_TRUE(row) << row.error().display();
  EXPECT_EQ(row->rating, 3);
}

TEST(XmpReadBack, ARegistrationGivenByATestTakesThePlaceOfScanningsOwn) {
  app::Services services;
  services.volumes = platform::linux_volume_provider();
  app::install_xmp_service(services);
  std::vector<fs::path> asked;
  services.scanning.register_file_path = [&](LibraryDb& db, const fs::path& file) {
    asked.push_back(file);
    return register_file_path(db, file);
  };
  Fixture f;
  testing::write_file(f.photos / "r.jpg", "jpeg");
  testing::write_file(f.photos / "r.xmp", sidecar(3, "not read"));
  auto row = app::file_registrar(services)(*f.lib.db, f.photos / "r.jpg");
  ASSERT_TRUE(row) << row.error().display();
  // A rating of 3 here would mean that a registration with the XMP hook ran in place of the given
  // one.
  EXPECT_EQ(row->rating, 0);
  EXPECT_EQ(asked, (std::vector<fs::path>{f.photos / "r.jpg"}));
}

TEST(SyncXmpFolderCommand, RepliesWithTheCountsAndAnnouncesTheChange) {
  Fixture f;
  testing::write_file(f.photos / "a.jpg", "jpeg");
  testing::write_file(f.photos / "b.jpg", "jpeg");
  // The photos are registered before any sidecar exists, and without a hook, so the command below
  // is the first to meet both sidecars.
  ASSERT_TRUE(rescan_library_folder(f.threads, *f.lib.db, *f.volumes, f.folder, {}));
  testing::write_file(f.photos / "a.xmp", sidecar(4, "x"));
  testing::write_file(f.photos / "b.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF");

  app::Services services;
  services.volumes = f.volumes;
  testing::TestApp app(std::move(services));
  app.register_state(testing::test_session(f.lib.db));
  const std::string reply = app.call("sync_xmp_folder", fmt::format(R"({{"folderId":{}}})", f.folder));
  // One broken sidecar, b.xmp, is counted as an error and does not keep a.xmp from being read. The
  // comparison stops at elapsedMs because the time varies.
  ASSERT_TRUE(reply.starts_with("ok {\"read\":1,\"written\":0,\"conflicts\":0,\"errors\":1,\"elapsedMs\":")) << reply;
  EXPECT_EQ(f.rating_of("a.jpg"), 4);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "library-changed");
  EXPECT_EQ(events[0].payload, "null");

  // Nothing changed since: zeros, and the page is told all the same.
  EXPECT_TRUE(app.call("sync_xmp_folder", fmt::format(R"({{"folderId":{}}})", f.folder))
                  .starts_with("ok {\"read\":0,\"written\":0,\"conflicts\":0,\"errors\":0,"));
  // The sink still holds the first call's event, so two in total means one more. The unchanged
  // broken sidecar is not counted as an error again.
  EXPECT_EQ(app.events().size(), 2u);
}

// A rating changed both in the library and in the sidecar since the library
// read it: the library's stays, the reply counts and names it beside the
// counts the window shows, and every page hears of it.
TEST(SyncXmpFolderCommand, AValueChangedOnBothSidesIsCountedNamedAndTold) {
  Fixture f;
  testing::write_file(f.photos / "a.jpg", "jpeg");
  ASSERT_TRUE(rescan_library_folder(f.threads, *f.lib.db, *f.volumes, f.folder, {}));
  testing::write_file(f.photos / "a.xmp", sidecar(2, "x"));
  app::Services services;
  services.volumes = f.volumes;
  testing::TestApp app(std::move(services));
  app.register_state(testing::test_session(f.lib.db));
  const std::string sync = fmt::format(R"({{"folderId":{}}})", f.folder);
  // This first sync sets the common starting value, 2. Without it there would be nothing to
  // measure the two later changes against: 2 to 5 in the library, 2 to 1 in the sidecar.
  ASSERT_TRUE(app.call("sync_xmp_folder", sync).starts_with("ok {\"read\":1,")) << "the library reads the sidecar";
  ASSERT_EQ(f.rating_of("a.jpg"), 2);
  const std::int64_t id = f.lib.scalar<std::int64_t>("SELECT id FROM items WHERE name='a.jpg'");
  ASSERT_EQ(app.call("set_rating", fmt::format(R"({{"id":{},"rating":5}})", id)), "ok null");
  testing::write_file(f.photos / "a.xmp", sidecar(1, "x"));
  // Drops the events of the preparation, so that what is collected below comes from the
  // conflicting sync alone.
  app.sink->clear();

  const std::string reply = app.call("sync_xmp_folder", sync);
  ASSERT_TRUE(reply.starts_with("ok {\"read\":0,\"written\":0,\"conflicts\":1,\"errors\":0,\"elapsedMs\":")) << reply;
  // The item's id is a JSON number, while the kept and the other value are strings even for a
  // rating.
  const std::string named =
      fmt::format(R"([{{"itemId":{},"name":"a.jpg","field":"rating","kept":"5","other":"1"}}])", id);
  EXPECT_TRUE(reply.ends_with(fmt::format(R"("conflicted":{}}})", named))) << reply;
  EXPECT_EQ(f.rating_of("a.jpg"), 5);
  std::vector<std::string> told;
  for (const auto& e : app.events())
    if (e.name == "xmp-conflicts") told.push_back(e.payload);
  // The page gets the same list as the reply, with a total beside it. Other events are filtered
  // out above, so this does not depend on how many of them are sent.
  EXPECT_EQ(told, std::vector<std::string>{fmt::format(R"({{"conflicts":{},"total":1}})", named)});
}

TEST(SyncXmpFolderCommand, FailuresAreTheErrorTextsAndAnnounceNothing) {
  Fixture f;
  testing::TempDir elsewhere;
  const std::string gone = (elsewhere / "gone").string();
  fs::create_directories(gone);
  auto row = add_source_folder(*f.lib.db, *f.volumes, gone, "dir");
  ASSERT_TRUE(row);
  // The folder is registered while it exists and removed afterwards. Its row is therefore valid,
  // and only the directory on disk is missing.
  fs::remove(gone);

  app::Services services;
  services.volumes = f.volumes;
  testing::TestApp app(std::move(services));
  app.register_state(testing::test_session(f.lib.db));
  EXPECT_EQ(app.call("sync_xmp_folder", R"({"folderId":987654})"), "err \"not found: folder 987654\"");
  EXPECT_EQ(app.call("sync_xmp_folder", fmt::format(R"({{"folderId":{}}})", row->id)),
            "err " + json::to_text(json::Value("folder offline or unreadable: " + gone)));
  // An id given as text is refused even though it holds digits. Only the prefix is compared, so
  // the wording of this error is left open.
  EXPECT_TRUE(app.call("sync_xmp_folder", R"({"folderId":"7"})").starts_with("err "));
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace marlun
