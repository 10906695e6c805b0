// marlun-genlib: writes a realistic library file of N items, deterministic
// from a seed, through the library code itself.
//
//   marlun-genlib --items 1000000 --seed 1 [--root DIR [--files]] PATH
//
// The source folders are recorded under /srv/photos, which need not exist;
// --root puts them under DIR instead, and --files also makes every item's
// file there: a link to one small sample per kind (a JPEG, or a TIFF-based
// raw holding a JPEG preview, landscape or portrait), so thumbnails render
// without a gigabyte of pictures. The data does not change with --root.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/library_db.hpp"
#include "core/database/name_keys.hpp"
#include "core/editing/ratings.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_fold.hpp"
#include "tests/support/jpeg_encoder.hpp"

using namespace marlun;

namespace {

// Width and height are the landscape size, and items swap them for portrait shots. `raw_ext` is
// lower case and has no dot, since it goes into the `ext` column and the file name as it is.
// `lens` may be null, which stores NULL for that camera's items.
struct Camera {
  const char* model;
  const char* prefix;
  const char* raw_ext;
  int w, h;
  const char* lens;
};
const Camera kCameras[] = {
    {"Canon EOS R5", "IMG_", "cr3", 8192, 5464, "RF24-70mm F2.8 L IS USM"},
    {"Canon EOS 5D Mark IV", "_MG_", "cr2", 6720, 4480, "EF70-200mm f/2.8L IS III USM"},
    {"NIKON Z 6_2", "DSC_", "nef", 6048, 4024, "NIKKOR Z 24-70mm f/4 S"},
    {"ILCE-7M4", "DSC0", "arw", 7008, 4672, "FE 35mm F1.4 GM"},
    {"X-T4", "DSCF", "raf", 6240, 4160, "XF16-55mmF2.8 R LM WR"},
    {"Pixel 8 Pro", "PXL_", "dng", 4080, 3072, nullptr},
};
// Serves both folder names and tags. The length also matters: a tag's index is split back into
// word and place by dividing by it, so the tag loop and the item loop must use the same array.
const char* kPlaces[] = {"Hà Nội", "Sài Gòn", "Đà Lạt", "Huế", "Hội An", "Studio", "Phú Quốc", "Sa Pa", "Ninh Bình"};
const char* kEvents[] = {"Cưới", "Kỷ yếu", "Sinh nhật", "Du lịch", "Sản phẩm", "Chân dung", "Sự kiện", "Gia đình"};
const char* kLabels[] = {"red", "yellow", "green", "blue", "purple"};
const char* kTagWords[] = {"cô dâu", "chú rể", "hoàng hôn", "biển", "núi",    "phố cổ", "áo dài",
                           "hoa",    "trẻ em", "đêm",       "mưa",  "cà phê", "chợ",    "đền",
                           "sông",   "cầu",    "lễ hội",    "bánh", "xe máy", "mèo"};

struct Options {
  std::int64_t items = 10000;
  std::uint64_t seed = 1;
  std::string path;
  std::string root = "/srv/photos";
  bool files = false;
};

// Exit code 2 marks a bad command line; failures while generating exit with 1 through `die`.
[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: marlun-genlib [--items N] [--seed S] [--root DIR [--files]] PATH\n");
  std::exit(2);
}

// An option that needs a value but comes last fails its `i + 1 < argc` test, falls through to the
// final branch and ends in `usage`. So do unknown options and a second PATH.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--items" && i + 1 < argc)
      o.items = std::atoll(argv[++i]);
    else if (a == "--seed" && i + 1 < argc)
      o.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--root" && i + 1 < argc)
      o.root = argv[++i];
    else if (a == "--files")
      o.files = true;
    else if (!a.starts_with("--") && o.path.empty())
      o.path = a;
    else
      usage();
  }
  // The root must be absolute because the sample links store their target under it: a relative
  // target would be resolved from each link's own folder. Zero items are allowed and give a
  // library with tags and empty virtual folders.
  if (o.path.empty() || o.items < 0 || o.root.empty() || o.root.front() != '/') usage();
  while (o.root.size() > 1 && o.root.back() == '/') o.root.pop_back();
  // Compared after the trailing slashes are gone, so "/srv/photos/" is refused too. Making files
  // needs a root other than the default.
  if (o.files && o.root == "/srv/photos") usage();
  return o;
}

