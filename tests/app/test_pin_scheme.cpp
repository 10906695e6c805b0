// The pin scheme: how a pinned file is planned to reach its window, and
// each way of serving it, with the refusals by window, lock and state.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/schemes/pin_scheme.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/side_states.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {
namespace {

using app::AsIsSource;
using app::EmbeddedJpegSource;
using app::RenderSource;
using app::WebImagePlan;
using platform::shell::SchemeRequest;
using platform::shell::SchemeResponder;
using platform::shell::SchemeResponse;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A JPEG marker stream with a frame header of the given size (no decodable pixels).
Bytes marker_jpeg(std::uint32_t width, std::uint32_t height) {
  // JPEG numbers are big-endian and the frame height precedes the width, hence the order of the
  // two calls below. The frame length 0x11 is 17: two bytes of length, one of precision, two each
  // for height and width, one component count, and three bytes for each of three components.
  Bytes out{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 8};
  put_u16(out, height, false);
  put_u16(out, width, false);
  out.push_back(3);
  for (std::uint8_t c = 1; c <= 3; ++c) out.insert(out.end(), {c, 0x11, 0});
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0, 3, 0, 0, 63, 0});
  out.insert(out.end(), 32, 0x55);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The file's bytes with the place of its preview JPEG in them, to compare with the planned range.
// Offset and length stay 0 without a preview.
struct RawFile {
  std::string bytes;
  std::uint64_t jpeg_offset = 0;
  std::uint64_t jpeg_length = 0;
};

// A TIFF-based raw whose IFD0 carries the orientation and, when given, a preview JPEG.
RawFile raw_file(std::optional<std::pair<std::uint32_t, std::uint32_t>> preview, std::uint32_t orientation) {
  // Entries go in by rising tag number, as TIFF requires: 271 is the maker, 274 the orientation,
  // 513 and 514 the offset and length of an embedded JPEG. Without the last two the file is
  // planned as a rendering.
  TiffWriter w;
  TiffIfd ifd0{{w.ascii(271, "NIKON"), w.shorts(274, {orientation})}};
  Bytes jpeg;
  if (preview) {
    jpeg = marker_jpeg(preview->first, preview->second);
    const std::size_t blob = w.add_blob(jpeg);
    ifd0.entries.push_back(w.blob_offset(513, blob));
    ifd0.entries.push_back(w.blob_length(514, blob));
  }
  w.add_ifd(ifd0);
  const Bytes file = w.build();
  RawFile out{std::string(file.begin(), file.end())};
  if (preview) {
    // The writer decides where the blob lands, so its offset is read back from the finished file
    // by searching for the JPEG's bytes.
    auto at = std::search(file.begin(), file.end(), jpeg.begin(), jpeg.end());
    out.jpeg_offset = static_cast<std::uint64_t>(at - file.begin());
    out.jpeg_length = jpeg.size();
  }
  return out;
}

// The defaults 4000 and 3000 are the stored size that tests expect back in plans that take no size
// from the file; the embedded JPEG of a raw file overrides them.
WebImagePlan plan_of(const std::filesystem::path& path, std::uint64_t size, std::optional<std::int64_t> w = 4000,
                     std::optional<std::int64_t> h = 3000) {
  return app::plan_web_image_source(path, size, w, h, {});
}

