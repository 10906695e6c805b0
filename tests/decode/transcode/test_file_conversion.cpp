/*
 * Checks the conversion of pictures to WebP and JPEG from the output name down to the bytes on
 * disk. Helpers build small PNG, JPEG, BMP and WebP inputs with predictable pixels, and read_webp
 * turns a result back into facts the tests can compare. Name, placing and leftover tests call
 * those steps directly; the ConvertOneFile tests run whole conversions, or the PNG to WebP
 * transcode with a step callback. Failures are produced through ConvertSeams, whose system
 * functions a test replaces one at a time. Most failure tests end by listing the destination
 * folder, so a forgotten staging or working file fails them.
 */
#include "decode/transcode/file_conversion.hpp"

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "tests/support/exiftool.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using Bytes = std::vector<std::uint8_t>;

// ---- Fixtures ----

struct PngSpec {
  // The tests fill this struct by position, as in {7, 5, colour, depth, icc, interlaced}, so the
  // order of the fields must stay as it is.
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  int colour = PNG_COLOR_TYPE_RGB;
  // Bits per channel. write_png divides this by 8 to get whole bytes, so it can write 8 and 16 but
  // not the packed depths below 8.
  int depth = 8;
  std::optional<Bytes> icc;
  bool interlaced = false;  // Adam7
};

// The value of channel c of pixel i, the same rule for every depth so that a
// 16-bit sample v × 257 reduces to exactly v.
std::uint8_t sample(std::size_t i, int c) { return static_cast<std::uint8_t>((i * 37 + c * 91 + 11) % 256); }