// Never returns, as it ends in `exit`; both `must` overloads rely on that to touch the value only
// on success.
void die(const CoreError& e, const char* what) {
  std::fprintf(stderr, "marlun-genlib: %s: %s\n", what, e.display().c_str());
  std::exit(1);
}

// Takes the result by value and moves the content out, so it also works for types that can only be
// moved.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) die(r.error(), what);
  return std::move(*r);
}
void must(Status r, const char* what) {
  if (!r) die(r.error(), what);
}

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first, whatever the host's byte order: 0x0201 in 2 bytes becomes 01 02. `bytes` must
// not exceed 4, the width of `value`.
void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The layout most cameras' raws share: a little-endian TIFF whose first IFD
// points at a JPEG preview.
Bytes tiff_raw_holding(const Bytes& jpeg) {
  Bytes out = {'I', 'I', 42, 0};
  put_le(out, 8, 4);
  put_le(out, 2, 2);
  // Offset of the JPEG from the start of the file: 8 bytes of header, 2 of entry count, two
  // entries of 12 and 4 for the next-IFD link, 38 in all. Another entry has to change both this
  // sum and the count written above, or the preview offset points into the wrong bytes.
  const std::uint32_t data = 8 + 2 + 2 * 12 + 4;
  // TIFF wants entries in ascending tag order. Each is a 2-byte tag, 2-byte type, 4-byte count and
  // a 4-byte value, which holds the single LONG itself rather than an offset to it.
  for (auto [tag, value] :
       {std::pair<std::uint32_t, std::uint32_t>{0x0201, data}, {0x0202, static_cast<std::uint32_t>(jpeg.size())}}) {
    put_le(out, tag, 2);
    put_le(out, 4, 2);  // LONG
    put_le(out, 1, 4);
    put_le(out, value, 4);
  }
  // A zero link ends the chain of IFDs; the JPEG must follow at once to land on offset `data`.
  put_le(out, 0, 4);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

struct Samples {
  std::filesystem::path jpeg_wide, jpeg_tall, raw_wide, raw_tall;
};

// Writes the four files that all generated links point to. They are truncated and written anew on
// each run, so links left by an earlier run under the same root stay valid.
Samples write_samples(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const Bytes& bytes) {
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "marlun-genlib: cannot write %s\n", path.c_str());
      std::exit(1);
    }
    return path;
  };
  // About the size of the previews that cameras embed.
  const Bytes wide = testing::encode_jpeg({.width = 1620, .height = 1080, .quality = 85, .seed = 3});
  const Bytes tall = testing::encode_jpeg({.width = 1080, .height = 1620, .quality = 85, .seed = 4});
  return {write("wide.jpg", wide), write("tall.jpg", tall), write("wide.raw", tiff_raw_holding(wide)),
          write("tall.raw", tiff_raw_holding(tall))};
}

