// The thumb and preview schemes, called as the shell calls them (a label, the
// request, a responder), on a generated library with real caches and pools
// and a fake renderer; and the commands that go through the same caches.

#include "app/commands/schemes/image_requests.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <stdexcept>

#include "app/commands/schemes/thumbnail_service.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/item_platform.hpp"
#include "app/runtime/lifo.hpp"
#include "core/base/threads.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "decode/thumbs/palette.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/jpeg_encoder.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using app::SchemeRequest;
using app::SchemeResponder;
using app::SchemeResponse;
using decode::CacheKind;
using decode::RenderMode;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Upper bound for every wait that is expected to succeed. The waits end as soon as their condition
// holds, so a passing test does not take this long.
constexpr auto kPatience = 30s;
// Two fill the large-decode gate's budget.
constexpr std::uint64_t kLargeDecode = 300ull << 20;
constexpr std::int64_t kRowMtimeMs = 1000;  // what add_item stores
// Whole header list of a plain text answer. Tests compare it with ==, so an added, missing or
// reordered header fails them.
const std::vector<std::pair<std::string, std::string>> kTextHeaders = {{"content-type", "text/plain; charset=utf-8"},
                                                                       {"cache-control", "no-store"}};

// Linux limits a thread name to 15 characters and a terminator, so the buffer is large enough. It
// starts zeroed, so a failed call gives an empty name.
std::string this_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What the fake renderer was asked, and on which pool's thread.
struct RenderCall {
  std::string file;
  std::uint32_t side = 0;
  RenderMode mode = RenderMode::Thumbnail;
  // Read inside render, so it names the thread that did the rendering and not the one that asked.
  // The network test tells the pools apart by it.
  std::string thread;
};

