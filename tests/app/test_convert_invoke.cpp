// A conversion run through marlun-invoke: the reply counts the files, and the
// copies lie beside their sources as items of the library by the time the
// tool has ended.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  marlun::testing::PngSpec spec{.width = w, .height = h, .color_type = PNG_COLOR_TYPE_RGB_ALPHA};
  spec.samples.resize(std::size_t{w} * h * 4);
  const std::size_t stride = std::size_t{w} * 4;
  for (std::size_t i = 0; i < spec.samples.size(); ++i)
    spec.samples[i] = static_cast<std::uint8_t>((i % stride) * 5 + i / stride);
  const marlun::testing::Bytes png = marlun::testing::png_bytes(spec);
  write_file(path, std::string(png.begin(), png.end()));
}

TEST(ConvertInvoke, PngsBesideTheirSourcesBecomeWebpItems) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path data = tmp / "data";
  const fs::path photos = tmp / "photos";
  write_png(photos / "one.png", 30, 20);
  write_png(photos / "two.png", 10, 40);
  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      const std::int64_t folder = c.last_insert_rowid();
      for (const char* name : {"one.png", "two.png"}) {
        TRY(
            c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                      "VALUES(?,?,?,'png',?,0,0,?)",
                      folder, name, name, static_cast<std::int64_t>(fs::file_size(photos / name)), name));
      }
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  // What a conversion killed here left: its staging folder and a working file.
  const pid_t child = marlun::testing::ended_process_id();
  const std::string staging = ".marlun-convert-" + std::to_string(child) + "-1766000000000000000-0";
  const std::string working = ".one.webp.marlun-" + std::to_string(child) + "-0.tmp";
  write_file(photos / staging / "one.webp", "staged");
  write_file(photos / working, "cut");
  write_file(tmp / "in",
             R"({"cmd":"convert_start","args":{"ids":[1,2,1],"options":{"kind":"pngToWebp"},"dest":{"kind":"beside"}}})"
             "\n");
  ASSERT_EQ(marlun::testing::run_invoke(MARLUN_INVOKE, tmp / "home", data, tmp / "in", tmp / "out", {"--events"}), 0)
      << read_file(tmp / "out.stderr");
  const std::string out = read_file(tmp / "out");
  EXPECT_NE(out.find("{\"ok\":3}\n"), std::string::npos) << out;
  // The job's events go out after the last request line, when the tool no
  // longer prints them; it waits for the job before it ends all the same.
  for (const char* name : {"one.webp", "two.webp", "one (2).webp"}) EXPECT_TRUE(fs::exists(photos / name)) << name;
  EXPECT_FALSE(fs::exists(photos / staging));
  EXPECT_FALSE(fs::exists(photos / working));
  EXPECT_EQ(marlun::testing::names_in(photos),
            (std::vector<std::string>{"one (2).webp", "one.png", "one.webp", "two.png", "two.webp"}));

  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db) << db.error().display();
  auto webp_items = (*db)->read(
      [](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE ext='webp'"); });
  ASSERT_TRUE(webp_items);
  EXPECT_EQ(*webp_items, 3);
}

#endif

}  // namespace
}  // namespace marlun::app
