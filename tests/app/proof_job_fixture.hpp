#pragma once
// What the publish job's tests share: a library whose photos are small real
// files, album rows as the store writes them, and a renderer that makes tiny
// variants named after their source.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/publish_job.hpp"
#include "core/base/error.hpp"
#include "core/database/name_keys.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::app {

inline json::Value parsed(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// A library with one source folder whose files are small real files, and
// albums and photos written as the store writes them.
struct JobLibrary : testing::TestLibrary {
  std::filesystem::path root = dir / "photos";
  std::int64_t folder_id = 0;

  JobLibrary() {
    std::filesystem::create_directories(root);
    folder_id = folder(root.string());
  }
  void add(std::int64_t id, const std::string& rel_path) {
    const auto path = root / rel_path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "content of " << rel_path;
    const std::string name = path.filename().string();
    auto r = db->write([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,quick_hash,name_key) "
          "VALUES(?,?,?,?,'jpg',10,1,1,?,?)",
          id, folder_id, rel_path, name, fmt::format("qh{}", id), item_name_key(name));
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  std::int64_t album(const std::string& settings_json, const std::string& title, std::int64_t created_ms) {
    auto r = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms) "
                    "VALUES('https://p',?,?,'draft',?)",
                    title, settings_json, created_ms));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  void photo(std::int64_t album_id, std::int64_t item_id, std::int64_t sort_order) {
    sql(
        fmt::format("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                    "VALUES({},{},'qh{}','p{}.jpg',{},'queued',1)",
                    album_id, item_id, item_id, item_id, sort_order));
  }
};

// The settings document of an album as the front end asks for it, with the album's members patched.
inline std::string album_settings_text(std::string_view album_patch = "") {
  json::Value a =
      parsed(R"({"title":"Cưới","selectionRule":{"kind":"none"},"package":{"extraPrice":0,"currency":"VND"},)"
             R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,)"
             R"("download":"off"},"theme":"gray","watermarked":false,"showFileNames":false})");
  if (!album_patch.empty()) {
    const json::Value patch = parsed(album_patch);
    for (const auto& m : patch.as_object()) proof::put_member(a, m.key, m.value);
  }
  auto r = read_album_create_request(json::Value::object({{"album", a}}));
  EXPECT_TRUE(r) << r.error().reason;
  return r ? json::to_text(build_album_settings_json(*r).document) : std::string();
}

inline RenderResult small_render(const std::string& source, std::span<const ProofVariantKind> kinds) {
  RenderedVariants out;
  out.thumbhash = "th";
  for (ProofVariantKind k : kinds) {
    const std::string kind(proof_variant_kind_name(k));
    for (std::string_view format : {"avif", "jpeg"}) {
      if (k == ProofVariantKind::dl1000 && format == "avif") continue;
      const std::string body = fmt::format("{}|{}|{}", source, kind, format);
      out.variants.push_back({{body.begin(), body.end()}, kind, std::string(format), 8, 6});
    }
  }
  return out;
}

}  // namespace marlun::app
