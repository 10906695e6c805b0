// .mqplugin archives written by each test through libzip: the entry and byte
// limits, a zip bomb, crafted names, links and encrypted entries, and the
// clutter of archives made on a Mac.

#include <gtest/gtest.h>
#include <zip.h>

#include <deque>
#include <filesystem>
#include <string>

#include "plugin/package.hpp"
#include "plugin/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;

struct Entry {
  Entry(std::string n, std::string d, zip_int32_t m = ZIP_CM_DEFLATE, std::optional<zip_uint32_t> mode = {},
        bool enc = false)
      : name(std::move(n)), data(std::move(d)), method(m), unix_mode(mode), encrypted(enc) {}
  std::string name;
  std::string data;  // ignored for folders (names ending in "/")
  zip_int32_t method;
  std::optional<zip_uint32_t> unix_mode;
  bool encrypted;
};

void write_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_int64_t i = 0;
    if (e.name.ends_with("/")) {
      i = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      i = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(za);
      ASSERT_EQ(zip_set_file_compression(za, i, e.method, 0), 0);
    }
    ASSERT_GE(i, 0) << e.name << ": " << zip_strerror(za);
    if (e.unix_mode) {
      ASSERT_EQ(zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16), 0);
    }
    if (e.encrypted) {
      ASSERT_EQ(zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret"), 0) << zip_strerror(za);
    }
  }
  ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

struct Unpack {
  testing::TempDir dir;
  fs::path dest = dir / "staging";
  plugin::PackageBudget budget;
  std::string run(const std::vector<Entry>& entries) {
    write_zip(dir / "p.mqplugin", entries);
    return run_file(dir / "p.mqplugin");
  }
  std::string run_file(const fs::path& file) {
    fs::create_directories(dest);
    auto r = plugin::unpack_plugin_zip(file, dest, budget);
    return r ? "unpacked" : plugin::format_plugin_call_error(r.error());
  }
};

TEST(PluginZip, AMacArchiveUnpacksItsOneFolderOnly) {
  Unpack u;
  ASSERT_EQ(u.run({{"demo/", ""},
                   {"demo/marlun-plugin.json", "{}"},
                   {"demo/pages/a.html", "<p>a</p>", ZIP_CM_STORE},
                   {"__MACOSX/", ""},
                   {"__MACOSX/demo/._a.html", "junk"}}),
            "unpacked");
  EXPECT_EQ(testing::names_in(u.dest), (std::vector<std::string>{"demo"}));
  EXPECT_EQ(testing::read_file(u.dest / "demo" / "pages" / "a.html"), "<p>a</p>");
  EXPECT_EQ(u.budget.files, 2u);
  auto found = plugin::find_staged_plugin_folder(u.dest);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, u.dest / "demo");
}

TEST(PluginZip, CraftedEntriesAreRefused) {
  const std::string link_target = "/etc/passwd";
  std::string deep33, deep32;
  for (int i = 0; i < 31; ++i) deep32 += "d/";
  deep33 = deep32 + "d/f";  // 33 components
  deep32 += "f";
  struct Case {
    Entry entry;
    std::string outcome;
  } cases[] = {
      {{"/abs", "x"}, "invalid: unsafe path \"/abs\""},
      {{"a/../../b", "x"}, "invalid: unsafe path \"a/../../b\""},
      {{"a\\b", "x"}, "invalid: unsafe path \"a\\\\b\""},
      {{"c:evil", "x"}, "invalid: unsafe path \"c:evil\""},
      {{"a//b", "x"}, "invalid: unsafe path \"a//b\""},
      {{"./a", "x"}, "invalid: unsafe path \"./a\""},
      {{"link", link_target, ZIP_CM_STORE, 0120777}, "invalid: symlink not allowed: link"},
      {{"secret.js", "x", ZIP_CM_DEFLATE, std::nullopt, true}, ""},  // "zip entry 0: …"
      {{deep32, "x"}, "unpacked"},
      {{deep33, "x"}, "invalid: folders nested too deep"},
      {{"__MACOSXfile", "x"}, "unpacked"},
  };
  for (const auto& c : cases) {
    Unpack u;
    const std::string got = u.run({c.entry});
    if (c.outcome.empty())
      EXPECT_TRUE(got.starts_with("invalid: zip entry 0: ")) << got;
    else
      EXPECT_EQ(got, c.outcome) << c.entry.name;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(u.dir.path(), ec)) EXPECT_FALSE(e.is_symlink()) << e.path();
  }
}