// Counts the samples a pixel takes in a stored row. A palette pixel is one index, however many
// channels its colour has, and the default case stands for RGB with alpha.
int channels_of(int colour) {
  switch (colour) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

// Writes the PNG and gives the 8-bit RGBA every reader should see.
Bytes write_png(const fs::path& path, const PngSpec& spec) {
  // The result is checked with EXPECT because GoogleTest's ASSERT macros return without a value
  // and so do not compile in a function that returns Bytes.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // libpng needs the header fields before the palette and profile are set, and those before
  // png_write_info writes them out.
  png_set_IHDR(png, info, spec.width, spec.height, spec.depth, spec.colour,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (spec.colour == PNG_COLOR_TYPE_PALETTE) {
    // Sixteen entries, fewer than the 35 pixels of the 7x5 test picture, so the indexes wrap.
    // Entry 1, for example, is (48, 139, 230): 37 + 11, 37 + 91 + 11 and 37 + 182 + 11.
    for (int i = 0; i < 16; ++i) palette.push_back({sample(i, 0), sample(i, 1), sample(i, 2)});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  if (spec.icc) png_set_iCCP(png, info, "test", 0, spec.icc->data(), static_cast<png_uint_32>(spec.icc->size()));
  png_write_info(png, info);
  // Gives 7 for an Adam7 picture and 1 otherwise. It has to be called before the first row is
  // written, or libpng would expect rows already split into passes.
  const int passes = png_set_interlace_handling(png);
  const int ch = channels_of(spec.colour);
  const int bytes_per = spec.depth / 8;
  Bytes expected;
  // The rows are kept until the whole picture is built, because an interlaced file needs each of
  // them once per pass.
  std::vector<Bytes> rows;
  for (std::uint32_t y = 0; y < spec.height; ++y) {
    Bytes& row = rows.emplace_back();
    for (std::uint32_t x = 0; x < spec.width; ++x) {
      const std::size_t i = std::size_t{y} * spec.width + x;
      // Opaque black to start with, so colour types without an alpha channel are expected to read
      // back with alpha 255.
      std::uint8_t px[4] = {0, 0, 0, 255};
      if (spec.colour == PNG_COLOR_TYPE_PALETTE) {
        const std::size_t k = i % 16;
        row.push_back(static_cast<std::uint8_t>(k));
        px[0] = palette[k].red;
        px[1] = palette[k].green;
        px[2] = palette[k].blue;
      } else {
        for (int c = 0; c < ch; ++c) {
          const std::uint8_t v = sample(i, c);
          // Both bytes of a 16-bit sample are equal, so byte order does not matter: 11 is stored
          // as 0x0B0B, which is 2827 or 11 × 257, and reduces to 11 again.
          for (int b = 0; b < bytes_per; ++b) row.push_back(v);  // v × 257 in 16 bits
        }
        // Grey is expected in all three colour channels, and the second stored sample, if there is
        // one, is the alpha.
        if (ch <= 2) {
          px[0] = px[1] = px[2] = sample(i, 0);
          if (ch == 2) px[3] = sample(i, 1);
        } else {
          for (int c = 0; c < ch; ++c) px[c] = sample(i, c);
        }
      }
      expected.insert(expected.end(), px, px + 4);
    }
  }
  // Every pass takes the whole rows and writes its own pixels of them.
  for (int pass = 0; pass < passes; ++pass)
    for (const Bytes& row : rows) png_write_row(png, row.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return expected;
}

// A PNG that holds only a header: enough for every check made before pixels.
void write_png_header_only(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  // PNG stores its integers with the most significant byte first, hence the shifts from 24 down to
  // 0.
  auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  // The length counts the data alone, while the checksum covers the type and the data. Both must
  // be right, or a reader would refuse the file as damaged before it came to the dimensions.
  auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  // Eight bits a channel, RGB, the standard compression and filter methods, and no interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  // Two bytes cannot hold any pixels, so a test that uses this file gets its expected error only
  // if the dimensions are refused before the rows are decoded.
  chunk(out, "IDAT", Bytes{0x78, 0x9c});
  chunk(out, "IEND", {});
  write_file(path, std::string(out.begin(), out.end()));
}

// A smooth picture with fine noise, stored at `quality`.
void write_jpeg(const fs::path& path, int width, int height, int quality = 100) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // ASSERT is possible here because the function returns nothing; it leaves only this helper, and
  // the calling test goes on.
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  // A fixed seed gives the same picture on every run, so comparisons of file sizes do not change
  // from one run to the next.
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1103515245 + 12345;
      // The remainder is 0 to 16, so n lies between -8 and 8. Red and green can leave the byte
      // range near the edges and need the clamp; blue stays within 96 to 160.
      const int n = static_cast<int>((noise >> 16) % 17) - 8;
      row[x * 3] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + n, 0, 255));
      row[x * 3 + 1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + n, 0, 255));
      row[x * 3 + 2] = static_cast<std::uint8_t>(std::clamp(128 + n * 4, 0, 255));
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  // Writes what the compressor still buffers and the end marker, so it must come before the file
  // is closed.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// A real profile of the image's colour space, made by lcms.
Bytes make_icc(bool grey) {
  cmsHPROFILE profile = nullptr;
  if (grey) {
    // The curve can be freed as soon as the profile is made, since lcms keeps its own copy in the
    // profile.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
  } else {
    profile = cmsCreate_sRGBProfile();
  }
  cmsUInt32Number size = 0;
  // With no buffer, lcms only reports the size needed; the second call then fills a vector of
  // exactly that size.
  cmsSaveProfileToMem(profile, nullptr, &size);
  Bytes out(size);
  cmsSaveProfileToMem(profile, out.data(), &size);
  cmsCloseProfile(profile);
  return out;
}

// What a test can ask about a finished WebP. The pixels are 8-bit RGBA in rows from the top, the
// same layout write_png returns, so the two can be compared directly.
struct WebpFacts {
  int width = 0;
  int height = 0;
  bool alpha = false;
  Bytes rgba;
  std::optional<Bytes> icc;
  bool exif = false;
};

// Takes the alpha flag from the bitstream features, the size and pixels from a full decode, and
// the profile and EXIF from the container through the demuxer. The alpha flag is read separately
// because the decoded RGBA has a fourth byte whether or not the file has alpha.
WebpFacts read_webp(const fs::path& path) {
  const std::string bytes = read_file(path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebpFacts out;
  WebPBitstreamFeatures features;
  EXPECT_EQ(WebPGetFeatures(data, bytes.size(), &features), VP8_STATUS_OK);
  out.alpha = features.has_alpha != 0;
  // libwebp allocates this buffer, so it is copied into the result and given back with WebPFree.
  std::uint8_t* pixels = WebPDecodeRGBA(data, bytes.size(), &out.width, &out.height);
  EXPECT_NE(pixels, nullptr);
  if (pixels != nullptr) {
    out.rgba.assign(pixels, pixels + std::size_t(out.width) * out.height * 4);
    WebPFree(pixels);
  }
  // The demuxer refers to these bytes without copying them; the string that owns them must live
  // until the demuxer is deleted.
  const WebPData whole{data, bytes.size()};
  WebPDemuxer* demux = WebPDemux(&whole);
  WebPChunkIterator it;
  // The iterator is released only when a chunk was found. The profile is copied out first, because
  // the chunk points into the file's bytes, which are gone once this function returns.
  if (WebPDemuxGetChunk(demux, "ICCP", 1, &it) != 0) {
    out.icc.emplace(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  }
  if (WebPDemuxGetChunk(demux, "EXIF", 1, &it) != 0) {
    out.exif = true;
    WebPDemuxReleaseChunkIterator(&it);
  }
  WebPDemuxDelete(demux);
  return out;
}

// Lists one level, with folders and hidden names included, so a staging folder or a working file
// left behind shows up in the comparison.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The cancel flag for conversions that run to their end or to another error; no test sets it.
std::atomic<bool> g_never{false};

// The quality of 90 does not loosen the pixel checks: tests that use these options expect the
// exact source pixels back from a PNG.
ConvertOptions webp_options(std::optional<std::uint32_t> max_edge = std::nullopt) {
  return ConvertOptions{ConvertKind::pngToWebp, 90, max_edge};
}

// ---- Names ----

TEST(ConvertedFileStem, MakesASafeNameOrConverted) {
  // The last extension goes first, then dots and spaces at the front and spaces at the end: " ..my
  // photo .png" becomes " ..my photo " and then "my photo". Colons, backslashes and control
  // characters turn into underscores, and a byte that is not valid UTF-8 into the replacement
  // character. If nothing is left, the stem is "converted". A bare ".png" has no extension, so
  // only its dot is lost.
  const struct {
    const char* path;
    // The literals around "bad" are split because b, a and d are hex digits, and the compiler
    // would read them as part of the escape before them.
    const char* stem;
  } cases[] = {
      {"/p/IMG_1.HEIC", "IMG_1"},
      {"/p/ ..my photo .png", "my photo"},
      {"/p/....jpg", "converted"},
      {"/p/   .jpg", "converted"},
      {"/p/.png", "png"},
      {"/p/..", "converted"},
      {"/p/a.b.c.png", "a.b.c"},
      {"/p/x:y\\z.jpg", "x_y_z"},
      {"/p/tab\there\x7f.jpg", "tab_here_"},
      {"/p/\xc2\x85line.jpg", "_line"},
      {"/p/\xff"
       "bad.png",
       "\xef\xbf\xbd"
       "bad"},
      {"/p/Ảnh đẹp.png", "Ảnh đẹp"},
      {"/p/noext", "noext"},
  };
  for (const auto& c : cases) EXPECT_EQ(converted_file_stem(c.path), c.stem) << c.path;
  // The staged name joins the same stem to the extension of the conversion's output, webp or jpg,
  // whatever the source's extension was.
  EXPECT_EQ(staged_output_name("/p/ ..my photo .png", ConvertKind::pngToWebp), "my photo.webp");
  EXPECT_EQ(staged_output_name("/p/....jpg", ConvertKind::compressJpg), "converted.jpg");
}

// ---- Placing ----

TEST(PlaceConvertedFile, TakesTheFirstFreeNameAndNeverTheSource) {
  // Numbering starts at 2 and takes the first gap, not the number after the highest: with "a.webp"
  // and "a (3).webp" present the result is "a (2).webp".
  const struct {
    std::vector<std::string> existing;
    const char* source;
    const char* ext;
    const char* placed;
  } cases[] = {
      {{}, "elsewhere.png", "webp", "a.webp"},
      {{"a.webp"}, "elsewhere.png", "webp", "a (2).webp"},
      {{"a.webp", "a (2).webp"}, "elsewhere.png", "webp", "a (3).webp"},
      {{"a.webp", "a (3).webp"}, "elsewhere.png", "webp", "a (2).webp"},
      // The camera's IMG_1.JPG beside IMG_1.HEIC is not in the way of "a.jpg".
      {{"a.JPG"}, "elsewhere.png", "jpg", "a.jpg"},
      // Re-compressing a.jpg beside itself.
      {{"a.jpg"}, "a.jpg", "jpg", "a (2).jpg"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dest = tmp / "dest";
    fs::create_directories(dest);
    for (const auto& name : c.existing) write_file(dest / name, "old " + name);
    // For the row that compresses a file beside itself, the source is the file just written to the
    // destination; in the other rows it lies outside.
    const fs::path source = std::string(c.source) == "a.jpg" ? dest / "a.jpg" : tmp / c.source;
    // Writing only a missing source keeps the "old a.jpg" content in place, which the last loop
    // checks.
    if (!fs::exists(source)) write_file(source, "source");
    write_file(tmp / "staged", "new bytes");
    auto placed = place_converted_file(tmp / "staged", dest, "a", c.ext, source);
    ASSERT_TRUE(placed.has_value()) << placed.error().display();
    EXPECT_EQ(placed->filename().string(), c.placed) << c.placed;
    EXPECT_EQ(read_file(*placed), "new bytes");
    // The files that were there first must keep their content, since a right name alone would not
    // show that something had been overwritten.
    for (const auto& name : c.existing) EXPECT_EQ(read_file(dest / name), "old " + name);
  }
}

TEST(PlaceConvertedFile, CopiesWhereLinksAreRefused) {
  // The three link errors that lead to a copy: another file system, a link that is not permitted,
  // and too many links to one file.
  for (const int refusal : {EXDEV, EPERM, EMLINK}) {
    TempDir tmp;
    write_file(tmp / "staged", "payload");
    write_file(tmp / "d" / "a.webp", "taken");
    // Starts from the real system functions and replaces one, so the copy itself still goes to the
    // disk.
    ConvertSeams seams = system_convert_seams();
    int links = 0;
    seams.link = [&](const char*, const char*) {
      ++links;
      errno = refusal;
      return -1;
    };
    auto placed = place_converted_file(tmp / "staged", tmp / "d", "a", "webp", tmp / "src.png", seams);
    ASSERT_TRUE(placed.has_value()) << placed.error().display();
    // The taken first name is found by the exclusive create; links are not tried again.
    EXPECT_EQ(placed->filename(), "a (2).webp");
    EXPECT_EQ(links, 1);
    EXPECT_EQ(read_file(*placed), "payload");
    EXPECT_EQ(read_file(tmp / "d" / "a.webp"), "taken");
  }
}

TEST(PlaceConvertedFile, ACopyThatFailsLeavesNoPartFile) {
  TempDir tmp;
  // The content must be larger than one piece of the copy. If the copy wrote 20000 bytes in a
  // single call, the second write would never come and the placing would succeed.
  write_file(tmp / "staged", std::string(20000, 'x'));
  fs::create_directories(tmp / "d");
  ConvertSeams seams = system_convert_seams();
  seams.link = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  int writes = 0;
  // The return type is spelled out because the failing branch returns an int and the other a long,
  // from which the compiler could not deduce one type.
  seams.write = [&](int fd, const void* data, std::size_t size) -> long {
    if (++writes == 2) {
      errno = ENOSPC;
      return -1;
    }
    return static_cast<long>(::write(fd, data, size));
  };
  auto placed = place_converted_file(tmp / "staged", tmp / "d", "a", "webp", tmp / "src.png", seams);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().display(), "io: No space left on device (os error 28)");
  EXPECT_TRUE(names_in(tmp / "d").empty());
}

// Where links are refused, the one copy is made under a hidden working name
// beside the final ones and renamed into place whole: a kill or a full disk
// never leaves a cut copy under a name the conversion gives.
TEST(PlaceConvertedFile, ACopyLiesUnderAHiddenNameUntilItIsWhole) {
  TempDir tmp;
  write_file(tmp / "staged", std::string(50000, 'p'));
  fs::create_directories(tmp / "d");
  ConvertSeams seams = system_convert_seams();
  seams.link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  std::vector<std::set<std::string>> seen;
  seams.write = [&](int fd, const void* data, std::size_t size) -> long {
    // The folder is listed before each write, so the snapshots show which names exist while the
    // copy is still incomplete.
    seen.push_back(names_in(tmp / "d"));
    return static_cast<long>(::write(fd, data, size));
  };
  auto placed = place_converted_file(tmp / "staged", tmp / "d", "a", "webp", tmp / "src.png", seams);
  ASSERT_TRUE(placed.has_value()) << placed.error().display();
  ASSERT_FALSE(seen.empty());
  for (const auto& names : seen) {
    // One name means that the final name is not even reserved while the copy runs; a reader of the
    // folder cannot meet an empty "a.webp".
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->starts_with(".a.webp.marlun-")) << *names.begin();
  }
  // The hidden name is gone as well, so the working file was moved into place and not copied
  // again.
  EXPECT_EQ(names_in(tmp / "d"), std::set<std::string>{"a.webp"});
  EXPECT_EQ(read_file(*placed), std::string(50000, 'p'));
}

// A conversion killed mid-file leaves its staging folder (and, where links
// are refused, a working file); the next conversion into the folder removes
// those of dead processes and nothing else.
TEST(ConversionLeftovers, ThoseOfDeadProcessesAreRemoved) {
  TempDir tmp;
  const fs::path d = tmp / "d";
  // The id of a process that has ended, which makes every name built from it below a dead one.
  const pid_t child = testing::ended_process_id();
  const std::string dead_staging = fmt::format(".marlun-convert-{}-1766000000000000000-3", child);
  // The same form of name with this test's own process id. That process is running, so its staging
  // folder must stay.
  const std::string live_staging = fmt::format(".marlun-convert-{}-1766000000000000000-4", ::getpid());
  const std::string dead_working = fmt::format(".a.webp.marlun-{}-0.tmp", child);
  // This carries the dead process's id but will be a symbolic link to a folder elsewhere. The
  // clearing must neither remove the link nor follow it and delete what it leads to.
  const std::string linked = fmt::format(".marlun-convert-{}-1-5", child);
  fs::create_directories(d / dead_staging);
  write_file(d / dead_staging / "a.webp", "staged");
  write_file(d / dead_staging / ".a.webp.marlun-1-0.tmp", "half");
  fs::create_directories(d / live_staging);
  write_file(d / dead_working, "cut");
  fs::create_directories(tmp / "elsewhere");
  write_file(tmp / "elsewhere" / "keep", "keep");
  fs::create_directory_symlink(tmp / "elsewhere", d / linked);
  // It has the prefix of a staging folder but no process id after it, so it must not be taken for
  // one.
  fs::create_directories(d / ".marlun-convert-not-ours");
  write_file(d / "a.webp", "a converted file");
  // One for the staging folder, whatever it contains, and one for the working file beside it.
  EXPECT_EQ(clear_dead_conversion_files(d), 2u);
  EXPECT_EQ(names_in(d), (std::set<std::string>{linked, live_staging, ".marlun-convert-not-ours", "a.webp"}));
  EXPECT_EQ(read_file(tmp / "elsewhere" / "keep"), "keep");
  // A destination that does not exist counts as having nothing to clear, not as an error.
  EXPECT_EQ(clear_dead_conversion_files(tmp / "missing"), 0u);
}

// ---- Whole conversions ----

class ConvertOneFile : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so every test starts with its own empty
  // destination.
  void SetUp() override { fs::create_directories(dest()); }
  // The destination lies below the temporary folder, and most sources are written beside it, so
  // its listing holds just what the conversion made.
  fs::path dest() const { return tmp_ / "out"; }
  // Everything in the destination apart from what the test put there.
  void expect_destination(const std::set<std::string>& names) { EXPECT_EQ(names_in(dest()), names); }
  TempDir tmp_;
};

TEST_F(ConvertOneFile, RefusalsLeaveTheDestinationAlone) {
  write_file(tmp_ / "photo.jpg", "jpeg");
  // A name that is only ".png" has no extension, so it is refused by name like the JPEG is.
  write_file(tmp_ / ".png", "png");
  fs::create_directories(tmp_ / "folder.png");
  // Three letters of text under a PNG name: this passes the checks on the name, the file type and
  // the destination, and fails only when the content is read.
  write_file(tmp_ / "real.png", "png");
  write_file(tmp_ / "file-dest", "x");
  // Set from the start, so the conversion has to stop before it reports the bad content of
  // real.png.
  std::atomic<bool> cancelled{true};
  const std::string root = tmp_.path().string();
  const struct {
    fs::path source;
    fs::path destination;
    const std::atomic<bool>* cancel;
    std::string error;
  } cases[] = {
      {tmp_ / "photo.jpg", dest(), &g_never, "unsupported: convert: " + root + "/photo.jpg is not a PngToWebp input"},
      {tmp_ / ".png", dest(), &g_never, "unsupported: convert: " + root + "/.png is not a PngToWebp input"},
      {tmp_ / "missing.png", dest(), &g_never, "io: No such file or directory (os error 2)"},
      {tmp_ / "folder.png", dest(), &g_never, "unsupported: convert: source is not a file"},
      {tmp_ / "real.png", tmp_ / "nowhere", &g_never, "io: No such file or directory (os error 2)"},
      {tmp_ / "real.png", tmp_ / "file-dest", &g_never, "unsupported: convert: destination is not a folder"},
      {tmp_ / "real.png", dest(), &cancelled, "cancelled"},
      {tmp_ / "real.png", dest(), &g_never, "decode: png → webp: the content is not a PNG image"},
  };
  for (const auto& c : cases) {
    // The empty progress callback must be accepted, since callers need not follow the progress.
    auto made = convert_one_file(c.source, webp_options(), c.destination, *c.cancel, {});
    ASSERT_FALSE(made.has_value()) << c.source;
    EXPECT_EQ(made.error().display(), c.error);
    expect_destination({});
  }
}

TEST_F(ConvertOneFile, PngBecomesALosslessWebpWithItsAlphaAndProfile) {
  const struct {
    const char* name;
    int colour;
    int depth;
    // Whether the WebP must have alpha. It follows from the PNG's colour type, so the palette rows
    // expect none.
    bool alpha;
    bool interlaced = false;
  } cases[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8, false},
      {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
      {"grey", PNG_COLOR_TYPE_GRAY, 8, false},
      {"grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, true},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, false},
      {"rgba-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, true},
      {"palette-interlaced", PNG_COLOR_TYPE_PALETTE, 8, false, true},
  };
  for (const auto& c : cases) {
    const fs::path source = tmp_ / (std::string(c.name) + ".png");
    // libpng checks a profile's colour space against the picture's colour type, so grey pictures
    // need a grey profile, and the palette rows, which hold colours, the RGB one.
    const bool grey = c.colour == PNG_COLOR_TYPE_GRAY || c.colour == PNG_COLOR_TYPE_GRAY_ALPHA;
    const Bytes icc = make_icc(grey);
    const Bytes expected = write_png(source, {7, 5, c.colour, c.depth, icc, c.interlaced});
    // Starts outside the range of progress values, so a callback that is never called fails the
    // check; the last value reported must be exactly 1.
    float reported = -1;
    auto made = convert_one_file(source, webp_options(), dest(), g_never, [&](float f) { reported = f; });
    ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error().display();
    EXPECT_EQ(*made, dest() / (std::string(c.name) + ".webp"));
    EXPECT_EQ(reported, 1.0f);
    const WebpFacts webp = read_webp(*made);
    EXPECT_EQ(webp.width, 7) << c.name;
    EXPECT_EQ(webp.height, 5) << c.name;
    EXPECT_EQ(webp.alpha, c.alpha) << c.name;
    EXPECT_EQ(webp.rgba, expected) << c.name;
    EXPECT_EQ(webp.icc, icc) << c.name;
    EXPECT_FALSE(webp.exif) << c.name;
  }
  // Only the copies: no staging folder is left.
  EXPECT_EQ(names_in(dest()).size(), std::size(cases));
}

TEST_F(ConvertOneFile, AnOpaqueImageWithAnAlphaChannelKeepsItAndClearPixelsKeepTheirColour) {
  const fs::path source = tmp_ / "clear.png";
  // No profile is given here, and none may be added to the WebP.
  PngSpec spec{3, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::nullopt};
  const Bytes expected = write_png(source, spec);
  auto made = convert_one_file(source, webp_options(), dest(), g_never, {});
  ASSERT_TRUE(made.has_value()) << made.error().display();
  const WebpFacts webp = read_webp(*made);
  EXPECT_TRUE(webp.alpha);
  EXPECT_EQ(webp.rgba, expected);
  EXPECT_FALSE(webp.icc.has_value());
}

TEST_F(ConvertOneFile, MaxEdgeShrinksOnlyTheLongSide) {
  const fs::path source = tmp_ / "wide.png";
  write_png(source, {40, 20, PNG_COLOR_TYPE_RGB, 8, std::nullopt});
  const struct {
    // No value and 0 both mean no limit, and a limit of 40 or more leaves the 40x20 picture as it
    // is. With 10 the short side is 20 × 10 / 40 = 5; with 3 it comes to 1.5 and becomes 2.
    std::optional<std::uint32_t> max_edge;
    int width;
    int height;
  } cases[] = {{std::nullopt, 40, 20}, {0, 40, 20}, {40, 40, 20}, {500, 40, 20}, {10, 10, 5}, {3, 3, 2}};
  for (const auto& c : cases) {
    auto made = convert_one_file(source, webp_options(c.max_edge), dest(), g_never, {});
    ASSERT_TRUE(made.has_value()) << made.error().display();
    const WebpFacts webp = read_webp(*made);
    EXPECT_EQ(webp.width, c.width) << c.max_edge.value_or(-1);
    EXPECT_EQ(webp.height, c.height) << c.max_edge.value_or(-1);
    // Frees the name, so each case starts with an empty destination.
    fs::remove(*made);
  }
}

// A lossless WebP of the pixels.
Bytes webp_bytes(const Bytes& rgba, int width, int height) {
  std::uint8_t* out = nullptr;
  // libwebp allocates the output, which is copied and then released with WebPFree.
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// A 24-bit BMP of the pixels (their alpha left out), rows bottom up.
Bytes bmp_bytes(const Bytes& rgba, int width, int height) {
  // BMP rows are padded to a multiple of four bytes. Six pixels take 18 bytes, and (18 + 3) / 4 *
  // 4 gives 20, so two bytes of padding follow.
  const int stride = (width * 3 + 3) / 4 * 4;
  Bytes b = {'B', 'M'};
  // BMP integers have the least significant byte first, the opposite of the PNG helper above.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // The file size: 14 bytes of file header, 40 of picture header, then the rows. A 6x4 picture
  // gives 54 + 20 × 4 = 134.
  u32(static_cast<std::uint32_t>(54 + stride * height));
  u32(0);
  // Where the pixels begin, right after the two headers, as there is no palette.
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  // A positive height tells the reader that the bottom row comes first, which is why the loop
  // below runs backwards.
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(24);
  // The remaining header fields. Zero stands for no compression, and the sizes, resolutions and
  // palette counts may be left at zero.
  for (int i = 0; i < 6; ++i) u32(0);
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
      // BMP stores blue, green, red, so the RGBA pixel is read in reverse and its alpha skipped.
      b.insert(b.end(), {rgba[i + 2], rgba[i + 1], rgba[i]});
    }
    b.resize(b.size() + static_cast<std::size_t>(stride - width * 3), 0);
  }
  return b;
}

Bytes test_pixels(int width, int height, bool see_through) {
  Bytes px;
  // With see_through, every second pixel gets alpha 0x80. It is not 0, because the simple lossless
  // encoder in webp_bytes does not preserve the colour of fully transparent pixels, and the exact
  // comparison would fail.
  for (int i = 0; i < width * height; ++i)
    px.insert(px.end(), {sample(i, 0), sample(i, 1), sample(i, 2),
                         static_cast<std::uint8_t>(see_through && i % 2 == 1 ? 0x80 : 0xFF)});
  return px;
}

// A PNG's name does not make its content a PNG: the content chooses the
// decoder, and the picture it holds becomes the WebP.
TEST_F(ConvertOneFile, APictureUnderAPngsNameIsReadByWhatItHolds) {
  const Bytes opaque = test_pixels(6, 4, false);
  const Bytes see_through = test_pixels(6, 4, true);
  const struct {
    const char* name;
    // Empty content marks the JPEG row, whose file write_jpeg writes itself.
    Bytes content;
    bool alpha;
    std::optional<Bytes> pixels;  // none for a lossy source
  } cases[] = {
      {"webp.png", webp_bytes(see_through, 6, 4), true, see_through},
      {"bmp.png", bmp_bytes(opaque, 6, 4), false, opaque},
      {"jpeg.png", {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = tmp_ / c.name;
    if (c.content.empty())
      write_jpeg(source, 6, 4);
    else
      marlun::testing::write_bytes(source, c.content);
    auto made = convert_one_file(source, webp_options(), dest(), g_never, {});
    ASSERT_TRUE(made.has_value()) << made.error().display();
    const WebpFacts webp = read_webp(*made);
    EXPECT_EQ(webp.width, 6);
    EXPECT_EQ(webp.height, 4);
    EXPECT_EQ(webp.alpha, c.alpha);
    if (c.pixels) {
      EXPECT_EQ(webp.rgba, *c.pixels);
    }
  }
}

// A big picture holds its large-decode slot until its WebP is made: the
// resized copy and the encoder's buffers come on top of the decoded pixels.
TEST_F(ConvertOneFile, TheDecodeSlotIsHeldThroughTheResizeAndTheEncode) {
  // The picture must be big enough to need a large-decode slot; a small one would show 0 slots at
  // every step.
  const fs::path png = tmp_ / "big.png";
  write_png(png, {1500, 1500, PNG_COLOR_TYPE_RGB, 8, std::nullopt});
  const fs::path jpeg = tmp_ / "big-jpeg.png";
  // A JPEG under a PNG name takes the other decoder, which has to hold the slot in the same way.
  write_jpeg(jpeg, 1500, 1500, 80);
  for (const fs::path& source : {png, jpeg}) {
    SCOPED_TRACE(source.filename().string());
    // The gate is shared by the whole process, so a slot still held by something else would spoil
    // the counts below.
    ASSERT_EQ(large_decode_gate().held(), 0u);
    std::vector<std::pair<TranscodeStep, unsigned>> held;
    // The transcode is called directly because its callback runs at each step, while the slot can
    // still be observed. The limit of 64 makes sure there is a resize step.
    auto bytes = transcode_png_to_webp(
        source, 64, [&](TranscodeStep step) { held.emplace_back(step, large_decode_gate().held()); });
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    EXPECT_EQ(held, (std::vector<std::pair<TranscodeStep, unsigned>>{
                        {TranscodeStep::Decoded, 1}, {TranscodeStep::Resized, 1}, {TranscodeStep::Encoded, 1}}));
    EXPECT_EQ(large_decode_gate().held(), 0u) << "given back once the WebP is made";
  }
}

// The slot counts what the whole conversion holds, from the decode on: the
// lossless encoder keeps some 30 bytes a pixel of its own beside the picture
// (a 24-megapixel PNG then takes the budget alone); a conversion shrunk on
// the way counts the decoded picture beside what it encodes.
TEST_F(ConvertOneFile, TheSlotCountsTheLosslessEncodersMemory) {
  const fs::path png = tmp_ / "big.png";
  write_png(png, {1500, 1500, PNG_COLOR_TYPE_RGB, 8, std::nullopt});
  const std::uint64_t pixels = 1500 * 1500;
  for (const std::optional<std::uint32_t> max_edge :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{64}}) {
    // Left empty until the Decoded step is reported, so a callback that never came is not mistaken
    // for 0 bytes.
    std::optional<std::uint64_t> at_decode;
    auto bytes = transcode_png_to_webp(png, max_edge, [&](TranscodeStep step) {
      if (step == TranscodeStep::Decoded) at_decode = large_decode_gate().figures().bytes;
    });
    ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
    ASSERT_TRUE(at_decode.has_value());
    if (max_edge) {
      // In numbers: 9,000,000 for the decoded picture, 12,582,912 for the bands and 16,384 for the
      // 64x64 copy, 21,599,296 bytes in all.
      EXPECT_EQ(*at_decode, pixels * 4 + (12u << 20) + 64 * 64 * 4) << "the picture, the resampler's bands, the copy";
    } else {
      // Without a resize at least 2,250,000 × 34 = 76,500,000 bytes must be counted: 4 a pixel for
      // the picture and 30 for the encoder. This is a lower bound, so the estimate may be larger.
      EXPECT_GE(*at_decode, pixels * 34) << "the picture, the encoder's import and its working memory";
    }
  }
}

// A conversion's lossless encode holds more than any large decode fits
// beside: when the viewer's decode waits for it, the encode stops, the
// viewer's decode goes in, and the conversion starts again from the file once
// that decode is done, making the same WebP.
TEST_F(ConvertOneFile, ABackgroundEncodeGivesWayToTheViewersDecodeAndStartsAgain) {
  const fs::path png = tmp_ / "big.png";
  write_png(png, {1500, 1500, PNG_COLOR_TYPE_RGB, 8, std::nullopt});
  // Made first and with nothing competing, as the file that the interrupted conversion has to
  // match.
  auto alone = transcode_png_to_webp(png, std::nullopt);
  ASSERT_TRUE(alone.has_value()) << alone.error().display();

  marlun::Threads threads;
  std::future<void> viewer;
  std::atomic<bool> converted{false};
  std::atomic<bool> in_while_converting{false};
  std::vector<TranscodeStep> steps;
  auto bytes = transcode_png_to_webp(png, std::nullopt, [&](TranscodeStep step) {
    steps.push_back(step);
    // Only the first Decoded step starts the viewer's decode. After the restart the future is
    // already valid, so the second one just records its step.
    if (step != TranscodeStep::Decoded || viewer.valid()) return;
    viewer = marlun::testing::run_beside(threads, [&] {
      // The turn is taken in the foreground lane, which is what makes the background encode give
      // way to it.
      DecodeTurn turn(DecodeLane::Foreground);
      // Above the budget: it goes in only once no other decode holds a slot.
      LargeDecodeSlot slot(kLargeDecodeBudgetBytes + 1);
      // True only if the slot was given before transcode_png_to_webp returned, because converted
      // is set right after that.
      in_while_converting = !converted;
    });
    // The viewer's decode is waiting before the encode starts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The callback holds up the conversion until the gate reports the waiting decode; otherwise
    // the encode could finish first and nothing would be interrupted. The time limit turns a
    // decode that never queues into a failure instead of a hang.
    while (large_decode_gate().figures().waiting_foreground == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(large_decode_gate().figures().waiting_foreground, 1u);
  });
  converted = true;
  ASSERT_TRUE(viewer.valid());
  // The viewer's thread writes in_while_converting, so it must have finished before the flag is
  // checked.
  viewer.wait();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
  EXPECT_TRUE(in_while_converting) << "the viewer's decode waited for the whole conversion";
  // Decoded appears twice because the restart reads the file again, and Encoded once because the
  // first encode was stopped. There is no Resized step without a size limit.
  EXPECT_EQ(steps,
            (std::vector<TranscodeStep>{TranscodeStep::Decoded, TranscodeStep::Decoded, TranscodeStep::Encoded}));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
  EXPECT_TRUE(*bytes == *alone) << "the conversion started again makes the same file";
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

TEST_F(ConvertOneFile, PicturesBeyondTheLimitsAreDecodeErrors) {
  // One pixel more than the 16383 that WebP allows on a side, so the error must name the width.
  write_png_header_only(tmp_ / "wide.png", 16384, 10);
  auto wide = convert_one_file(tmp_ / "wide.png", webp_options(), dest(), g_never, {});
  ASSERT_FALSE(wide.has_value());
  EXPECT_TRUE(wide.error().display().starts_with("decode: png → webp: ")) << wide.error().display();
  EXPECT_NE(wide.error().display().find("width"), std::string::npos) << wide.error().display();

  // Each side is within WebP's limit here; it is the 225 million pixels together that are refused.
  write_png_header_only(tmp_ / "huge.png", 15000, 15000);
  auto huge = convert_one_file(tmp_ / "huge.png", webp_options(), dest(), g_never, {});
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().display(), "decode: png → webp: 15000x15000 is too large");
  expect_destination({});
}

TEST_F(ConvertOneFile, AFullDiskLeavesNeitherFileNorStagingFolder) {
  const fs::path source = tmp_ / "p.png";
  write_png(source, {64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, std::nullopt});
  // The first write is the staged file's, the next ones a copy's.
  for (const int failing_write : {1, 2}) {
    ConvertSeams seams = system_convert_seams();
    seams.link = [](const char*, const char*) {
      errno = EXDEV;
      return -1;
    };
    // Counted afresh for each round, since failing_write is a position within one conversion.
    int writes = 0;
    seams.write = [&](int fd, const void* data, std::size_t size) -> long {
      if (++writes == failing_write) {
        errno = ENOSPC;
        return -1;
      }
      return static_cast<long>(::write(fd, data, size));
    };
    auto made = convert_one_file(source, webp_options(), dest(), g_never, {}, seams);
    ASSERT_FALSE(made.has_value()) << failing_write;
    EXPECT_EQ(made.error().display(), "io: No space left on device (os error 28)");
    expect_destination({});
  }
}

TEST_F(ConvertOneFile, WithoutHardLinksTheResultIsACopy) {
  const fs::path source = tmp_ / "p.png";
  const Bytes expected = write_png(source, {5, 5, PNG_COLOR_TYPE_RGB, 8, std::nullopt});
  ConvertSeams seams = system_convert_seams();
  seams.link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  auto made = convert_one_file(source, webp_options(), dest(), g_never, {}, seams);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(read_webp(*made).rgba, expected);
  // Neither the working file of the copy nor the staging folder may remain beside the result.
  expect_destination({"p.webp"});
}

TEST_F(ConvertOneFile, NineThousandNineHundredNinetyNineTakenNamesAreTheEnd) {
  const fs::path source = tmp_ / "p.png";
  write_png(source, {2, 2, PNG_COLOR_TYPE_RGB, 8, std::nullopt});
  std::set<std::string> taken;
  for (int n = 1; n <= 9999; ++n) {
    // The first name has no number, so the 9999 names run from "p.webp" to "p (9999).webp", the
    // last one that is tried.
    const std::string name = n == 1 ? "p.webp" : "p (" + std::to_string(n) + ").webp";
    std::FILE* f = std::fopen((dest() / name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    taken.insert(name);
  }
  auto made = convert_one_file(source, webp_options(), dest(), g_never, {});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(), "unsupported: convert: no free file name");
  // The failed conversion must add no name and remove none, its own staging folder included.
  expect_destination(taken);
}

TEST_F(ConvertOneFile, CancelledWhileConvertingDiscardsTheStagedFile) {
  // This is not a real JPEG. The replaced export step never reads it, and the check of the source
  // goes by its name.
  write_file(tmp_ / "a.jpg", "jpeg");
  std::atomic<bool> cancel{false};
  ConvertSeams seams = system_convert_seams();
  fs::path staged_in;
  // Stands in for the export step and checks the options it is given: the quality raised from 0 to
  // the lowest value of 1, the metadata kept with its location, and the limit turned into a
  // long-edge size.
  seams.export_file = [&](const fs::path&, const fs::path& folder, const records::ExportOptions& options) {
    staged_in = folder;
    EXPECT_EQ(options.format, records::ExportFormat::jpeg);
    EXPECT_EQ(options.quality, 1);  // 0 clamped
    EXPECT_TRUE(options.keep_metadata);
    EXPECT_FALSE(options.strip_gps);
    EXPECT_EQ(options.size, (records::Size{records::SizeMode::maxLongEdge, 2560}));
    write_file(folder / "a.jpg", "converted");
    // Set after the staged file is written, so the conversion has to look at the flag again after
    // the export and before it places the file.
    cancel = true;  // the user stops while this file is under way
    return ThumbResult<fs::path>(folder / "a.jpg");
  };
  auto made =
      convert_one_file(tmp_ / "a.jpg", ConvertOptions{ConvertKind::compressJpg, 0, 2560}, dest(), cancel, {}, seams);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(), "cancelled");
  // Staging happens inside the destination, so that placing the file by a hard link does not have
  // to cross file systems.
  EXPECT_EQ(staged_in.parent_path(), dest());
  EXPECT_TRUE(staged_in.filename().string().starts_with(".marlun-convert-")) << staged_in;
  expect_destination({});
}

TEST_F(ConvertOneFile, ExportFailuresPassThroughUnchanged) {
  write_file(tmp_ / "IMG_1.HEIC", "heic");
  ConvertSeams seams = system_convert_seams();
  // Starts with a value, so finding it empty afterwards shows both that the export step ran and
  // that it was given no size.
  std::optional<records::Size> size = records::Size{};
  seams.export_file = [&](const fs::path&, const fs::path& folder, const records::ExportOptions& options) {
    size = options.size;
    // A half-made file in the staging folder must disappear with it when the export fails.
    write_file(folder / "partial", "x");
    return ThumbResult<fs::path>(thumb_fail(ThumbError::unsupported("export: this format needs the OS decoder")));
  };
  auto made =
      convert_one_file(tmp_ / "IMG_1.HEIC", ConvertOptions{ConvertKind::heicToJpg, 90, 0}, dest(), g_never, {}, seams);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(), "unsupported: export: this format needs the OS decoder");
  EXPECT_EQ(size, std::nullopt);  // maxEdge 0 is no size
  expect_destination({});
}

TEST_F(ConvertOneFile, ACompressedJpegIsSmallerAndNeverReplacesItsSource) {
  // The source lies in the destination itself, so the plain name is taken by the very file being
  // compressed.
  const fs::path source = dest() / "a.jpg";
  write_jpeg(source, 640, 480);
  // Read before the conversion, to show afterwards that the source is the same byte for byte.
  const std::string before = read_file(source);
  auto made = convert_one_file(source, ConvertOptions{ConvertKind::compressJpg, 70, std::nullopt}, dest(), g_never, {});
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_EQ(*made, dest() / "a (2).jpg");
  EXPECT_EQ(read_file(source), before);
  EXPECT_LT(fs::file_size(*made), before.size());
  expect_destination({"a.jpg", "a (2).jpg"});

  // GTEST_SKIP leaves the test at this point, so the checks that need no outside tool come before
  // it.
  if (!marlun::testing::have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  auto facts =
      marlun::testing::run_exiftool({"-s", "-Warning", "-Error", "-ImageWidth", "-ImageHeight", made->string()});
  ASSERT_TRUE(facts.has_value());
  // Warning and Error print a line only when there is something to report, so this exact text also
  // shows that exiftool found no fault in the file.
  EXPECT_EQ(*facts, "ImageWidth                      : 640\nImageHeight                     : 480\n");
}

// A JPEG already stored small grows when compressed at a higher quality: the
// original stays alone and the reason is given, instead of a larger "compressed" copy.
TEST_F(ConvertOneFile, ACompressionThatWouldGrowTheFileWritesNothing) {
  const fs::path source = dest() / "small.jpg";
  write_jpeg(source, 640, 480, 30);
  const std::string before = read_file(source);
  auto made = convert_one_file(source, ConvertOptions{ConvertKind::compressJpg, 95, std::nullopt}, dest(), g_never, {});
  ASSERT_FALSE(made.has_value());
  // Only the original's size is compared, as the size of the new JPEG depends on the encoder.
  EXPECT_TRUE(made.error().display().starts_with(
      fmt::format("unsupported: convert: not smaller than the original ({} → ", before.size())))
      << made.error().display();
  EXPECT_EQ(read_file(source), before);
  expect_destination({"small.jpg"});
}

TEST_F(ConvertOneFile, HeicFailsInTheExportStepAndLeavesNothing) {
  // The length is given because the text contains zero bytes, at which a plain C string would end.
  // The first four bytes hold that same length, 0x18 or 24, so the file is one file-type box with
  // no picture after it. The literal is split after \x18 because the f that follows is a hex
  // digit.
  write_file(tmp_ / "IMG_1.HEIC", std::string("\0\0\0\x18"
                                              "ftypheic\0\0\0\0mif1heic",
                                              24));
  // The system seams are used here, so the error comes from the real export step and not from a
  // replacement.
  auto made = convert_one_file(tmp_ / "IMG_1.HEIC", ConvertOptions{ConvertKind::heicToJpg, 90, std::nullopt}, dest(),
                               g_never, {});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().display(), "unsupported: export: this format needs the OS decoder");
  expect_destination({});
}

}  // namespace
}  // namespace marlun::decode