// Renders by the file's name: "bad…" fails, "boom…" throws, "hold…" waits
// until released, "net…" hands back the source itself (never cached),
// "real…" is a real JPEG of one colour, "large…" takes a slot of the
// large-decode gate as a big decode does; anything else is a small fake JPEG
// naming the file and the side.
class FakeRenderer {
 public:
  // The returned function shares ownership of the state, so copies of it held by the services or
  // by a worker stay valid whatever happens to this object.
  decode::PreviewRenderer function() {
    return
        [s = state_](const fs::path& path, std::uint32_t side, RenderMode mode) { return s->render(path, side, mode); };
  }
  // Returns a copy made under the mutex, because a worker may be adding a call at the same time.
  std::vector<RenderCall> calls() {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // File names in the order the renderings began, which is how the tests check both queue order
  // and that refused requests did not render.
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.file);
    return out;
  }
  // Forgets only the recorded calls. The holding and released flags keep their values.
  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
  }
  // Waits until a "hold" rendering has begun.
  bool wait_held() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kPatience, [&] { return state_->holding; });
  }
  // The flag stays set, so a later "hold" rendering passes straight through and a second call,
  // such as the one in TearDown, does no harm.
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->released = true;
    }
    state_->changed.notify_all();
  }

  // Starts with FF D8, the JPEG start-of-image marker, then names its origin: "a.jpg" at 256 gives
  // those two bytes and "a.jpg@256". A test can therefore read from an answer's body which file
  // and which side were rendered.
  static std::string fake_jpeg(std::string_view file, std::uint32_t side) {
    return fmt::format("\xFF\xD8{}@{}", file, side);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<RenderCall> calls;
    // Set by the first "hold" rendering and not cleared again, so wait_held() tells only that one
    // such rendering has begun.
    bool holding = false;
    bool released = false;

    // The call is recorded before anything can fail or block, so "bad" and "boom" files are
    // counted as well.
    decode::ThumbResult<decode::RenderedImage> render(const fs::path& path, std::uint32_t side, RenderMode mode) {
      const std::string file = path.filename().string();
      {
        // The lock covers the recording and the hold only. While waiting, the condition variable
        // gives the mutex up, so calls() and release() still work, and the block ends before the
        // gate below, where a rendering may wait for long.
        std::unique_lock lock(mutex);
        calls.push_back({file, side, mode, this_thread_name()});
        if (file.starts_with("hold")) {
          holding = true;
          changed.notify_all();
          // If nobody releases it, the rendering goes on after kPatience instead of blocking its
          // thread for good.
          changed.wait_for(lock, kPatience, [&] { return released; });
        }
      }
      if (file.starts_with("large")) {
        // The slot lives only to the closing brace. A large rendering therefore waits for room at
        // the gate, passes, and has given its share back before it returns an image.
        const decode::LargeDecodeSlot slot(kLargeDecode);
      }
      // The two kinds of failure reach the caller differently: this returned error becomes a 415
      // with its text, while the exception on the next line becomes "500 decoder panic".
      if (file.starts_with("bad")) return decode::thumb_fail(decode::ThumbError::unsupported("no picture here"));
      if (file.starts_with("boom")) throw std::runtime_error("decoder crashed");
      decode::RenderedImage out;
      // A picture that really decodes is needed where the palette is read from the thumbnail; the
      // fake bytes are only a marker followed by text.
      if (file.starts_with("real")) {
        JpegEncodeSpec spec;
        spec.width = spec.height = 16;
        out.jpeg = encode_jpeg(spec);
      } else {
        const std::string bytes = fake_jpeg(file, side);
        out.jpeg.assign(bytes.begin(), bytes.end());
      }
      // Marks the result as the source itself, which keeps it out of the cache, so each request
      // for a "net" file renders again.
      out.is_source_file = file.starts_with("net");
      return out;
    }
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Drives the scheme handlers directly and turns their responders into futures, so a test can hold
// one request open while it sends others. Everything the caches write lies under the test's own
// folder.
class ImageRequests : public ItemAppTest {
 protected:
  // Releases first, so that a worker still inside a "hold" rendering, as after a failed assertion,
  // can finish instead of sitting out kPatience while the application is taken down.
  void TearDown() override {
    renderer_.release();
    ItemAppTest::TearDown();
  }

  // The application with AppState as set-up makes it: real caches under the
  // test's folder and real pools, the view pool as small as a test needs.
  void start_images(unsigned view_threads = 2, std::size_t view_capacity = app::kViewPoolCapacity) {
    // The services have to be complete before TestApp is built from them. Tests that need media
    // readers or a clipboard platform therefore set them in services_ before calling this
    // function.
    services_.preview_renderer = renderer_.function();
    app::install_thumbnail_service(services_, no_threads_);
    app_ = std::make_unique<TestApp>(services_);
    app_->app.states().emplace<app::ItemWindows>();
    app::AppStateParts parts;
    parts.data_dir = tmp_ / "data";
    parts.library = test_session(db_);
    auto thumbs = decode::prepare_cache_dirs(tmp_ / "cache" / "thumbs");
    auto large = decode::open_image_cache(tmp_ / "cache" / "large");
    auto view = app::new_lifo_pool(app_->app.threads(), view_threads, view_capacity, app::kViewPoolName);
    // Network files get a pool with a single worker and its own thread name, separate from the
    // view pool whose size the tests choose.
    auto view_net = app::new_lifo_pool(app_->app.threads(), 1, app::kViewNetPoolCapacity, app::kViewNetPoolName);
    // All four results are checked together before any of them is dereferenced below.
    ASSERT_TRUE(thumbs && large && view && view_net);
    parts.thumbs = *thumbs;
    parts.large = *large;
    parts.view = *view;
    parts.view_net = *view_net;
    app_->app.states().manage(std::make_shared<app::AppState>(std::move(parts)));
    app_->open();
    folder_ = insert_folder(photos_.string());
  }

  // An item whose file has exactly the size and time its row records, so
  // that a miss names the entry by the row's values.
  std::int64_t add_photo(const std::string& name) {
    // add_item creates the file, so the time is set afterwards; writing the file later would move
    // it. from_sys converts between the epochs of the system and file clocks, and 1000 ms becomes
    // one second after the Unix epoch.
    const std::int64_t id = add_item({name, "jpg"});
    const std::chrono::sys_time<std::chrono::milliseconds> written{std::chrono::milliseconds(kRowMtimeMs)};
    fs::last_write_time(photos_ / name, fs::file_time_type::clock::from_sys(written));
    return id;
  }

  // The responder shares ownership of the promise, so the answer may come from another thread long
  // after this function has returned. A second answer to the same request would make set_value
  // throw. URIs that do not start with "preview:" go to the thumb handler.
  std::future<SchemeResponse> ask_async(std::string_view label, std::string uri,
                                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto promise = std::make_shared<std::promise<SchemeResponse>>();
    auto answer = promise->get_future();
    SchemeResponder responder([promise](SchemeResponse r) { promise->set_value(std::move(r)); });
    SchemeRequest request{uri, "GET", std::move(headers)};
    if (uri.starts_with("preview:"))
      app::handle_preview_request(app_->app, label, std::move(request), std::move(responder));
    else
      app::handle_thumb_request(app_->app, label, std::move(request), std::move(responder));
    return answer;
  }
  // Bounds the wait, so a lost answer fails the test instead of hanging it. The status 0 returned
  // then matches no real answer, and the caller's own comparison fails too.
  SchemeResponse ask(std::string_view label, std::string uri,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto answer = ask_async(label, std::move(uri), std::move(headers));
    if (answer.wait_for(kPatience) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {0, {}, "<no answer>"};
    }
    return answer.get();
  }
  // "status body".
  std::string said(std::string_view label, std::string uri) { return brief(ask(label, std::move(uri))); }
  // Joins status and body so that one comparison covers both, as in "404 unknown id".
  static std::string brief(const SchemeResponse& r) { return std::to_string(r.status) + " " + r.body; }

  static std::string thumb(std::int64_t id, std::string_view query) {
    return fmt::format("thumb://localhost/{}?{}", id, query);
  }
  // Expected answer for a successful rendering. The tests use it for previews as well, since the
  // fake writes the same kind of bytes in both modes.
  std::string ok_thumb(std::string_view file, std::uint32_t side) {
    return "200 " + FakeRenderer::fake_jpeg(file, side);
  }

  // Computes where an entry should lie from the values the item's row holds: the size 100 and the
  // time kRowMtimeMs. It finds the entry only if the file on disk agrees with them, which is what
  // add_photo arranges.
  fs::path entry(CacheKind kind, bool large, const std::string& file, std::uint32_t side) {
    const decode::ImageCache& cache = large ? *state().large : *state().thumbs;
    return decode::cache_entry_path(cache, photos_ / file, 100, kRowMtimeMs, side, kind);
  }
  // Clears the file from both caches, so the next request is a miss whichever cache its size
  // belongs to.
  void evict(const std::string& file) {
    ASSERT_TRUE(decode::evict_cached_images(*state().thumbs, photos_ / file));
    ASSERT_TRUE(decode::evict_cached_images(*state().large, photos_ / file));
  }

  FakeRenderer renderer_;
  // The renderer is the fake's, so no decoder borrows a thread.
  NoThreads no_threads_;
};

// Checks each case three ways: the side the renderer was asked for, the cache the entry landed in,
// and a second request that must be served without rendering.
TEST_F(ImageRequests, SizeClassesFollowTheSchemeAndPickTheCache) {
  start_images();
  const auto id = add_photo("a.jpg");
  struct Case {
    const char* scheme;
    const char* query;
    std::uint32_t side;
    bool large;
  };
  // Thumbnails go up to the next of 256, 512 and 1024, so s=257 renders at 512, and s=513 renders
  // at 1024 in the large cache. A missing or unreadable size gives 512. Previews keep the number
  // asked for within 512 to 8192, so 100 becomes 512, 3000 stays and 20000 becomes 8192; without a
  // usable number they take 2560.
  const Case cases[] = {
      {"thumb", "s=0", 256, false},       {"thumb", "s=256", 256, false},    {"thumb", "s=257", 512, false},
      {"thumb", "s=512", 512, false},     {"thumb", "s=513", 1024, true},    {"thumb", "s=abc", 512, false},
      {"thumb", "v=1", 512, false},       {"thumb", "s=-1", 512, false},     {"thumb", "s=+300", 512, false},
      {"preview", "s=100", 512, true},    {"preview", "s=3000", 3000, true}, {"preview", "s=8191", 8191, true},
      {"preview", "s=20000", 8192, true}, {"preview", "v=2", 2560, true},    {"preview", "s=-5", 2560, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.scheme, c.query));
    // Several cases share a side, for example s=0 and s=256. Without the eviction the later one
    // would be answered from the cache and the count of one rendering would fail.
    evict("a.jpg");
    renderer_.clear();
    const bool preview = std::string_view(c.scheme) == "preview";
    EXPECT_EQ(said("main", fmt::format("{}://localhost/{}?{}", c.scheme, id, c.query)), ok_thumb("a.jpg", c.side));
    const auto calls = renderer_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].side, c.side);
    EXPECT_EQ(calls[0].mode, preview ? RenderMode::Preview : RenderMode::Thumbnail);
    const CacheKind kind = preview ? CacheKind::Preview : CacheKind::Thumbnail;
    EXPECT_TRUE(fs::exists(entry(kind, c.large, "a.jpg", c.side))) << "written to the expected cache";
    EXPECT_FALSE(fs::exists(entry(kind, !c.large, "a.jpg", c.side))) << "and not to the other";
    // Asked again, the entry answers without a rendering.
    EXPECT_EQ(said("main", fmt::format("{}://localhost/{}?{}", c.scheme, id, c.query)), ok_thumb("a.jpg", c.side));
    EXPECT_EQ(renderer_.calls().size(), 1u);
  }
}

