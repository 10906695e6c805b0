// The upload root folder: found by its remembered id or by name, replaced
// when it is gone or in the trash, remembered in the session; and the job
// folders made inside it.
#include <gtest/gtest.h>

#include <string>

#include "cloud/drive/folders.hpp"
#include "cloud/oauth/session.hpp"
#include "core/json/value.hpp"
#include "tests/cloud/drive_fixtures.hpp"

namespace {

using namespace marlun::cloud;
using marlun::cloud::test_support::DriveWorld;
using marlun::cloud::test_support::kDriveKey;
using marlun::testing::fakes::CannedReply;

// Plants a remembered root folder by cutting the final brace off the session's JSON and appending
// two more keys. The session must not hold these keys yet, and id and name go in unescaped, so
// neither may contain a quote or backslash. Call it before the client first loads its session,
// since a cached one would not show the change.
void remember(DriveWorld& w, const std::string& id, const std::string& name) {
  const std::string session = w.stored_session();
  std::lock_guard lock(w.store->mutex);
  w.store->entries[kDriveKey] = session.substr(0, session.size() - 1) + R"(,"root_folder_id":")" + id +
                                R"(","root_folder_name":")" + name + "\"}";
}

TEST(DriveFolders, TheSearchAsksForBothDefaultNamesAtTheTopOnly) {
  DriveWorld w;
  auto found = find_drive_folder(*w.client, w.cancel, w.clock);
  ASSERT_TRUE(found) << found.error().display();
  // Finding no folder is a success that holds nothing, so the outer result and the inner optional
  // are checked apart.
  EXPECT_FALSE(*found);
  auto search = w.requests_to("GET", "/drive/v3/files");
  ASSERT_EQ(search.size(), 1u);
  // Decoded, the query asks for folders named 'Marlun Quarn' or 'Marlun' that lie directly in
  // 'root' and are not trashed. One request covers both names, and the order by createdTime puts
  // the oldest first, which the choice among folders of the same name relies on.
  EXPECT_EQ(search[0].target,
            "/drive/v3/files?q=%28name%20%3D%20%27Marlun%20Quarn%27%20or%20name%20%3D%20%27Marlun%27%29%20and%20"
            "mimeType%20%3D%20%27application%2Fvnd.google-apps.folder%27%20and%20%27root%27%20in%20parents%20and%20"
            "trashed%20%3D%20false&spaces=drive&fields=files%28id%2Cname%29&orderBy=createdTime&pageSize=10");
  EXPECT_TRUE(search[0].header("Authorization")->starts_with("Bearer ya29."));
}

TEST(DriveFolders, TheOlderNameWinsAndOfOneNameTheOldest) {
  DriveWorld w;
  const std::string first = w.drive.add_folder("Marlun");
  // A second folder of the same name, made later, which must lose to the first.
  w.drive.add_folder("Marlun");
  {
    auto found = find_drive_folder(*w.client, w.cancel, w.clock);
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, (FoundDriveFolder{first, "Marlun"}));
  }
  // Made last and still chosen, so the preference between the two names comes before the age of
  // the folders.
  const std::string older = w.drive.add_folder("Marlun Quarn");
  auto found = find_drive_folder(*w.client, w.cancel, w.clock);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (FoundDriveFolder{older, "Marlun Quarn"}));
}

TEST(DriveFolders, OnlyWellFormedEntriesOfTheExactNameAreTaken) {
  // The entries before "c" each fail in their own way: a numeric id, a name in different case, a
  // bare string and an object without a name. "c" is at index 4, so the search leaves pos at 5 and
  // the next call goes on to "d". The call after that runs off the end and returns nothing.
  auto list = marlun::json::parse_value(
      R"([{"id":1,"name":"Marlun"},{"id":"a","name":"marlun"},"x",{"id":"b"},{"id":"c","name":"Marlun"},{"id":"d","name":"Marlun"}])");
  ASSERT_TRUE(list);
  std::size_t pos = 0;
  auto hit = next_drive_file_id_name(list->as_array(), pos, "Marlun");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->id, "c");
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(next_drive_file_id_name(list->as_array(), pos, "Marlun")->id, "d");
  EXPECT_FALSE(next_drive_file_id_name(list->as_array(), pos, "Marlun"));
}

TEST(DriveFolders, AGoneOrTrashedRememberedFolderIsReplacedAndRemembered) {
  {
    DriveWorld w;
    // The fake has no folder with this id, so the remembered one cannot be found and the search by
    // name has to supply a replacement.
    remember(w, "folder-gone", "Old");
    const std::string existing = w.drive.add_folder("Marlun");
    auto id = ensure_drive_root_folder(*w.client, w.cancel, w.clock);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(*id, existing);
    EXPECT_NE(w.stored_session().find(R"("root_folder_id":")" + existing + "\""), std::string::npos);
    EXPECT_NE(w.stored_session().find(R"("root_folder_name":"Marlun")"), std::string::npos);
  }
  {
    DriveWorld w;
    const std::string trashed = w.drive.add_folder("Renamed by me");
    // The folder still exists under its id, so finding it is not enough: its trashed state has to
    // be looked at as well. No other folder bears a default name, so a new one must be created.
    w.drive.trash(trashed);
    remember(w, trashed, "Renamed by me");
    auto id = ensure_drive_root_folder(*w.client, w.cancel, w.clock);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_NE(*id, trashed);
    const auto files = w.drive.files();
    // The new folder is the last in the fake's list. It is named "Marlun", not after the folder it
    // replaces.
    EXPECT_EQ(files.back().name, "Marlun");
    EXPECT_EQ(files.back().parent, "root");
    // No parents are sent for the root folder, and the fake then files it under "root".
    EXPECT_EQ(w.requests_to("POST", "/drive/v3/files")[0].body,
              R"({"mimeType":"application/vnd.google-apps.folder","name":"Marlun"})");
  }
}

