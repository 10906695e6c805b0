// Request bodies, byte for byte: members in key order, null where a body
// carries an absent value, left out where the body's rule says so.
#include <string>

#include <gtest/gtest.h>

#include "cloud/proof/album_settings.hpp"
#include "cloud/proof/bodies.hpp"
#include "core/json/writer.hpp"

using namespace marlun::proof;
using marlun::json::to_text;

namespace {

Permissions some_permissions() {
  // The initialiser is positional: rating, tags, regions, photoNotes, generalNote, download.
  // Regions differs from the flags on both sides of it, so swapping it with one of them would
  // change the expected text. The second tag has no color, to show that the body carries null for
  // it.
  return Permissions{true, {{"t1", "Đỏ", "red"}, {"t2", "Print", std::nullopt}}, false, true, true, "1000"};
}

}  // namespace

TEST(ProofBodies, AlbumSettings) {
  // The record holds min before max, while the body has them in key order, max first. Both are
  // written even when absent, as null.
  EXPECT_EQ(to_text(selection_rule_to_json({"none", std::nullopt, std::nullopt})),
            R"({"kind":"none","max":null,"min":null})");
  EXPECT_EQ(to_text(selection_rule_to_json({"min", 3, std::nullopt})), R"({"kind":"min","max":null,"min":3})");
  // Without a tier: exactly three members, includedCount null when there is none.
  EXPECT_EQ(to_text(package_to_json({std::nullopt, 50000, "VND", {}, std::nullopt})),
            R"({"currency":"VND","extraPrice":50000,"includedCount":null})");
  // With tiers the body gains tierId and tiers, five members in all. A negative extra price and a
  // price of 0 are written as they are, and the letters of the tier's name go out as plain UTF-8,
  // not as escapes.
  EXPECT_EQ(to_text(package_to_json({30, -1, "VND", {{"p1", "Cơ bản", 900000, 30}, {"p2", "L", 0, 60}}, "p1"})),
            R"({"currency":"VND","extraPrice":-1,"includedCount":30,"tierId":"p1","tiers":[)"
            R"({"id":"p1","includedCount":30,"name":"Cơ bản","price":900000},)"
            R"({"id":"p2","includedCount":60,"name":"L","price":0}]})");
  EXPECT_EQ(to_text(permissions_to_json(some_permissions())),
            R"({"download":"1000","generalNote":true,"photoNotes":true,"rating":true,"regions":false,"tags":[)"
            R"({"color":"red","id":"t1","name":"Đỏ"},{"color":null,"id":"t2","name":"Print"}]})");
  // An empty tag list is written as [], not left out. Unlike the record above, this one sets
  // photoNotes and generalNote differently, so a mix-up of those two would show.
  EXPECT_EQ(to_text(permissions_to_json({false, {}, false, false, true, "off"})),
            R"({"download":"off","generalNote":true,"photoNotes":false,"rating":false,"regions":false,"tags":[]})");
  // A catalogue with nothing set still writes both members: a price of 0 and an empty list.
  EXPECT_EQ(to_text(package_catalog_to_json({})), R"({"extraPrice":0,"tiers":[]})");
  // The quotes inside the name come out escaped; a name put into the text as it stands would end
  // the string early.
  EXPECT_EQ(to_text(package_catalog_to_json({{{"p1", "A \"b\"", 5, 1}}, 7})),
            R"({"extraPrice":7,"tiers":[{"id":"p1","includedCount":1,"name":"A \"b\"","price":5}]})");
}