// Separates ids that cannot be read (400) from ids that can be read but name no item (404).
TEST_F(ImageRequests, TheItemIdIsTheFirstPathSegment) {
  start_images();
  const auto id = add_photo("a.jpg");
  // The segment may be followed by another segment or an encoded space, but not by letters.
  // 9223372036854775808 is one more than a signed 64-bit integer holds, so it is a bad id; the
  // number just below it is readable and merely unknown, as is -3.
  const std::pair<std::string, std::string> cases[] = {
      {fmt::format("/{}/x", id), ok_thumb("a.jpg", 256)},
      {fmt::format("/{}%20", id), ok_thumb("a.jpg", 256)},
      {fmt::format("//{}", id), ok_thumb("a.jpg", 256)},
      {fmt::format("/{}abc", id), "400 bad id"},
      {"/", "400 bad id"},
      {"", "400 bad id"},
      {"/+", "400 bad id"},
      {"/-", "400 bad id"},
      {"/9223372036854775808", "400 bad id"},
      {"/9223372036854775807", "404 unknown id"},
      {"/999", "404 unknown id"},
      {"/-3", "404 unknown id"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(said("main", "thumb://localhost" + path + "?s=256"), want) << path;
}

TEST_F(ImageRequests, TheLibraryKeyIsCheckedOnlyWhenGivenAndByteForByte) {
  start_images();
  const auto id = add_photo("a.jpg");
  std::string other = key();
  // Changes the last character only, so the wrong key has the right length and differs at the very
  // end.
  other.back() = other.back() == '0' ? '1' : '0';
  std::string upper = key();
  // The cast to unsigned char is required because toupper is undefined for negative values. The
  // result differs from the key only if the key contains a lower-case letter.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<std::string, std::string> cases[] = {
      {"s=256&l=" + key(), ok_thumb("a.jpg", 256)},
      {"s=256", ok_thumb("a.jpg", 256)},
      {"s=256&l", ok_thumb("a.jpg", 256)},  // no "=": no key given
      {"s=256&l=", "409 library switched"},
      {"s=256&l=" + other, "409 library switched"},
      {"s=256&l=" + upper, "409 library switched"},
      {"s=256&l=" + key() + "&l=x", ok_thumb("a.jpg", 256)},  // the first decides
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(said("main", thumb(id, query)), want) << query;
}

// A "v" in the query, even without a value, marks the address as versioned, and the answer may be
// kept for 31536000 seconds, which is 365 days. Without it the answer must be revalidated before
// reuse.
TEST_F(ImageRequests, AnswersCarryTheirHeadersInOrder) {
  start_images();
  const auto id = add_photo("a.jpg");
  const auto with_version = ask("main", thumb(id, "s=256&v"));
  EXPECT_EQ(with_version.headers, (std::vector<std::pair<std::string, std::string>>{
                                      {"content-type", "image/jpeg"},
                                      {"x-content-type-options", "nosniff"},
                                      {"cache-control", "public, max-age=31536000, immutable"}}));
  EXPECT_EQ(ask("main", thumb(id, "s=256&v=7")).headers, with_version.headers);
  EXPECT_EQ(ask("main", thumb(id, "s=256")).headers[2],
            (std::pair<std::string, std::string>{"cache-control", "no-cache"}));
  EXPECT_EQ(ask("main", thumb(999, "s=256")).headers, kTextHeaders);
}

// The page's workers fetch large previews to decode them; only the
// application's own origin may read the bytes, whatever the answer.
TEST_F(ImageRequests, OnlyTheApplicationsOwnPageMayReadAPreview) {
  start_images();
  const auto id = add_photo("a.jpg");
  const auto bad = add_photo("bad.jpg");
  // Reduces an answer to its status and the two headers that decide who may read it, in the order
  // they were sent.
  const auto readers = [&](const std::string& uri, std::vector<std::pair<std::string, std::string>> headers) {
    const SchemeResponse r = ask("main", uri, std::move(headers));
    std::string seen = std::to_string(r.status);
    for (const auto& [name, value] : r.headers)
      if (name == "access-control-allow-origin" || name == "vary") seen += " " + name + "=" + value;
    return seen;
  };
  const std::string preview = fmt::format("preview://localhost/{}?s=2560&v=1", id);
  const std::string unsupported = fmt::format("preview://localhost/{}?s=2560", bad);
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
      {{{"Origin", "app://localhost"}}, "200 vary=Origin access-control-allow-origin=app://localhost"},
      {{}, "200 vary=Origin"},
      {{{"origin", "qplugin://com.example.tool"}}, "200 vary=Origin"},
      {{{"origin", "null"}}, "200 vary=Origin"},
      {{{"origin", "app://localhost.example"}}, "200 vary=Origin"},
      {{{"origin", "http://app.localhost"}}, "200 vary=Origin"},
  };
  for (const auto& [headers, want] : cases)
    EXPECT_EQ(readers(preview, headers), want) << (headers.empty() ? "no origin" : headers[0].second);
  // A refusal is readable too, so the worker can say why.
  EXPECT_EQ(readers(unsupported, {{"origin", "app://localhost"}}),
            "415 vary=Origin access-control-allow-origin=app://localhost");
  // Thumbnails are only ever shown.
  EXPECT_EQ(readers(thumb(id, "s=256"), {{"origin", "app://localhost"}}), "200");
}

// A refused window gets a 403 without anything being rendered for it.
TEST_F(ImageRequests, WindowsThatMayNotSeePicturesAreRefusedBeforeAnyWork) {
  start_images();
  const auto id = add_photo("a.jpg");
  // The three rules differ in how much of the label they match. "pin-" is a prefix, so "pinned"
  // passes. "pinterest" counts alone or followed by a dash, so "pinterested" passes. Everything
  // shown that begins with "plugin" is refused, "plugins" included.
  const std::pair<const char*, std::string> cases[] = {
      {"pin-1", "403 pin"},
      {"pin-", "403 pin"},
      {"pinterest", "403 pinterest"},
      {"pinterest-side", "403 pinterest"},
      {"plugin:com_example_tool", "403 plugin"},
      {"plugin-svc:abc", "403 plugin"},
      {"plugin-insp:abc", "403 plugin"},
      {"plugins", "403 plugin"},
      {"main", ok_thumb("a.jpg", 256)},
      {"item-3", ok_thumb("a.jpg", 256)},
      {"pinned", ok_thumb("a.jpg", 256)},
      {"pinterested", ok_thumb("a.jpg", 256)},
  };
  for (const auto& [label, want] : cases) EXPECT_EQ(said(label, thumb(id, "s=256")), want) << label;
  // Four labels are allowed and ask for the same thumbnail: "main" renders it and the other three
  // find it in the cache.
  EXPECT_EQ(renderer_.calls().size(), 1u) << "one rendering, then the cache";
}

// The application lock is looked at before the window's label: "pin-1" gets 423 here, where it
// would otherwise get 403.
TEST_F(ImageRequests, WhileTheApplicationIsLockedEveryWindowIsRefused) {
  start_images();
  const auto id = add_photo("a.jpg");
  app_->app.states().emplace<app::AppLock>(tmp_ / "data" / "app-lock.json", app::AppLock::Fields{"", "$hash", false},
                                           true);
  for (const char* label : {"main", "item-3", "pin-1", "pinterest", "plugin:abc", ""}) {
    EXPECT_EQ(said(label, thumb(id, "s=256")), "423 locked") << label;
    EXPECT_EQ(said(label, fmt::format("preview://localhost/{}", id)), "423 locked") << label;
  }
  EXPECT_TRUE(renderer_.calls().empty());
}

TEST_F(ImageRequests, TheJobAnswersEachFailureWithItsOwnStatus) {
  start_images();
  const auto hidden = add_photo("hidden.jpg");
  const auto bad = add_photo("bad.jpg");
  const auto boom = add_photo("boom.jpg");
  // This item has a row but no file on disk, so the look at the file that follows a cache miss
  // fails before any rendering.
  const auto gone = add_item({"gone.jpg", "jpg", 100, false});
  lock_items({hidden});
  EXPECT_EQ(said("main", thumb(hidden, "s=256")), "403 folder locked");
  EXPECT_EQ(said("main", thumb(bad, "s=256")), "415 unsupported: no picture here");
  EXPECT_EQ(said("main", thumb(boom, "s=256")), "500 decoder panic");
  // The row's values name no entry and the file cannot be looked at.
  EXPECT_THAT(said("main", thumb(gone, "s=256")), StartsWith("415 io: "));
  // Neither the locked item nor the absent file reached the renderer.
  EXPECT_EQ(renderer_.files(), (std::vector<std::string>{"bad.jpg", "boom.jpg"}));
  EXPECT_EQ(ask("main", thumb(bad, "s=256")).headers, kTextHeaders);

  // A lock check that cannot be made hides the picture as well.
  const auto a = add_photo("a.jpg");
  // Without the table the query behind the lock check fails, and an unlocked item is refused just
  // like a locked one.
  sql("DROP TABLE vfolder_items");
  EXPECT_EQ(said("main", thumb(a, "s=256")), "403 folder locked");
}

// Builds the application by hand instead of through start_images, because that would put the
// AppState in place.
TEST_F(ImageRequests, WithoutAppStateNothingIsQueued) {
  app_ = std::make_unique<TestApp>(services_);
  app_->open();
  EXPECT_EQ(said("main", "thumb://localhost/1?s=256"), "503 library not open");
  EXPECT_EQ(said("main", "preview://localhost/1"), "503 library not open");
}

TEST_F(ImageRequests, NetworkItemsGoToTheirOwnPoolOnceTheSessionKnowsThem) {
  start_images();
  const auto net = add_photo("net.jpg");
  FolderRow network;
  network.path = photos_.string();
  network.volume_kind = "network";
  // Tells the session that the photos folder is on a network volume, although the files are local.
  // Only the routing between pools changes.
  app::refresh_network_roots(*state().session(), {network});
  // Not yet in the session's memory: the queue step does not look it up.
  EXPECT_EQ(said("main", thumb(net, "s=256")), ok_thumb("net.jpg", 256));
  // The first request ran on the view pool and let the session learn where the item lies, so this
  // second one can be routed to view-net when it is queued.
  EXPECT_EQ(said("main", thumb(net, "s=256")), ok_thumb("net.jpg", 256));
  const auto calls = renderer_.calls();
  ASSERT_EQ(calls.size(), 2u) << "the source itself is never cached";
  EXPECT_THAT(calls[0].thread, StartsWith("view-"));
  // Needed beside the check above, because a name such as "view-net-…" also starts with "view-".
  EXPECT_THAT(calls[0].thread, ::testing::Not(StartsWith("view-net")));
  EXPECT_THAT(calls[1].thread, StartsWith("view-net-"));

  // A local folder's item stays on `view` once known.
  app::refresh_network_roots(*state().session(), {});
  renderer_.clear();
  EXPECT_EQ(said("main", thumb(net, "s=512")), ok_thumb("net.jpg", 512));
  ASSERT_EQ(renderer_.calls().size(), 1u);
  EXPECT_THAT(renderer_.calls()[0].thread, ::testing::Not(StartsWith("view-net")));
}

TEST_F(ImageRequests, ARequestQueuedBeforeALibrarySwitchIsAnsweredFromTheOldLibrary) {
  // With a single view worker, the held rendering keeps every later job in the queue until
  // release().
  start_images(1);
  const auto hold = add_photo("hold.jpg");
  const auto old_item = add_photo("old.jpg");
  const std::string old_key = key();

  // Another library whose item of the same id is another file.
  auto other = open_library(tmp_ / "other.sqlite");
  ASSERT_TRUE(other) << other.error().display();
  const fs::path elsewhere = tmp_ / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "new.jpg", std::string(100, 'x'));
  auto made = (*other)->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,?,0)", elsewhere.string(),
                  std::string("elsewhere")));
    const std::int64_t folder = c.last_insert_rowid();
    // The filler takes the first id, as hold.jpg does in the old library, so new.jpg gets the same
    // id as old.jpg. An answer's file name then shows which library was used.
    for (const std::string name : {"filler.jpg", "new.jpg"})
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,?,?,'jpg',100,1000,0,?)",
                    folder, name, name, name));
    return {};
  });
  ASSERT_TRUE(made) << made.error().display();

  auto held = ask_async("main", thumb(hold, "s=256"));
  ASSERT_TRUE(renderer_.wait_held());
  // Passes the key check now, while the old library is current, and then waits behind the held
  // job.
  auto queued = ask_async("main", thumb(old_item, "s=256&l=" + old_key));
  // Switches the library with one job running and one queued. Both must go on with the session
  // they were accepted under.
  state().replace_session(test_session(*other, "00000000000000bb"));
  // The only worker is still held, so this refusal can arrive only if the key is compared before
  // the request is queued.
  EXPECT_EQ(said("main", thumb(old_item, "s=256&l=" + old_key)), "409 library switched");
  renderer_.release();
  ASSERT_EQ(queued.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(brief(queued.get()), ok_thumb("old.jpg", 256));
  EXPECT_EQ(brief(held.get()), ok_thumb("hold.jpg", 256));
  // The same id under the new key now leads to the other library's file.
  EXPECT_EQ(said("main", thumb(old_item, "s=256&l=00000000000000bb")), ok_thumb("new.jpg", 256));
}