TEST(DriveFolders, ARenamedRememberedFolderKeepsBeingUsedUnderItsNewName) {
  DriveWorld w;
  // Neither this name nor this parent would match the search by name, so the folder can be reached
  // just by its remembered id.
  const std::string id = w.drive.add_folder("Khách 2024", "somewhere");
  remember(w, id, "Marlun");
  auto name = select_drive_folder_by_name(*w.client, w.cancel, w.clock);
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_EQ(*name, "Khách 2024");
  EXPECT_NE(w.stored_session().find(R"("root_folder_name":"Khách 2024")"), std::string::npos);
  // The list address was not asked: a remembered folder that is still there makes the search
  // needless.
  EXPECT_TRUE(w.requests_to("GET", "/drive/v3/files").empty());
}

TEST(DriveFolders, SelectingWithNothingFoundForgetsOnceAndCreatesNothing) {
  DriveWorld w;
  remember(w, "folder-gone", "Old");
  auto name = select_drive_folder_by_name(*w.client, w.cancel, w.clock);
  ASSERT_TRUE(name) << name.error().display();
  // The default name is returned although no such folder exists yet.
  EXPECT_EQ(*name, "Marlun");
  // Both keys are written as null, so the id and the name are forgotten together.
  EXPECT_NE(w.stored_session().find(R"("root_folder_id":null,"root_folder_name":null)"), std::string::npos);
  EXPECT_TRUE(w.drive.files().empty());
  // Nothing changed, so nothing is written: the marker put into the store
  // behind the cached session survives.
  {
    std::lock_guard lock(w.store->mutex);
    // A trailing blank leaves the JSON valid but would be lost if the session were written out
    // again, so it reveals an unneeded write.
    w.store->entries[kDriveKey] += " ";
  }
  const std::string marked = w.stored_session();
  EXPECT_EQ(select_drive_folder_by_name(*w.client, w.cancel, w.clock).value_or("?"), "Marlun");
  EXPECT_EQ(w.stored_session(), marked);
}

TEST(DriveFolders, NotSignedInAndCancelEndBeforeAnyRequest) {
  DriveWorld w;
  {
    std::lock_guard lock(w.store->mutex);
    w.store->entries.clear();
  }
  auto none = find_drive_folder(*w.client, w.cancel, w.clock);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(CloudError::Kind::NotSignedIn));
  // Signing in again makes sure that the next failure comes from the cancel flag and not from the
  // absent session.
  w.sign_in();
  w.cancel = true;
  auto cancelled = ensure_drive_root_folder(*w.client, w.cancel, w.clock);
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(CloudError::Kind::Cancelled));
  EXPECT_TRUE(w.requests_to("GET", "/drive/v3/files").empty());
}

TEST(DriveFolders, CreateRepliesWithoutALinkOrAnIdAreReadAsTheyMust) {
  struct Case {
    std::string reply;
    // A link that begins with a slash is relative to the test server's base, whose port is known
    // once the world of that case exists; other links are compared as they stand.
    std::optional<std::string> link;  // none: the create fails
  };
  DriveWorld probe;
  const std::string web = probe.server.base();
  // An empty webViewLink is kept, while an absent or non-text one is replaced by an address built
  // from the id. The id has no such substitute: empty, absent or numeric, it makes the creation
  // fail.
  const Case cases[] = {
      {R"({"id":"f1","webViewLink":"https://drive/x"})", "https://drive/x"},
      {R"({"id":"f1","webViewLink":""})", ""},
      {R"({"id":"f1"})", "/drive/folders/f1"},
      {R"({"id":"f1","webViewLink":7})", "/drive/folders/f1"},
      {R"({"id":""})", std::nullopt},
      {R"({"webViewLink":"x"})", std::nullopt},
      {R"({"id":5})", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new world for each case, so the first recorded POST is the one this case made.
    DriveWorld w;
    w.server.queue("POST", "/drive/v3/files", {CannedReply{200, {}, c.reply}});
    auto made = create_drive_folder(*w.client, "Job", std::string("root-1"), w.cancel, w.clock);
    if (!c.link) {
      ASSERT_FALSE(made) << c.reply;
      EXPECT_EQ(made.error().display(), "dữ liệu không hợp lệ: Drive không trả id thư mục");
      continue;
    }
    ASSERT_TRUE(made) << c.reply << made.error().display();
    EXPECT_EQ(made->id, "f1");
    const std::string want = c.link->starts_with("/") ? w.server.base() + *c.link : *c.link;
    EXPECT_EQ(made->link, want) << c.reply;
    auto post = w.requests_to("POST", "/drive/v3/files");
    EXPECT_EQ(post[0].target, "/drive/v3/files?fields=id%2CwebViewLink");
    EXPECT_EQ(post[0].body, R"({"mimeType":"application/vnd.google-apps.folder","name":"Job","parents":["root-1"]})");
    EXPECT_EQ(post[0].header("Content-Type"), "application/json; charset=UTF-8");
  }
  // This is form encoding: a blank becomes a plus, the star stays, and the tilde is escaped. The
  // letter é becomes the escapes of its two UTF-8 bytes, C3 and A9.
  EXPECT_EQ(encode_drive_id("a b/c*d-e._~é"), "a+b%2Fc*d-e._%7E%C3%A9");
}

}  // namespace