// Generated folders do not exist on disk, so they are recorded directly as
// the folder list would hold them.
Result<std::int64_t> add_generated_folder(LibraryDb& lib, const std::string& path, std::int64_t added_ms) {
  return lib.write([&](db::Connection& c) -> Result<std::int64_t> {
    // The name is what follows the last slash: "/srv/photos/2019/2019-05-04 Cưới Huế 007" gives
    // "2019-05-04 Cưới Huế 007".
    auto name = path.substr(path.rfind('/') + 1);
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms,volume_key,volume_kind) VALUES(?,?,?,?,'local')", path,
                  name, added_ms, "uuid:5f1c0ad2"));
    // Read inside the same write as the INSERT, before another insert on this connection can
    // replace the value.
    return c.last_insert_rowid();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  const auto t0 = std::chrono::steady_clock::now();
  // Checked before anything is opened, so an existing library is never added to.
  if (std::filesystem::exists(opt.path)) {
    std::fprintf(stderr, "marlun-genlib: %s already exists\n", opt.path.c_str());
    return 1;
  }
  auto lib = must(open_library(opt.path), "open");
  // One large transaction: keep its pages in memory rather than spilling them.
  must(lib->write([](db::Connection& c) { return c.execute_batch("PRAGMA cache_size=-1500000"); }), "cache");
  // All random choices come from this one generator, so adding, removing or moving a draw changes
  // everything generated after it. Creating the files draws nothing, which keeps the data the same
  // with and without --files.
  std::mt19937_64 rng(opt.seed);
  // Gives 0 to n - 1; `n` must not be 0, as the remainder would then be undefined.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };

  // Shoots of 500-5000 files, one source folder each, spread over 2015-2026.
  struct Shoot {
    std::int64_t folder_id;
    std::int64_t count;
    std::int64_t start_ms;
    const Camera* cam;
    bool raw_plus_jpeg;
    std::string path;
  };
  std::vector<Shoot> shoots;
  std::int64_t remaining = opt.items;
  const std::int64_t t2015 = 1420070400000, span = 12LL * 365 * 86400000;
  while (remaining > 0) {
    // Between 500 and 4999 files, but the last shoot takes only what is left, so the counts add up
    // to exactly `opt.items`.
    std::int64_t n = std::min<std::int64_t>(remaining, 500 + static_cast<std::int64_t>(pick(4500)));
    // A braced list is evaluated left to right, so the draws for date, camera and pairing keep a
    // fixed order. The folder id and path stay blank until the shoots are sorted.
    shoots.push_back(
        {0, n, t2015 + static_cast<std::int64_t>(rng() % span), &kCameras[pick(std::size(kCameras))], chance(0.3), {}});
    remaining -= n;
  }
  // Sorting comes before the folders are added, so that folder ids and the numbers at the end of
  // their names follow the dates.
  std::sort(shoots.begin(), shoots.end(), [](auto& a, auto& b) { return a.start_ms < b.start_ms; });
  const std::string& root = opt.root;
  for (std::size_t i = 0; i < shoots.size(); ++i) {
    std::time_t secs = shoots[i].start_ms / 1000;
    std::tm tm{};
    // UTC rather than local time, so the dates in the paths do not depend on the machine's time
    // zone.
    gmtime_r(&secs, &tm);
    // The shoot's index at the end keeps paths distinct even when two shoots share date, event and
    // place.
    auto path =
        fmt::format("{}/{:04}/{:04}-{:02}-{:02} {} {} {:03}", root, tm.tm_year + 1900, tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, kEvents[pick(std::size(kEvents))], kPlaces[pick(std::size(kPlaces))], i);
    shoots[i].folder_id = must(add_generated_folder(*lib, path, shoots[i].start_ms), "add folder");
    shoots[i].path = path;
  }

  // Tags first so items can link to them.
  std::vector<std::int64_t> tag_ids;
  must(lib->write_transaction([&](db::Connection& c) -> Status {
    // 20 words by 9 places make 180 tags, and `tag_ids[a * 9 + b]` belongs to word a and place b.
    // The item loop turns an index back into its text this way, so the nesting order must stay.
    for (std::size_t a = 0; a < std::size(kTagWords); ++a)
      for (std::size_t b = 0; b < std::size(kPlaces); ++b) {
        auto name = fmt::format("{} {}", kTagWords[a], kPlaces[b]);
        TRY(insert_tag_name_row(c, name));
        tag_ids.push_back(c.last_insert_rowid());
      }
    return {};
  }),
       "tags");

  // Building the item indexes once after the bulk insert (by sorting) is far
  // faster than keeping them up to date row by row; the definitions are the
  // schema's own, read back from the file.
  struct SavedIndex {
    std::string name, sql;
  };
  auto saved = must(lib->write([](db::Connection& c) -> Result<std::vector<SavedIndex>> {
    // `sql IS NOT NULL` leaves out the indexes SQLite makes itself for UNIQUE and PRIMARY KEY
    // constraints, which cannot be dropped. The list is collected in full before the first DROP,
    // because afterwards the definitions are gone from the schema.
    auto st =
        TRY(c.prepare("SELECT name, sql FROM sqlite_master WHERE type='index' AND "
                      "tbl_name IN ('items','item_tags') AND sql IS NOT NULL"));
    auto list = TRY(st.collect([](db::Row r) -> Result<SavedIndex> {
      return SavedIndex{TRY(r.text(0)), TRY(r.text(1))};
    }));
    TRY_VOID(c.execute_batch("PRAGMA threads=4"));
    for (auto& ix : list) TRY_VOID(c.execute_batch("DROP INDEX " + quote_sql_identifier(ix.name)));
    return list;
  }),
                    "drop indexes");

  std::optional<Samples> samples;
  if (opt.files) samples = write_samples(std::filesystem::path(root) / ".samples");
  // An item's file: a link to the sample of its kind and shape.
  auto make_file = [&](const Shoot& s, const std::string& rel, const std::string& ext, bool wide) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(s.path) / rel;
    // Any extension other than these two came from the camera's `raw_ext`. A video shares the JPEG
    // sample.
    const bool raw = ext != "jpg" && ext != "mp4";
    const fs::path& target =
        raw ? (wide ? samples->raw_wide : samples->raw_tall) : (wide ? samples->jpeg_wide : samples->jpeg_tall);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // This overwrites `ec`, so a folder that could not be made shows up here as a failed link. A
    // link that already exists is accepted, which lets a new library reuse an earlier run's tree.
    fs::create_symlink(target, file, ec);
    if (ec && ec != std::errc::file_exists) {
      std::fprintf(stderr, "marlun-genlib: cannot link %s: %s\n", file.c_str(), ec.message().c_str());
      std::exit(1);
    }
  };

  // Ids are assigned here rather than by SQLite, so the item, its search row, its tag links and a
  // companion's reference can all use the same number.
  std::int64_t next_id = 1;
  // Holds every item except the companion JPEGs; virtual folders take their members from it.
  std::vector<std::int64_t> all_ids;
  all_ids.reserve(static_cast<std::size_t>(opt.items));
  must(lib->write_transaction([&](db::Connection& c) -> Status {
    // Values are bound by position, 28 for 30 columns: `media_checked` and `exif_checked` are the
    // literal 1s. A new column needs its place in the list, in VALUES and in the `execute` call
    // below.
    auto ins = TRY(c.prepare(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,width,height,rating,label,"
        "added_at_ms,title,note,created_ms,path_key,duration_ms,camera,companion_of,media_checked,lens,focal_mm,"
        "aperture,shutter,iso,taken_at,exif_checked,name_key) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,1,?,?,?,?,?,?,1,?)"));
    auto fts =
        TRY(c.prepare("INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded,"
                      "comments_folded) VALUES(?,?,?,?,?,?,'')"));
    auto link = TRY(c.prepare("INSERT INTO item_tags(item_id,tag_id) VALUES(?,?)"));
    static const char* kShutters[] = {"1/8000", "1/1000", "1/250", "1/125", "1/60", "1/30", "1/4", "2"};
    static const int kIsos[] = {100, 200, 400, 800, 1600, 3200, 6400};
    for (const auto& s : shoots) {
      std::int64_t ms = s.start_ms;
      int number = static_cast<int>(pick(9000)) + 1;
      // The raw still waiting for its JPEG, or 0. It starts afresh with each shoot, so a raw that
      // ends a shoot stays without a companion.
      std::int64_t raw_id = 0;
      for (std::int64_t k = 0; k < s.count; ++k) {
        // Always moves forward, by 200 ms to about two minutes, so items in a shoot are in time
        // order.
        ms += 200 + static_cast<std::int64_t>(pick(120000));
        const std::int64_t id = next_id++;
        std::string ext;
        std::int64_t size, w = s.cam->w, h = s.cam->h;
        std::optional<std::int64_t> duration, companion;
        // In a paired shoot the item after a raw is its JPEG. It leaves `number` alone and so
        // shares the raw's base name, as in RAW/IMG_0042.cr3 and IMG_0042.JPG.
        bool companion_jpeg = s.raw_plus_jpeg && raw_id != 0;
        if (companion_jpeg) {
          ext = "jpg";
          companion = raw_id;
          raw_id = 0;
          size = 4'000'000 + static_cast<std::int64_t>(pick(12'000'000));
        } else if (chance(0.03)) {
          ext = "mp4";
          w = 3840, h = 2160;
          duration = 3000 + static_cast<std::int64_t>(pick(600'000));
          // 12,000 bytes per millisecond, so a 3-second clip is 36 MB.
          size = *duration * 12'000;
          ++number;
        } else {
          // The condition is the whole `||`: a paired shoot takes the raw extension without
          // drawing a random number, others do so 40% of the time.
          ext = s.raw_plus_jpeg || chance(0.4) ? s.cam->raw_ext : "jpg";
          size = (ext == "jpg" ? 3'000'000 : 20'000'000) + static_cast<std::int64_t>(pick(25'000'000));
          if (chance(0.3)) std::swap(w, h);
          if (s.raw_plus_jpeg) raw_id = id;
          ++number;
        }
        // The count starts at 1 to 9000 and may pass 9999, where it wraps: 10500 gives 0500. A
        // shoot has fewer than 5000 files, so no number comes round twice within a folder.
        auto base = fmt::format("{}{:04}", s.cam->prefix, number % 10000);
        auto name = fmt::format("{}.{}", base, ext == "jpg" ? "JPG" : ext == "mp4" ? "MP4" : ext);
        auto rel = s.raw_plus_jpeg && ext != "jpg" ? "RAW/" + name : name;
        std::int64_t rating = chance(0.6) ? 0 : 1 + static_cast<std::int64_t>(pick(5));
        std::optional<std::string> label;
        if (chance(0.1)) label = kLabels[pick(std::size(kLabels))];
        std::optional<std::string> title;
        if (chance(0.05)) title = fmt::format("{} {}", kEvents[pick(std::size(kEvents))], number);
        std::string note = chance(0.02) ? "Khách chọn in khổ lớn" : "";
        std::string tags_folded;
        std::vector<std::size_t> item_tags;
        if (chance(0.3)) {
          std::size_t n = 1 + pick(4), first = pick(tag_ids.size());
          for (std::size_t t = 0; t < n; ++t) {
            // Steps of 7 reach at most 21 past `first`, well under 180, so an item never gets the
            // same tag twice. From 175 the indexes are 175, 2, 9 and 16; 175 is word 19 and place
            // 4, "mèo Hội An".
            std::size_t ti = (first + t * 7) % tag_ids.size();
            item_tags.push_back(ti);
            if (!tags_folded.empty()) tags_folded += ' ';
            tags_folded += fold_search_text(
                fmt::format("{} {}", kTagWords[ti / std::size(kPlaces)], kPlaces[ti % std::size(kPlaces)]));
          }
        }
        // Only videos have a duration. Lens, focal length, aperture, shutter and ISO are stored as
        // NULL for them.
        const bool photo = !duration;
        TRY(ins.execute(id, s.folder_id, rel, name, ext, size, ms, 2049, 100000 + id, w, h, rating, label,
                        s.start_ms + 3'600'000, title, note, ms - 1000, make_path_key(rel), duration, s.cam->model,
                        companion, photo && s.cam->lens ? s.cam->lens : nullptr,
                        photo ? std::optional<double>(24 + static_cast<double>(pick(176))) : std::nullopt,
                        photo ? std::optional<double>(1.4 + static_cast<double>(pick(150)) / 10) : std::nullopt,
                        photo ? kShutters[pick(std::size(kShutters))] : nullptr,
                        photo ? std::optional<std::int64_t>(kIsos[pick(std::size(kIsos))]) : std::nullopt, nullptr,
                        item_name_key(name)));
        for (auto ti : item_tags) TRY(link.execute(id, tag_ids[ti]));
        if (samples) make_file(s, rel, ext, w >= h);
        // The search row's rowid is the item's id, which ties the two together. The text goes in
        // already folded, with an empty string where there is no title.
        TRY(fts.execute(id, fold_search_text(name), fold_search_text(title.value_or("")), fold_search_text(note),
                        tags_folded, ""));
        if (!companion) all_ids.push_back(id);
      }
    }
    return {};
  }),
       "items");
  // Runs only after all rows are in, so each index is built in one pass from the saved statement.
  must(lib->write_transaction([&](db::Connection& c) -> Status {
    for (auto& ix : saved) TRY_VOID(c.execute_batch(ix.sql));
    return {};
  }),
       "rebuild indexes");

  // Virtual folders, nested two deep, with members; a few are locked.
  std::vector<std::int64_t> vfolders;
  must(lib->write_transaction([&](db::Connection& c) -> Status {
    auto add = TRY(c.prepare("INSERT INTO vfolders(parent_id,name,sort_order,created_ms,color) VALUES(?,?,?,?,?)"));
    auto member = TRY(c.prepare("INSERT OR IGNORE INTO vfolder_items(vfolder_id,item_id) VALUES(?,?)"));
    // Eight parents, each followed by its five children, give 48 entries in `vfolders`; parents
    // sit at multiples of 6.
    for (int top = 0; top < 8; ++top) {
      TRY(add.execute(nullptr, fmt::format("Khách {}", top + 1), top, t2015, top % 2 ? "blue" : nullptr));
      std::int64_t parent = c.last_insert_rowid();
      vfolders.push_back(parent);
      for (int child = 0; child < 5; ++child) {
        TRY(add.execute(parent, fmt::format("Album {}", child + 1), child, t2015, nullptr));
        vfolders.push_back(c.last_insert_rowid());
      }
    }
    for (auto vf : vfolders) {
      // The empty case is handled first because `pick(0)` is not allowed. Members are drawn with
      // repetition and duplicates ignored, so a folder can end up with fewer than `n`.
      std::size_t n = all_ids.empty() ? 0 : std::min<std::size_t>(all_ids.size(), 50 + pick(2000));
      for (std::size_t k = 0; k < n; ++k) TRY(member.execute(vf, all_ids[pick(all_ids.size())]));
    }
    return {};
  }),
       "virtual folders");
  // A fixed Argon2id string: the generated locks are for timing, not for unlocking.
  const char* kLockHash = "$argon2id$v=19$m=19456,t=2,p=1$bWFybHVuZ2VubGli$Hn0o5zY2Qm1kq3v8mK5Jw1rFzq9b0bq3QkYb0c8m1sE";
  // Locks entries 0, 17 and 34: the top folder "Khách 1", then "Album 5" of "Khách 3" and "Album
  // 4" of "Khách 6", so both levels are covered.
  for (std::size_t k = 0; k < vfolders.size(); k += 17)
    must(set_folder_lock(*lib, vfolders[k], kLockHash, "ngày cưới"), "lock");

  const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("marlun-genlib: %lld items in %zu folders, %zu tags, %zu virtual folders -> %s (%.1f s)\n",
              static_cast<long long>(opt.items), shoots.size(), tag_ids.size(), vfolders.size(), opt.path.c_str(),
              secs);
  return 0;
}