TEST_F(ImageRequests, AFullQueueAnswersTheOldestSupersededAndRunsTheNewestFirst) {
  // One worker and room for two waiting jobs. With hold.jpg running, a and b fill the queue, c
  // pushes out a, and after the release c runs before b.
  start_images(1, 2);
  const auto hold = add_photo("hold.jpg");
  const auto a = add_photo("a.jpg");
  const auto b = add_photo("b.jpg");
  const auto c = add_photo("c.jpg");
  auto held = ask_async("main", thumb(hold, "s=256"));
  ASSERT_TRUE(renderer_.wait_held());
  auto first = ask_async("main", thumb(a, "s=256"));
  auto second = ask_async("main", thumb(b, "s=256"));
  // Looking without waiting is reliable here, because the only worker is held and cannot take the
  // job.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the queue has room for two";
  auto third = ask_async("main", thumb(c, "s=256"));
  // Answered on the submitting thread, before any worker is free.
  ASSERT_EQ(first.wait_for(0s), std::future_status::ready);
  const SchemeResponse superseded = first.get();
  EXPECT_EQ(brief(superseded), "503 superseded");
  EXPECT_EQ(superseded.headers, kTextHeaders);
  renderer_.release();
  EXPECT_EQ(brief(third.get()), ok_thumb("c.jpg", 256));
  EXPECT_EQ(brief(second.get()), ok_thumb("b.jpg", 256));
  EXPECT_EQ(brief(held.get()), ok_thumb("hold.jpg", 256));
  // a.jpg is missing because its job was dropped before it ran; the others appear in the order
  // they were started.
  EXPECT_EQ(renderer_.files(), (std::vector<std::string>{"hold.jpg", "c.jpg", "b.jpg"}));
}