TEST(PluginZip, TheLimitsCountWhatIsWritten) {
  auto files = [](int n) {
    std::vector<Entry> out;
    for (int i = 0; i < n; ++i) out.push_back({"f" + std::to_string(i), "x"});
    return out;
  };
  std::vector<Entry> folders;
  for (int i = 0; i < 4001; ++i) folders.push_back({"d" + std::to_string(i) + "/", ""});
  std::vector<Entry> folders_and_files = files(2000);
  for (int i = 0; i < 1000; ++i) folders_and_files.push_back({"d" + std::to_string(i) + "/", ""});
  const std::size_t max = plugin::kMaxPackageBytes;
  struct Case {
    std::string name;
    std::vector<Entry> entries;
    std::string outcome;
  } cases[] = {
      {"2000 files and 1000 folders", folders_and_files, "unpacked"},
      {"2001 files", files(2001), "limit: package has more than 2000 files"},
      {"4001 folders", folders, "limit: package has more than 2000 files"},
      {"exactly 50 MiB", {{"a", std::string(max - 1, 'a')}, {"b", "b"}}, "unpacked"},
      {"one byte more", {{"a", std::string(max, 'a')}, {"b", "b"}}, "limit: package is larger than 50 MB"},
      {"a zip bomb", {{"zeros", std::string(max + 1, '\0')}}, "limit: package is larger than 50 MB"},
  };
  for (const auto& c : cases) {
    Unpack u;
    EXPECT_EQ(u.run(c.entries), c.outcome) << c.name;
    EXPECT_LE(u.budget.bytes, max + 65536) << c.name;
  }
}

TEST(PluginZip, TheFileItselfIsChecked) {
  Unpack u;
  testing::write_file(u.dir / "not.zip", "just text");
  EXPECT_TRUE(u.run_file(u.dir / "not.zip").starts_with("invalid: not a .mqplugin (zip) file: "));
  testing::write_file(u.dir / "big.zip", std::string(plugin::kMaxPackageBytes + 1, 'z'));
  EXPECT_EQ(u.run_file(u.dir / "big.zip"), "limit: package is larger than 50 MB");
  fs::create_symlink(u.dir / "not.zip", u.dir / "link.zip");
  EXPECT_TRUE(u.run_file(u.dir / "link.zip").starts_with("core: io: "));
}

TEST(PluginZip, AnArchiveIsStagedAndInstalledAndAFailureLeavesNoStagingFolder) {
  testing::TempDir dir;
  auto reg = plugin::PluginRegistry::load(dir / "data");
  ASSERT_TRUE(reg);
  const std::string manifest =
      R"({"manifestVersion": 1, "id": "zip.one", "name": "Z", "version": "1.0.0", "window": {"entry": "index.html"}})";
  write_zip(dir / "good.bin", {{"marlun-plugin.json", manifest}, {"index.html", "<p>z</p>"}});
  auto preview = (*reg)->stage(dir / "good.bin");  // any extension: the content decides
  ASSERT_TRUE(preview) << plugin::format_plugin_call_error(preview.error());
  auto info = (*reg)->commit(preview->staging_id, true);
  ASSERT_TRUE(info) << plugin::format_plugin_call_error(info.error());
  EXPECT_TRUE(info->granted && info->enabled);
  EXPECT_EQ(testing::read_file(dir / "data" / "plugins" / "zip.one" / "index.html"), "<p>z</p>");

  write_zip(dir / "bomb.mqplugin",
            {{"marlun-plugin.json", manifest}, {"zeros", std::string(plugin::kMaxPackageBytes, '\0')}});
  auto bomb = (*reg)->stage(dir / "bomb.mqplugin");
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error(), plugin::PluginCallError::limit("package is larger than 50 MB"));
  EXPECT_TRUE(testing::names_in(dir / "data" / "plugins" / ".staging").empty());
}

}  // namespace
}  // namespace marlun