TEST(ProofBodies, AlbumInputAndPatch) {
  // Permissions and show_file_names are left untouched, so the expected text below also fixes
  // their defaults: every flag false and an empty download.
  AlbumInput input;
  input.title = "Cưới";
  input.selection_rule = {"none", std::nullopt, std::nullopt};
  input.package = {std::nullopt, 1, "VND", {}, {}};
  input.theme = "dark";
  input.watermarked = true;
  // accessCode and expiresAt always, null here; eventDate and printLimit only when set.
  EXPECT_EQ(to_text(album_input_to_json(input)),
            R"({"accessCode":null,"expiresAt":null,"package":{"currency":"VND","extraPrice":1,"includedCount":null},)"
            R"("permissions":{"download":"","generalNote":false,"photoNotes":false,"rating":false,"regions":false,)"
            R"("tags":[]},"selectionRule":{"kind":"none","max":null,"min":null},"showFileNames":false,"theme":"dark",)"
            R"("title":"Cưới","watermarked":true})");
  input.access_code = "1234";
  input.expires_at = 1700000000000;
  input.event_date = "2024-05-01";
  // Zero is a value that was set, so printLimit is written. A test for a non-zero number in its
  // place would drop it.
  input.print_limit = 0;
  const std::string text = to_text(album_input_to_json(input));
  // Both searched fragments run into the next key, so they check where the member stands and not
  // only that it is there: eventDate falls between accessCode and expiresAt.
  EXPECT_NE(text.find(R"("accessCode":"1234","eventDate":"2024-05-01","expiresAt":1700000000000,"package":)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("printLimit":0,"selectionRule")"), std::string::npos) << text;

  AlbumPatch patch;
  // A patch member that was not set is left out altogether, so an untouched patch is an empty
  // object.
  EXPECT_EQ(to_text(album_patch_to_json(patch)), "{}");
  patch.print_limit = 40;
  EXPECT_EQ(to_text(album_patch_to_json(patch)), R"({"printLimit":40})");
  patch = {};
  // The member is an optional within an optional. The outer one says whether the member is
  // written, the inner one whether it is null: here the outer is set and the inner empty, which
  // gives "accessCode":null. Assigning std::nullopt instead would clear the outer one and leave
  // the member out.
  patch.access_code = std::optional<std::string>();
  EXPECT_EQ(to_text(album_patch_to_json(patch)), R"({"accessCode":null})");
  patch.access_code = std::optional<std::string>("9");
  patch.expires_at = std::optional<std::int64_t>();
  patch.cover_photo_id = std::optional<std::string>("ph");
  patch.event_date = std::optional<std::string>();
  EXPECT_EQ(to_text(album_patch_to_json(patch)),
            R"({"accessCode":"9","coverPhotoId":"ph","eventDate":null,"expiresAt":null})");
  // Starts over, since members set earlier would otherwise still be written.
  patch = {};
  patch.status = "published";
  patch.expires_at = std::optional<std::int64_t>(-2);
  patch.show_file_names = true;
  // False and the empty theme below count as set and are written; being left out depends on the
  // optional alone, not on the value in it.
  patch.watermarked = false;
  patch.theme = "";
  // A patched rule is written whole, with null for its missing min, and is not merged member by
  // member.
  patch.selection_rule = SelectionRule{"max", std::nullopt, 5};
  patch.title = "T";
  EXPECT_EQ(to_text(album_patch_to_json(patch)),
            R"({"expiresAt":-2,"selectionRule":{"kind":"max","max":5,"min":null},"showFileNames":true,)"
            R"("status":"published","theme":"","title":"T","watermarked":false})");

  BrandPatch brand;
  EXPECT_EQ(to_text(brand_patch_to_json(brand)), "{}");
  brand.hotline = std::optional<std::string>();
  brand.accent = std::optional<std::string>("#fff");
  EXPECT_EQ(to_text(brand_patch_to_json(brand)), R"({"accent":"#fff","hotline":null})");
}

TEST(ProofBodies, PhotosAndDelivery) {
  PhotoInput photo;
  photo.quarn_item_id = 42;
  photo.quick_hash = "0123456789abcdef";
  photo.file_name = "a.jpg";
  photo.sort_order = -1;
  photo.thumbhash = "th";
  // Width and byte count are the largest values of 32 and 64 unsigned bits. The byte count does
  // not fit an i64, so it must stay unsigned on its way into the text; as a signed number it would
  // come out as -1.
  photo.variants = {{"thumb", "jpeg", 4294967295u, 1, 18446744073709551615u, "s"}};
  // No scene and no group key: no members for them at all.
  EXPECT_EQ(to_text(photo_input_to_json(photo)),
            R"({"fileName":"a.jpg","quarnItemId":42,"quickHash":"0123456789abcdef","sortOrder":-1,"thumbhash":"th",)"
            R"("variants":[{"bytes":18446744073709551615,"format":"jpeg","height":1,"kind":"thumb","sha256":"s",)"
            R"("width":4294967295}]})");
  // An empty scene is still a scene: the member is written as "", whereas without a value it was
  // missing from the body above.
  photo.scene = "";
  photo.group_key = "g";
  photo.variants.clear();
  EXPECT_EQ(to_text(photo_input_to_json(photo)),
            R"({"fileName":"a.jpg","groupKey":"g","quarnItemId":42,"quickHash":"0123456789abcdef","scene":"",)"
            R"("sortOrder":-1,"thumbhash":"th","variants":[]})");

  // The word final is reserved only in certain places of a class declaration, so it can name a
  // variable. In this body an absent sourceQuarnItemId is written as null, unlike the scene and
  // group key of the photo body, which are left out.
  FinalPhotoInput final{7, "h", "b.jpg", 0, "t", {}, "sub/dir", std::nullopt, ""};
  EXPECT_EQ(to_text(final_photo_input_to_json(final)),
            R"({"fileName":"b.jpg","note":"","quarnItemId":7,"quickHash":"h","relDir":"sub/dir",)"
            R"("sortOrder":0,"sourceQuarnItemId":null,"thumbhash":"t","variants":[]})");
  final.source_quarn_item_id = 3;
  EXPECT_NE(to_text(final_photo_input_to_json(final)).find(R"("sourceQuarnItemId":3,)"), std::string::npos);

  EXPECT_EQ(to_text(delivery_input_to_json({"https://drive.google.com/drive/folders/x", "final", 3, 1024})),
            R"({"bytes":1024,"files":3,"scope":"final","url":"https://drive.google.com/drive/folders/x"})");
}

TEST(ProofBodies, PutMemberKeepsByteOrderAndReplaces) {
  marlun::json::Value o(marlun::json::Object{});
  // Seven calls give six members, because the second "a" replaces the first. Order goes by
  // unsigned bytes: "B" (0x42) comes before "a" (0x61), the shorter "a" before "ab", and the
  // letter that starts with 0xC3 last. Compared as signed chars, that byte would be negative and
  // sort before the letters.
  for (const char* key : {"b", "a", "B", "ab", "", "\xC3\xA1", "a"}) put_member(o, key, key);
  EXPECT_EQ(to_text(o), "{\"\":\"\",\"B\":\"B\",\"a\":\"a\",\"ab\":\"ab\",\"b\":\"b\",\"\xC3\xA1\":\"\xC3\xA1\"}");
  // Replacing a value keeps the member's place and may change its kind, here from a string to
  // null.
  put_member(o, "ab", nullptr);
  EXPECT_EQ(to_text(o), "{\"\":\"\",\"B\":\"B\",\"a\":\"a\",\"ab\":null,\"b\":\"b\",\"\xC3\xA1\":\"\xC3\xA1\"}");
}