TEST_F(ImageRequests, JobsStillWaitingWhenTheApplicationEndsAreAnswered) {
  start_images(1);
  const auto hold = add_photo("hold.jpg");
  const auto a = add_photo("a.jpg");
  auto held = ask_async("main", thumb(hold, "s=256"));
  ASSERT_TRUE(renderer_.wait_held());
  auto waiting = ask_async("main", thumb(a, "s=256"));
  Threads threads;
  WorkerGroup ending(threads);
  // The application is destroyed on a thread of its own, so that this one stays free to receive
  // the waiting job's answer and then to call release().
  ASSERT_TRUE(ending.try_start("test-ending", [&] { app_.reset(); }));
  // The waiting job is answered while the running one still holds its worker.
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(brief(waiting.get()), "503 superseded");
  renderer_.release();
  // Waits until the application is gone, so that the fixture's members are not torn down while the
  // other thread still uses them.
  ending.wait();
  EXPECT_EQ(brief(held.get()), ok_thumb("hold.jpg", 256));
}

// ---- the commands over the same caches ----

TEST_F(ImageRequests, RefreshThumbnailEvictsEveryCachedSizeOfTheItem) {
  // The item gets one entry in each cache first, a thumbnail at 256 and a preview at 3000, so the
  // eviction has to reach both.
  start_images();
  const auto id = add_photo("a.jpg");
  const auto other = add_photo("b.jpg");
  ASSERT_EQ(said("main", thumb(id, "s=256")), ok_thumb("a.jpg", 256));
  ASSERT_EQ(said("main", fmt::format("preview://localhost/{}?s=3000", id)), ok_thumb("a.jpg", 3000));
  ASSERT_EQ(said("main", thumb(other, "s=256")), ok_thumb("b.jpg", 256));
  ASSERT_TRUE(fs::exists(entry(CacheKind::Thumbnail, false, "a.jpg", 256)));
  ASSERT_TRUE(fs::exists(entry(CacheKind::Preview, true, "a.jpg", 3000)));

  EXPECT_EQ(call("refresh_thumbnail", fmt::format(R"({{"lib":"{}","ids":[{}]}})", key(), id)), R"({"ok":null})");
  EXPECT_FALSE(fs::exists(entry(CacheKind::Thumbnail, false, "a.jpg", 256)));
  EXPECT_FALSE(fs::exists(entry(CacheKind::Preview, true, "a.jpg", 3000)));
  EXPECT_TRUE(fs::exists(entry(CacheKind::Thumbnail, false, "b.jpg", 256))) << "other items keep theirs";
  renderer_.clear();
  EXPECT_EQ(said("main", thumb(id, "s=256")), ok_thumb("a.jpg", 256));
  EXPECT_EQ(renderer_.files(), std::vector<std::string>{"a.jpg"}) << "rendered anew";
}