// The test creates none of these files, so the plans here follow from the extension and the size
// alone. Upper-case extensions count like lower-case ones, and a name without an extension is
// rendered. The limit is inclusive: kLimit bytes are served as they are, kLimit + 1 are rendered.
TEST(PinPlan, ByKindExtensionAndSize) {
  constexpr std::uint64_t kLimit = app::kPinAsIsLimit;
  const WebImagePlan render{RenderSource{}, 4000, 3000, 1};
  auto as_is = [](std::string_view mime) { return WebImagePlan{AsIsSource{mime}, 4000, 3000, 1}; };
  struct Case {
    const char* path;
    std::uint64_t size;
    WebImagePlan want;
  } cases[] = {
      {"/p/a.JPG", 100, as_is("image/jpeg")},
      {"/p/a.jpe", 100, as_is("image/jpeg")},
      {"/p/a.jfif", 100, as_is("image/jpeg")},
      {"/p/a.png", 100, as_is("image/png")},
      {"/p/a.webp", 100, as_is("image/webp")},
      {"/p/a.gif", 100, as_is("image/gif")},
      {"/p/a.bmp", 100, as_is("image/bmp")},
      {"/p/a.AVIF", 100, as_is("image/avif")},
      {"/p/a.heic", 100, render},
      {"/p/a.hif", 100, render},
      {"/p/a.tif", 100, render},
      {"/p/a.psd", 100, render},
      {"/p/a.exr", 100, render},
      {"/p/a.pdf", 100, render},
      {"/p/a.mp4", 100, render},
      {"/p/noext", 100, render},
      {"/p/a.jpg", kLimit, as_is("image/jpeg")},
      {"/p/a.jpg", kLimit + 1, render},
      {"/p/a.avif", kLimit + 1, render},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_of(c.path, c.size), c.want) << c.path << " " << c.size;
}