TEST_F(ImageRequests, ReanalyzeEvictsAndRereadsWithTheRealServices) {
  // The media readers go in before start_images, which then sets the fake renderer. The file is
  // thus read by the real services while thumbnails still come from the fake.
  app::install_media_readers(services_);
  start_images();
  const auto id = add_photo("a.jpg");
  ASSERT_EQ(said("main", thumb(id, "s=256")), ok_thumb("a.jpg", 256));
  EXPECT_EQ(call("reanalyze_items", fmt::format(R"({{"ids":[{}]}})", id)), R"({"ok":1})");
  EXPECT_FALSE(fs::exists(entry(CacheKind::Thumbnail, false, "a.jpg", 256)));
  // With each flag being 0 or 1, a sum of 2 means that both checks were done again.
  EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT media_checked + exif_checked FROM items WHERE id={}", id)), 2);
}

// The command stores its 1024 thumbnail in the thumbs cache, whereas the thumb scheme puts the
// same side into the large one, so an entry written by one is not found by the other.
TEST_F(ImageRequests, CopyThumbnailTakesTheLargeThumbnailFromTheThumbsCache) {
  auto platform = std::make_shared<app::FakeItemPlatform>();
  // Has to be set before start_images, which builds the application from services_.
  services_.item_platform = platform;
  start_images();
  const auto id = add_photo("a.jpg");
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{}}})", id)), R"({"ok":null})");
  EXPECT_EQ(platform->clipboard_image, FakeRenderer::fake_jpeg("a.jpg", 1024));
  EXPECT_TRUE(fs::exists(entry(CacheKind::Thumbnail, false, "a.jpg", 1024)));
  EXPECT_FALSE(fs::exists(entry(CacheKind::Thumbnail, true, "a.jpg", 1024)));
  // The second copy comes from the cache.
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{}}})", id)), R"({"ok":null})");
  EXPECT_EQ(renderer_.calls().size(), 1u);

  const auto bad = add_photo("bad.jpg");
  // A rendering error reaches the caller as the command's error text, without the status a scheme
  // answer would carry.
  EXPECT_EQ(call("copy_thumbnail", fmt::format(R"({{"id":{}}})", bad)), R"({"err":"unsupported: no picture here"})");
}

// Works on a bare path, with no item in the library. Both an absent file and a failed rendering
// give nullopt, so the caller cannot tell them apart.
TEST_F(ImageRequests, ThumbnailForPathRendersTheFileAsItIsNow) {
  start_images();
  write_file(tmp_ / "dropped.jpg", "some bytes");
  EXPECT_EQ(app::thumbnail_for_path(app_->app, tmp_ / "dropped.jpg"), FakeRenderer::fake_jpeg("dropped.jpg", 1024));
  EXPECT_EQ(app::thumbnail_for_path(app_->app, tmp_ / "bad.jpg"), std::nullopt) << "no such file";
  write_file(tmp_ / "bad.jpg", "x");
  EXPECT_EQ(app::thumbnail_for_path(app_->app, tmp_ / "bad.jpg"), std::nullopt) << "the renderer failed";
}

TEST_F(ImageRequests, ItemDetailComputesThePaletteFromThe256PixelThumbnailOnce) {
  start_images();
  const auto id = add_photo("real.jpg");
  const auto detail = call("item_detail", fmt::format(R"({{"id":{}}})", id));
  const auto calls = renderer_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ((std::pair{calls[0].side, calls[0].mode}), (std::pair{256u, RenderMode::Thumbnail}));
  // Whatever the palette reader makes of the thumbnail is what the detail shows and the library keeps.
  const auto jpeg = decode::read_cache_entry(*state().thumbs, entry(CacheKind::Thumbnail, false, "real.jpg", 256));
  ASSERT_TRUE(jpeg) << "the thumbnail is cached under the file's own values";
  const auto palette = decode::extract_palette(*jpeg, 9);
  // coalesce turns a palette that was not stored (NULL) into "[]", so the scalar read gets a
  // string in either case.
  const std::string stored =
      scalar<std::string>(fmt::format("SELECT coalesce(palette_json, '[]') FROM items WHERE id={}", id));
  // The picture has one colour, and whether a palette comes out of it is left to the reader. Each
  // branch checks that the detail agrees with the reader's own result.
  if (palette && !palette->empty()) {
    EXPECT_THAT(detail, ::testing::Not(HasSubstr(R"("palette":[])")));
    EXPECT_NE(stored, "[]");
    EXPECT_LE(palette->size(), 9u);
    (void)call("item_detail", fmt::format(R"({{"id":{}}})", id));
    // The count still includes the rendering of the first call, so 1 means that the second call
    // added none.
    EXPECT_EQ(renderer_.calls().size(), 1u) << "the stored palette is reused";
  } else {
    EXPECT_THAT(detail, HasSubstr(R"("palette":[])"));
  }
}