// Width and height are converted separately, from signed 64-bit to unsigned 32-bit. Null, zero and
// negative become 0, and a value too large is clamped, not wrapped: 5,000,000,000 gives
// 4,294,967,295, where cutting off the high bits would give 705,032,704.
TEST(PinPlan, StoredSizesOnlyWhenPositive) {
  struct Case {
    std::optional<std::int64_t> w, h;
    std::uint32_t want_w, want_h;
  } cases[] = {
      {std::nullopt, std::nullopt, 0, 0},
      {0, -5, 0, 0},
      {640, std::nullopt, 640, 0},
      {5'000'000'000, 7, UINT32_MAX, 7},
  };
  for (const Case& c : cases) {
    const WebImagePlan p = plan_of("/p/a.png", 10, c.w, c.h);
    EXPECT_EQ(p.width, c.want_w);
    EXPECT_EQ(p.height, c.want_h);
  }
}

// Unlike the plans by extension, these read the file, so real files are written first. The planned
// size comes from the JPEG's frame header, turned upright: 1620 by 1080 under orientation 6
// becomes 1080 by 1620, and the 6 stays in the plan beside it.
TEST(PinPlan, RawFilesTakeTheirEmbeddedJpeg) {
  TempDir dir;
  const RawFile turned = raw_file(std::pair{1620u, 1080u}, 6);
  write_file(dir / "turned.nef", turned.bytes);
  const RawFile upright = raw_file(std::pair{1620u, 1080u}, 1);
  write_file(dir / "upright.NEF", upright.bytes);
  write_file(dir / "bare.nef", raw_file(std::nullopt, 1).bytes);
  write_file(dir / "garbage.nef", "garbage garbage garbage");

  const EmbeddedJpegSource turned_jpeg{turned.jpeg_offset, turned.jpeg_length};
  // The quarter turn swaps the embedded size; the bytes stay as stored.
  EXPECT_EQ(plan_of(dir / "turned.nef", turned.bytes.size()), (WebImagePlan{turned_jpeg, 1080, 1620, 6}));
  // Raw files take the embedded JPEG whatever their size.
  EXPECT_EQ(plan_of(dir / "turned.nef", 500ull << 20), (WebImagePlan{turned_jpeg, 1080, 1620, 6}));
  EXPECT_EQ(plan_of(dir / "upright.NEF", upright.bytes.size(), std::nullopt, std::nullopt),
            (WebImagePlan{EmbeddedJpegSource{upright.jpeg_offset, upright.jpeg_length}, 1620, 1080, 1}));
  // A raw file that offers no JPEG, cannot be parsed or does not exist is no error at planning
  // time. It falls back to a rendering with the stored size and orientation 1.
  const WebImagePlan render{RenderSource{}, 4000, 3000, 1};
  EXPECT_EQ(plan_of(dir / "bare.nef", 100), render);
  EXPECT_EQ(plan_of(dir / "garbage.nef", 100), render);
  EXPECT_EQ(plan_of(dir / "missing.nef", 100), render);
}

// Of these, ENOENT alone becomes 404. Errors from the system carry their number in the text; the
// short read has no errno and so no number.
TEST(PinIoErrors, NotFoundIs404AndTheRest500) {
  struct Case {
    IoError error;
    int status;
    std::string text;
  } cases[] = {
      {IoError::from_errno(ENOENT), 404, "No such file or directory (os error 2)"},
      {IoError::from_errno(ENOTDIR), 500, "Not a directory (os error 20)"},
      {IoError::from_errno(EACCES), 500, "Permission denied (os error 13)"},
      {IoError::unexpected_eof(), 500, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) EXPECT_EQ(app::io_error_answer(c.error), std::make_pair(c.status, c.text));
}

// A renderer that counts its calls and answers a small JPEG, an error or an exception.
struct FakeRenderer {
  enum class Mode { Jpeg, Fail, Throw };
  // fn() hands out callables that hold these two by shared pointer, so a test reads from its own
  // FakeRenderer what a callable recorded elsewhere. The log is a plain vector: read it once no
  // request is running.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  Mode mode = Mode::Jpeg;

  // A hex escape takes in as many hex digits as follow it. The r ends \xE0 here; a word starting
  // with a to f would be swallowed into the escape.
  static std::string jpeg() { return std::string("\xFF\xD8\xFF\xE0rendered\xFF\xD9"); }

  decode::PreviewRenderer fn() const {
    // The mode is copied when fn() is called, so set it before passing the renderer on. Calls are
    // counted before the mode is looked at, so failed renderings count too.
    return
        [calls = calls, seen = seen, mode = mode](const std::filesystem::path& path, std::uint32_t side,
                                                  decode::RenderMode m) -> decode::ThumbResult<decode::RenderedImage> {
          ++*calls;
          seen->push_back(fmt::format("{} {} {}", path.filename().string(), side, static_cast<int>(m)));
          if (mode == Mode::Throw) throw std::runtime_error("decoder bug");
          if (mode == Mode::Fail) return decode::thumb_fail(decode::ThumbError::unsupported("nope"));
          const std::string j = jpeg();
          decode::RenderedImage r;
          r.jpeg.assign(j.begin(), j.end());
          return r;
        };
  }
};

class PinSchemeTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in SetUp keeps the test body from running, so the bodies may rely on the
  // library and the `large` cache being there.
  void SetUp() override {
    auto db = open_library(tmp_ / "lib.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto large = decode::open_image_cache(tmp_ / "large");
    ASSERT_TRUE(large);
    app::AppStateParts parts;
    parts.data_dir = tmp_.path();
    parts.library = test_session(std::move(*db));
    parts.large = std::move(*large);
    test_.app.states().manage(std::make_shared<app::AppState>(std::move(parts)));
    test_.open();
  }

  // Pins `file` to `label` as pinning does: its size and time now, and its plan.
  app::PinRecord pin(const std::string& label, const std::filesystem::path& file,
                     std::optional<WebImagePlan> plan = std::nullopt) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    app::PinRecord record;
    record.name = file.filename().string();
    record.path = file;
    record.size = static_cast<std::uint64_t>(st.st_size);
    record.modified_ms = decode::file_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // Unless the test gives a plan, it is worked out from the file as it is now and kept in the
    // record. Later changes to the file do not touch it, which the truncation test relies on.
    record.plan = plan ? *plan : app::plan_web_image_source(file, record.size, 100, 80, {});
    app::Pins& pins = *test_.app.states().try_get<app::Pins>();
    // Requests look records up in this same map, so it is changed under its mutex. Pinning to a
    // label again replaces the record.
    std::lock_guard lock(pins.mutex);
    pins.windows[label] = record;
    return record;
  }

  SchemeResponse serve(std::string_view label, const FakeRenderer& renderer = {}) {
    // The responder writes into this local, so the answer has to arrive before serve_pin_request
    // returns. No answer would come back as a default response.
    SchemeResponse got;
    app::serve_pin_request(test_.app, label, SchemeRequest{"pin://localhost/img", "GET", {}},
                           SchemeResponder([&](SchemeResponse r) { got = std::move(r); }), renderer.fn());
    return got;
  }
  SchemeResponse from(std::string_view label, std::string uri, const FakeRenderer& renderer = {}) {
    // The promise also covers an answer given after the handler has returned. An answer that never
    // came would hang the test, and a second one would make set_value throw.
    std::promise<SchemeResponse> answer;
    auto got = answer.get_future();
    app::handle_pin_request(test_.app, label, SchemeRequest{std::move(uri), "GET", {}},
                            SchemeResponder([&](SchemeResponse r) { answer.set_value(std::move(r)); }), renderer.fn());
    return got.get();
  }

  // Compared as a vector, so the order of the headers counts as well as their values.
  static Headers picture_headers(std::string mime) {
    return {{"content-type", std::move(mime)}, {"x-content-type-options", "nosniff"}, {"cache-control", "no-store"}};
  }

  // Declared before the application and so destroyed after it: the folder outlives the open
  // library and cache.
  TempDir tmp_;
  TestApp test_;
};

// The label is checked first, by exact case and with its dash: PIN-1 and pin get 403 like another
// window. A label of the right form without a record, such as pin-7, gets 404, the same answer a
// window gets once its record is removed.
TEST_F(PinSchemeTest, OnlyPinWindowsWithARecordAreServed) {
  write_file(tmp_ / "a.png", "png bytes");
  pin("pin-1", tmp_ / "a.png");
  struct Case {
    const char* label;
    int status;
    const char* body;
  } cases[] = {
      {"main", 403, "pin images are served to pin windows only"},
      {"item-1", 403, "pin images are served to pin windows only"},
      {"PIN-1", 403, "pin images are served to pin windows only"},
      {"pin", 403, "pin images are served to pin windows only"},
      {"pin-7", 404, "pin closed"},
      {"pin-1", 200, "png bytes"},
  };
  for (const Case& c : cases) {
    const SchemeResponse r = serve(c.label);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_EQ(r.body, c.body) << c.label;
  }
  app::remove_pin_window(*test_.app.states().try_get<app::Pins>(), "pin-1");
  EXPECT_EQ(serve("pin-1").body, "pin closed");
}

// The record's size does not bound what is sent: it was 5 bytes at pinning, and the 14 bytes
// written later are served whole.
TEST_F(PinSchemeTest, AFileAsItIsNow) {
  write_file(tmp_ / "a.png", "first");
  pin("pin-1", tmp_ / "a.png");
  SchemeResponse r = serve("pin-1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, picture_headers("image/png"));
  EXPECT_EQ(r.body, "first");
  // Replaced on disk: served as it now is.
  write_file(tmp_ / "a.png", "second, longer");
  EXPECT_EQ(serve("pin-1").body, "second, longer");
  std::filesystem::remove(tmp_ / "a.png");
  r = serve("pin-1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "No such file or directory (os error 2)");
  EXPECT_EQ(r.headers, (Headers{{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}}));
  // A folder in the file's place is another failure than a missing file.
  std::filesystem::create_directory(tmp_ / "a.png");
  // Linux lets a folder be opened for reading and fails at the read, while a missing file already
  // fails at opening.
  r = serve("pin-1");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Is a directory (os error 21)");
}

TEST_F(PinSchemeTest, AnEmbeddedJpegByItsRange) {
  const RawFile raw = raw_file(std::pair{1620u, 1080u}, 6);
  write_file(tmp_ / "r.nef", raw.bytes);
  const app::PinRecord record = pin("pin-2", tmp_ / "r.nef");
  ASSERT_TRUE(std::holds_alternative<EmbeddedJpegSource>(record.plan.source));
  const SchemeResponse r = serve("pin-2");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, picture_headers("image/jpeg"));
  EXPECT_EQ(r.body, raw.bytes.substr(raw.jpeg_offset, raw.jpeg_length));

  // Truncated inside the range: the range is never served short.
  std::filesystem::resize_file(tmp_ / "r.nef", raw.jpeg_offset + raw.jpeg_length - 1);
  // One byte short: the record still asks for the whole range, while the file now ends just before
  // the range does. A picture cut off without notice would look like a success.
  EXPECT_EQ(serve("pin-2").status, 500);
  EXPECT_EQ(serve("pin-2").body, "failed to fill whole buffer");
  // A length far beyond the file fails the same way, without a buffer of that length.
  pin("pin-3", tmp_ / "r.nef", WebImagePlan{EmbeddedJpegSource{raw.jpeg_offset, 1ull << 62}, 0, 0, 1});
  EXPECT_EQ(serve("pin-3").body, "failed to fill whole buffer");
  // Offset plus length overflows here: (2^64 - 2) + 10 wraps to 8, which a plain sum would take
  // for an end near the start of the file. The request must fail all the same.
  pin("pin-4", tmp_ / "r.nef", WebImagePlan{EmbeddedJpegSource{UINT64_MAX - 1, 10}, 0, 0, 1});
  EXPECT_EQ(serve("pin-4").status, 500);

  std::filesystem::remove(tmp_ / "r.nef");
  EXPECT_EQ(serve("pin-2").status, 404);
  EXPECT_EQ(serve("pin-2").body, "No such file or directory (os error 2)");
}

TEST_F(PinSchemeTest, ARenderingThroughThePreviewCache) {
  write_file(tmp_ / "a.tif", "tiff bytes");
  pin("pin-1", tmp_ / "a.tif");
  FakeRenderer renderer;
  SchemeResponse r = serve("pin-1", renderer);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, picture_headers("image/jpeg"));
  EXPECT_EQ(r.body, FakeRenderer::jpeg());
  EXPECT_EQ(*renderer.seen, std::vector<std::string>{"a.tif 4096 1"});  // 4096 pixels, preview mode
  // Later requests, even after the file is gone, come from the cache entry.
  EXPECT_EQ(serve("pin-1", renderer).body, FakeRenderer::jpeg());
  // The cache entry is found by the path, size and time kept in the record, so the lookup needs
  // nothing from the file itself. Three requests therefore cost one rendering.
  std::filesystem::remove(tmp_ / "a.tif");
  EXPECT_EQ(serve("pin-1", renderer).body, FakeRenderer::jpeg());
  EXPECT_EQ(*renderer.calls, 1);
  // The entry lives in `large`.
  const auto entry = decode::cache_entry_path(
      *test_.state()->large, tmp_ / "a.tif", test_.app.states().try_get<app::Pins>()->windows["pin-1"].size,
      test_.app.states().try_get<app::Pins>()->windows["pin-1"].modified_ms, 4096, decode::CacheKind::Preview);
  EXPECT_TRUE(std::filesystem::exists(entry));
}

TEST_F(PinSchemeTest, RenderingFailuresAndFaults) {
  write_file(tmp_ / "a.psd", "psd");
  write_file(tmp_ / "b.psd", "psd");
  // Two files, because the successful request further down leaves a cache entry for a.psd, which
  // would go on answering after the file is gone. b.psd is not rendered, so its removal is
  // noticed.
  pin("pin-1", tmp_ / "a.psd");
  pin("pin-2", tmp_ / "b.psd");
  FakeRenderer failing;
  failing.mode = FakeRenderer::Mode::Fail;
  EXPECT_EQ(serve("pin-1", failing).status, 415);
  EXPECT_EQ(serve("pin-1", failing).body, "unsupported: nope");
  FakeRenderer throwing;
  throwing.mode = FakeRenderer::Mode::Throw;
  EXPECT_EQ(serve("pin-1", throwing).status, 500);
  EXPECT_EQ(serve("pin-1", throwing).body, "decoder panic");
  // A failed request changes nothing: the next one tries again.
  EXPECT_EQ(serve("pin-1").status, 200);
  // Gone before any entry was written.
  std::filesystem::remove(tmp_ / "b.psd");
  // This renderer would answer a JPEG whatever the path, so the error comes from a step outside
  // it. It is reported as a rendering failure, 415, where a missing file served as is gives 404.
  EXPECT_EQ(serve("pin-2").status, 415);
  EXPECT_EQ(serve("pin-2").body, "io: No such file or directory (os error 2)");
}

TEST_F(PinSchemeTest, TheUrlIsNeverReadAndTheLockComesFirst) {
  write_file(tmp_ / "a.gif", "GIF89a");
  pin("pin-1", tmp_ / "a.gif");
  for (const char* uri : {"pin://localhost/img", "pin://localhost/other?x=1", "pin://elsewhere", "pin:"}) {
    const SchemeResponse r = from("pin-1", uri);
    EXPECT_EQ(r.status, 200) << uri;
    EXPECT_EQ(r.body, "GIF89a") << uri;
  }
  // Asked while no lock is set, main gets the 403 for its label. Below, the same label gets 423,
  // and so does pin-9, which has no record: the lock is looked at before label and record.
  EXPECT_EQ(from("main", "pin://localhost/img").status, 403);
  test_.app.states().emplace<app::AppLock>(tmp_ / "app-lock.json",
                                           app::AppLock::Fields{"", std::string("$argon2id$x"), false}, true);
  for (const char* label : {"pin-1", "main", "pin-9"}) {
    const SchemeResponse r = from(label, "pin://localhost/img");
    EXPECT_EQ(r.status, 423) << label;
    EXPECT_EQ(r.body, "locked") << label;
  }
}

TEST(PinSchemeWithout, AppStateOrPins) {
  TempDir tmp;
  write_file(tmp / "a.tif", "tiff");
  write_file(tmp / "a.png", "png");
  SchemeResponse got;
  auto responder = [&] { return SchemeResponder([&](SchemeResponse r) { got = std::move(r); }); };
  {
    // The early states are there, AppState is not: only renderings need it.
    TestApp test;
    app::Pins& pins = *test.app.states().try_get<app::Pins>();
    // A default plan asks for a rendering, which needs AppState and gets 503 without it. The file
    // served as is needs nothing but its pin.
    pins.windows["pin-1"] = app::PinRecord{1, "a", tmp / "a.tif", WebImagePlan{}, 4, 0};
    pins.windows["pin-2"] = app::PinRecord{2, "b", tmp / "a.png", WebImagePlan{AsIsSource{"image/png"}}, 3, 0};
    app::serve_pin_request(test.app, "pin-1", {}, responder(), FakeRenderer{}.fn());
    EXPECT_EQ(got.status, 503);
    EXPECT_EQ(got.body, "app not ready");
    app::serve_pin_request(test.app, "pin-2", {}, responder(), FakeRenderer{}.fn());
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "png");
  }
  {
    // Built by hand over a headless shell, this application has no Pins state, and the request is
    // answered with 503 before a record can be looked for.
    platform::shell::HeadlessShell shell;
    app::Application bare(shell, {}, app::app_commands());
    app::serve_pin_request(bare, "pin-1", {}, responder(), FakeRenderer{}.fn());
    EXPECT_EQ(got.status, 503);
    EXPECT_EQ(got.body, "pins unavailable");
  }
}

}  // namespace
}  // namespace marlun::testing