// With the large-decode gate full, previews of large files line up at it
// without holding the view pool's workers: a small thumbnail asked after them
// is answered at once, and the previews follow, one at a time, once the
// gate frees.
TEST_F(ImageRequests, ASmallPictureNeverWaitsBehindLargeDecodes) {
  // Two workers against four large previews: if a preview kept its worker while waiting at the
  // gate, none would be left for the small thumbnail.
  start_images(2);
  std::vector<std::int64_t> large;
  for (int i = 0; i < 4; ++i) large.push_back(add_photo(fmt::format("large{}.jpg", i)));
  const auto small = add_photo("small.jpg");
  decode::LargeDecodeGate& gate = decode::large_decode_gate();
  // The gate is shared by the whole process, so the test first makes sure that nothing else holds
  // part of its budget.
  ASSERT_EQ(gate.held(), 0u);
  // Two slots of 300 MiB leave no room for another large decode. They sit behind a pointer so that
  // reset() can give both back at a chosen moment.
  auto other_work = std::make_unique<std::pair<decode::LargeDecodeSlot, decode::LargeDecodeSlot>>(
      decode::LargeDecodeSlot(kLargeDecode), decode::LargeDecodeSlot(kLargeDecode));

  std::vector<std::future<SchemeResponse>> previews;
  for (const auto id : large) previews.push_back(ask_async("main", fmt::format("preview://localhost/{}?s=2560", id)));
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // The gate is polled through its figures until all four previews have arrived. Asking for the
  // small picture earlier could succeed merely because a worker had not yet been taken.
  while (gate.figures().waiting_foreground < large.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_EQ(gate.figures().waiting_foreground, large.size()) << "each preview waits in the gate's foreground lane";

  EXPECT_EQ(said("main", thumb(small, "s=256")), ok_thumb("small.jpg", 256));
  // The previews must still be unanswered, which shows that the small picture overtook them and
  // did not just follow.
  for (auto& p : previews) EXPECT_EQ(p.wait_for(0s), std::future_status::timeout);

  // Frees the whole budget at once, and the waiting previews can pass.
  other_work.reset();
  for (std::size_t i = 0; i < previews.size(); ++i) {
    ASSERT_EQ(previews[i].wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(brief(previews[i].get()), ok_thumb(fmt::format("large{}.jpg", i), 2560));
  }
  // Each fake rendering gives its slot back before it returns its image, so once all answers are
  // in, nothing is held.
  EXPECT_EQ(gate.held(), 0u);
}

}  // namespace
}  // namespace marlun::testing
