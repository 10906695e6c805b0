// The collect server's downloads: the address table and the host check
// before anything is sent, the saved names, the media types, and fetching
// and saving against a scripted peer on 127.0.0.1, reachable only because
// the test lets loopback through (the real rule refuses it).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "collect/fetch.hpp"
#include "core/base/threads.hpp"
#include "core/net/addresses.hpp"
#include "core/net/url.hpp"
#include "platform/os/temp_files.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/test_certificate.hpp"
#include "tests/support/interface_address.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

using testing::fakes::CannedReply;
using testing::fakes::FakeServer;
using testing::fakes::RecordedRequest;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A machine whose interfaces have no address past the range table.
const net::OwnAddresses kNoInterfaces = [] { return std::vector<net::IpAddress>{}; };

TEST(CollectAddresses, LocalAndReservedAddressesAreRefusedAndDocumentationRangesPass) {
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"10.1.2.3", true},
      {"172.31.255.255", true},
      {"192.168.1.1", true},
      {"169.254.1.1", true},
      {"100.64.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"224.0.0.1", true},
      {"198.19.0.1", true},
      {"192.0.0.8", true},
      {"172.32.0.1", false},
      {"100.128.0.1", false},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"8.8.8.8", false},
      {"::1", true},
      {"::", true},
      {"fe80::1", true},
      {"fd00::1", true},
      {"fec0::1", true},
      {"ff02::1", true},
      {"2002::1", true},
      {"2001::1", true},
      {"2001:db8::1", true},
      {"::ffff:127.0.0.1", true},
      {"64:ff9b::a00:1", true},
      {"::ffff:8.8.8.8", false},
      {"64:ff9b::808:808", false},
      {"::10.0.0.1", true},
      {"2606:4700::1111", false},
      {"[::1]", true},
  };
  for (const auto& [text, local] : cases) {
    auto ip = net::parse_ip_address(text);
    ASSERT_TRUE(ip) << text;
    EXPECT_EQ(net::is_local_or_reserved_addr(*ip), local) << text;
  }
  EXPECT_FALSE(net::parse_ip_address("example.com"));
}

TEST(CollectAddresses, TheHostCheckRefusesLocalNamesAndEveryLiteralFormBeforeSending) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost/a.jpg", true},        {"http://LOCALHOST/a.jpg", true},
      {"http://localhost./a.jpg", true},       {"http://cam.localhost/a.jpg", true},
      {"http://2130706433/a.jpg", true},       {"http://0x7f.1/a.jpg", true},
      {"http://[::ffff:127.0.0.1]/", true},    {"http://[fe80::1]/", true},
      {"http://192.0.2.1/a.jpg", false},       {"https://example.com/a.jpg", false},
      {"http://notlocalhost.example/", false},
  };
  for (const auto& [text, refused] : cases) {
    auto url = net::Url::parse(text);
    ASSERT_TRUE(url) << text;
    const auto verdict = net::refuse_local_host(url->host(), kNoInterfaces);
    EXPECT_EQ(verdict.has_value(), refused) << text << " host " << url->host();
    if (verdict) {
      EXPECT_EQ(*verdict, "blocked: local/private network address");
    }
  }
  // The test rule lets loopback literals through, and nothing else.
  EXPECT_FALSE(net::refuse_local_host("127.0.0.1", kNoInterfaces, true));
  EXPECT_TRUE(net::refuse_local_host("192.168.1.1", kNoInterfaces, true));
  EXPECT_TRUE(net::refuse_local_host("localhost", kNoInterfaces, true));
}

// The socket address a connection to `text` would open.
sockaddr_storage socket_address_of(const char* text) {
  sockaddr_storage out{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  }
  return out;
}

// This computer's own addresses as its interfaces have them at each check,
// global IPv6 ones included: refused like loopback in every form that leads
// there, never let through by the tests' loopback allowance, and refused from
// the moment an interface gains one; while the list cannot be read, nothing
// can be told apart, so every address is refused.
TEST(CollectAddresses, ThisComputersOwnAddressesAreRefusedForAsLongAsAnInterfaceHasThem) {
  std::vector<net::IpAddress> interfaces;
  for (const char* text : {"127.0.0.1", "::1", "192.0.2.2", "2a00:1450:4001:81c::200e"})
    interfaces.push_back(*net::parse_ip_address(text));
  std::optional<std::string> unreadable;
  const net::OwnAddresses own = [&]() -> std::expected<std::vector<net::IpAddress>, std::string> {
    if (unreadable) return std::unexpected(*unreadable);
    return interfaces;
  };
  auto allowed = [&](const char* text, bool allow_loopback) {
    const sockaddr_storage address = socket_address_of(text);
    const bool at_connect =
        net::socket_address_allowed(reinterpret_cast<const sockaddr*>(&address), own, allow_loopback);
    const bool before_sending = !net::refuse_local_host(text, own, allow_loopback);
    EXPECT_EQ(at_connect, before_sending) << text;
    return at_connect;
  };
  const std::pair<const char*, bool> cases[] = {
      {"192.0.2.2", false},
      {"::ffff:192.0.2.2", false},
      {"64:ff9b::c000:202", false},
      {"::c000:202", false},
      {"2a00:1450:4001:81c::200e", false},
      {"192.0.2.3", true},
      {"2a00:1450:4001:81c::200f", true},
      {"8.8.8.8", true},
  };
  for (const auto& [text, passes] : cases) {
    EXPECT_EQ(allowed(text, false), passes) << text;
    EXPECT_EQ(allowed(text, true), passes) << text << " with loopback let through";
  }
  EXPECT_FALSE(allowed("127.0.0.1", false));
  EXPECT_TRUE(allowed("127.0.0.1", true));
  EXPECT_TRUE(allowed("::1", true));

  interfaces.push_back(*net::parse_ip_address("8.8.8.8"));
  EXPECT_FALSE(allowed("8.8.8.8", false));
  interfaces.erase(interfaces.begin() + 2);
  EXPECT_TRUE(allowed("192.0.2.2", false));

  unreadable = "Too many open files (os error 24)";
  EXPECT_FALSE(allowed("192.0.2.3", false));
  EXPECT_FALSE(allowed("192.0.2.3", true));
  EXPECT_TRUE(allowed("127.0.0.1", true));
  const sockaddr_storage outside = socket_address_of("192.0.2.3");
  EXPECT_FALSE(net::socket_address_allowed(reinterpret_cast<const sockaddr*>(&outside), net::OwnAddresses{}));
}

TEST(CollectSavedNames, CleanNamesAndExtensions) {
  const std::pair<std::string, std::string> clean[] = {
      {"a:b*c?.jpg", "a_b_c_.jpg"},
      {"..hidden...jpg  ", "hidden.jpg"},
      {"   ", "image"},
      {"___", "image"},
      {"", "image"},
      {"con", "_con"},
      {"nul.txt", "_nul.txt"},
      {"COM1.png", "_COM1.png"},
      {"com10.png", "com10.png"},
      {"LPT", "LPT"},
      {"tab\there\x7f", "tab_here_"},
      {"ảnh đẹp.jpg", "ảnh đẹp.jpg"},
      {std::string(300, 'a') + ".jpg", std::string(196, 'a') + ".jpg"},
      {std::string(300, 'a') + ".abcdefghijk", std::string(200, 'a')},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(clean_file_name(in), out) << in;
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\u1ea2";  // three bytes each
  EXPECT_EQ(clean_file_name(wide), wide.substr(0, 198));

  const std::tuple<std::string, std::string, std::string> ext[] = {
      {"photo.JPG", "image/png", "photo.JPG"},
      {"photo.php", "image/png", "photo.php.png"},
      {"photo", "video/x-msvideo", "photo.mp4"},
      {"photo", "image/heic-sequence", "photo.jpg"},
      {"", "image/webp", "image.webp"},
      {"x", "image/svg+xml", "x.svg"},
      {std::string(300, 'b'), "image/jpeg", std::string(196, 'b') + ".jpg"},
      {std::string(300, 'b'), "image/webp", std::string(195, 'b') + ".webp"},
  };
  for (const auto& [name, type, out] : ext) EXPECT_EQ(download_extension_for(name, type), out) << name << " " << type;
}

// A page can name its file so that the marks reorder what is shown: with
// U+202E, "photo\u202Egpj.exe" shows as "photoexe.jpg". Every mark,
// embedding, override and isolate becomes "_" as the other unsafe characters.
TEST(CollectSavedNames, BidirectionalControlsAreReplacedAsUnsafeCharacters) {
  const std::pair<std::string, std::string> clean[] = {
      {"photo\u202Egpj.exe", "photo_gpj.exe"},  // RIGHT-TO-LEFT OVERRIDE
      {"a\u202Ab\u202Bc\u202Cd\u202De", "a_b_c_d_e"},
      {"a\u2066b\u2067c\u2068d\u2069e", "a_b_c_d_e"},
      {"a\u200Eb\u200Fc\u061Cd", "a_b_c_d"},
      {"\u202E\u2066", "image"},
      // Their neighbours stay, NARROW NO-BREAK SPACE and Arabic letters; WORD JOINER shows as nothing and goes
      // too, while ZERO WIDTH JOINER between two letters stays.
      {"a\u200Db\u202Fc\u2060d\u0627\u0644.jpg", "a\u200Db\u202Fc_d\u0627\u0644.jpg"},
  };
  for (const auto& [in, out] : clean) EXPECT_EQ(clean_file_name(in), out) << in;
  EXPECT_EQ(download_extension_for("clip\u202Egpj.exe", "image/jpeg"), "clip_gpj.exe.jpg");
}

TEST(CollectSavedNames, UrlNamesMediaTypesAndSniffing) {
  const std::pair<const char*, const char*> urls[] = {
      {"https://x.example/p/photo.jpg@200w_1l", "photo.jpg"},
      {"https://x.example/p/b!thumb?x=1", "b"},
      {"https://x.example/p/last/", "last"},
      {"https://x.example/caf%C3%A9.png", "café.png"},
      {"https://x.example/bad%FF.png", "bad\uFFFD.png"},
      {"https://x.example/", ""},
      {"https://x.example/a/@x", ""},
  };
  for (const auto& [url, name] : urls) EXPECT_EQ(name_from_url(url), name) << url;

  EXPECT_EQ(media_type_essence(" Image/PNG ; charset=x"), "image/png");
  EXPECT_TRUE(is_image_or_video_type("image/svg+xml"));
  EXPECT_FALSE(is_image_or_video_type("image"));
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  const std::pair<std::string, std::optional<std::string_view>> sniff[] = {
      {"B", std::nullopt},
      {"BM", "image/bmp"},
      {"BX", std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BMx", "image/bmp"},
      {"abc", std::nullopt},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"GIF89a", "image/gif"},
      {"RIFF\0\0\0\0WEB", std::nullopt},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {std::string("II*\0", 4), "image/tiff"},
      {"\x1A\x45\xDF\xA3", "video/webm"},
      {std::string("\0\0\0\x18"
                   "ftypheix",
                   12),
       "image/heic"},
      {std::string("\0\0\0\x18"
                   "ftypavif",
                   12),
       "image/avif"},
      {std::string("\0\0\0\x18"
                   "ftypqt  ",
                   12),
       "video/quicktime"},
      {std::string("\0\0\0\x18"
                   "ftypisom",
                   12),
       "video/mp4"},
      {std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       "video/mp4"},
      {"0123456789", std::nullopt},
  };
  for (const auto& [in, out] : sniff) EXPECT_EQ(sniff_media_type(bytes(in)), out) << in.size() << " bytes";
  EXPECT_EQ(cover_extension_for_bytes(bytes("GIF87a")), "gif");
  EXPECT_EQ(cover_extension_for_bytes(bytes("BMxx")), std::nullopt);
}

class TextReader final : public ContentReader {
 public:
  explicit TextReader(std::string text) : text_(std::move(text)) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override {
    const std::size_t n = std::min(dest.size(), text_.size() - at_);
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), n, dest.begin());
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST(CollectSavedNames, SavesUnderTheFirstFreeNameAndLeavesNothingOnFailure) {
  testing::TempDir tmp;
  auto save = [&](std::string_view name, std::string content, std::uint64_t limit = 100) {
    TextReader reader(std::move(content));
    return unique_download_path(tmp.path(), name, reader, limit);
  };
  EXPECT_EQ(save("photo.jpg", "one").value(), tmp.path() / "photo.jpg");
  // A crash's leftover temporary file is stepped over, never taken as a final name.
  std::ofstream(tmp.path() / "photo.jpg.part") << "left";
  EXPECT_EQ(save("photo.jpg", "two").value(), tmp.path() / "photo (2).jpg");
  EXPECT_EQ(save("photo.jpg", "three").value(), tmp.path() / "photo (3).jpg");
  EXPECT_EQ(save("notes", "a").value(), tmp.path() / "notes");
  EXPECT_EQ(save("notes", "b").value(), tmp.path() / "notes (2)");
  EXPECT_EQ(read_file(tmp.path() / "photo.jpg"), "one");
  EXPECT_EQ(read_file(tmp.path() / "photo (2).jpg"), "two");

  EXPECT_EQ(save("big.jpg", std::string(101, 'x')).error(), "file too large (limit 100 bytes)");
  EXPECT_EQ(save("full.jpg", std::string(100, 'x')).value(), tmp.path() / "full.jpg");
  EXPECT_EQ(save("empty.jpg", "").error(), "empty file");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"full.jpg", "notes", "notes (2)", "photo (2).jpg",
                                                            "photo (3).jpg", "photo.jpg", "photo.jpg.part"}));
  TextReader reader("x");
  EXPECT_EQ(unique_download_path(tmp.path() / "notes", "a.jpg", reader, 10).error(),
            "download folder is not a directory");
  EXPECT_TRUE(unique_download_path(tmp.path() / "gone", "a.jpg", reader, 10).error().starts_with("download folder: "));
}

TEST(CollectSavedNames, ALinkPlantedUnderTheTemporaryNameIsNotFollowed) {
  testing::TempDir tmp;
  const auto outside = tmp.path() / "outside.txt";
  std::ofstream(outside) << "keep";
  std::filesystem::create_directory(tmp.path() / "dl");
  std::filesystem::create_symlink(outside, tmp.path() / "dl" / "a.jpg.part");
  // The working name the save takes next, from its process id and the counter after this one.
  const std::string taken = platform::working_file_name("a.jpg");
  const std::size_t dash = taken.rfind('-');
  const std::string next = fmt::format("{}{}.tmp", taken.substr(0, dash + 1), std::stoull(taken.substr(dash + 1)) + 1);
  std::filesystem::create_symlink(outside, tmp.path() / "dl" / next);
  TextReader reader("new");
  EXPECT_EQ(unique_download_path(tmp.path() / "dl", "a.jpg", reader, 10).value(), tmp.path() / "dl" / "a.jpg");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_EQ(read_file(tmp.path() / "dl" / "a.jpg"), "new");
  EXPECT_EQ(names_in(tmp.path() / "dl"), (std::vector<std::string>{next, "a.jpg", "a.jpg.part"}));
}

// What a kill in the middle would leave: the content sits under a hidden name
// that carries this process's id, so the next start can tell it from a
// running download's, and only the finished file gets a name one sees.
class FolderWatchingReader final : public ContentReader {
 public:
  FolderWatchingReader(std::filesystem::path folder, std::string text)
      : folder_(std::move(folder)), text_(std::move(text)) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> dest) override {
    if (seen.empty()) seen = names_in(folder_);
    if (fail_at_end && at_ == text_.size()) return std::unexpected(std::string("peer went away"));
    const std::size_t n = std::min(dest.size(), text_.size() - at_);
    std::copy_n(text_.begin() + static_cast<std::ptrdiff_t>(at_), n, dest.begin());
    at_ += n;
    return n;
  }
  std::vector<std::string> seen;
  bool fail_at_end = false;

 private:
  std::filesystem::path folder_;
  std::string text_;
  std::size_t at_ = 0;
};

TEST(CollectSavedNames, ContentIsWrittenUnderAHiddenNameOfThisProcess) {
  testing::TempDir tmp;
  FolderWatchingReader whole(tmp.path(), "bytes");
  EXPECT_EQ(unique_download_path(tmp.path(), "clip.mp4", whole, 100).value(), tmp.path() / "clip.mp4");
  ASSERT_EQ(whole.seen.size(), 1u);
  const std::string& working = whole.seen[0];
  EXPECT_TRUE(working.starts_with(".clip.mp4.marlun-" + std::to_string(::getpid()) + "-")) << working;
  EXPECT_EQ(platform::working_file_owner(working), ::getpid()) << working;
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"clip.mp4"});

  FolderWatchingReader cut(tmp.path(), "half");
  cut.fail_at_end = true;
  EXPECT_EQ(unique_download_path(tmp.path(), "next.mp4", cut, 100).error(), "download failed: peer went away");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"clip.mp4"});
}

TEST(CollectBudget, ReservationsAreGivenBackOnEveryPath) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  {
    auto a = reserve_download_budget(counter, 100, 60);
    ASSERT_TRUE(a);
    EXPECT_EQ(reserve_download_budget(counter, 100, 41).error(), "too many downloads in progress, try again shortly");
    EXPECT_EQ(counter->load(), 60u);
    auto b = reserve_download_budget(counter, 100, 40);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->add(1));
    EXPECT_EQ(counter->load(), 100u);
  }
  EXPECT_EQ(counter->load(), 0u);
  // Saturating: a huge request never wraps the counter into "room".
  EXPECT_FALSE(reserve_download_budget(counter, 100, UINT64_MAX));
  EXPECT_EQ(counter->load(), 0u);
}

const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(60, 'j');

class CollectFetch : public ::testing::Test {
 protected:
  CollectFetch() {
    context_.http_client = make_fetch_client(true);
    context_.allow_loopback = true;
    context_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex_);
      waits_.push_back(d.count());
    };
    context_.max_file_bytes = 1000;
  }
  std::expected<std::filesystem::path, std::string> download(const std::string& path,
                                                             std::optional<std::string> wanted = std::nullopt) {
    return download_url_to_folder(context_, server_.base() + path, std::nullopt, tmp_.path(), wanted, std::nullopt);
  }
  std::size_t hits(std::string_view path) {
    std::size_t n = 0;
    for (const RecordedRequest& r : server_.requests()) n += r.target == path;
    return n;
  }

  Threads threads_;
  FakeServer server_{threads_};
  testing::TempDir tmp_;
  FetchContext context_;
  std::mutex mutex_;
  std::vector<std::int64_t> waits_;
};

TEST_F(CollectFetch, RedirectsAreFollowedFiveTimesAndEveryHopIsCheckedAgain) {
  for (int i = 0; i < 6; ++i)
    server_.on("GET", "/r" + std::to_string(i), [i](const RecordedRequest&) {
      return CannedReply{302, {{"Location", i == 4 ? "r5" : "/r" + std::to_string(i + 1)}}, ""};
    });
  server_.on("GET", "/r6", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  server_.on("GET", "/to-lan", [](const RecordedRequest&) {
    return CannedReply{301, {{"Location", "http://192.168.1.20/x.jpg"}}, ""};
  });
  server_.on("GET", "/to-file", [](const RecordedRequest&) {
    return CannedReply{302, {{"Location", "file:///etc/passwd"}}, ""};
  });
  server_.on("GET", "/nowhere", [](const RecordedRequest&) { return CannedReply{304, {}, ""}; });

  // r1 → … → r6 is five redirects; from r0 it is six.
  auto saved = download("/r1");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->filename(), "r6.jpg");
  EXPECT_EQ(read_file(*saved), kJpeg);
  EXPECT_EQ(download("/r0").error(), "too many redirects");
  EXPECT_EQ(download("/to-lan").error(), "blocked: local/private network address");
  EXPECT_EQ(download("/to-file").error(), "unsupported URL scheme 'file'");
  EXPECT_EQ(download("/nowhere").error(), "redirect without Location");
  EXPECT_TRUE(waits_.empty());
  const auto first = server_.requests().front();
  EXPECT_EQ(first.header("Accept"), "image/*,video/*;q=0.9,*/*;q=0.5");
  EXPECT_EQ(first.header("User-Agent"), std::string(kFetchUserAgent));
}

TEST_F(CollectFetch, TheRealRuleRefusesTheLoopbackPeerAndANameThatResolvesLocally) {
  context_.allow_loopback = false;
  context_.http_client = make_fetch_client(false);
  server_.on("GET", "/a.jpg", [](const RecordedRequest&) { return CannedReply{200, {}, kJpeg}; });
  EXPECT_EQ(download("/a.jpg").error(), "blocked: local/private network address");
  // A name passes the check before sending; its addresses are judged where
  // the socket is opened.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  auto by_name = download_url_to_folder(context_, fmt::format("http://{}:{}/a.jpg", host, server_.port()), std::nullopt,
                                        tmp_.path(), std::nullopt, std::nullopt);
  ASSERT_FALSE(by_name);
  if (by_name.error().starts_with("network error: Could not resolve"))
    GTEST_SKIP() << "this machine's name does not resolve";
  EXPECT_EQ(by_name.error(), "blocked: local/private network address");
  EXPECT_EQ(server_.requests().size(), 0u);
  EXPECT_TRUE(names_in(tmp_.path()).empty());
}

// Another program's service on this machine's own interface address, which
// the range table alone lets through on this machine or not: no download
// reaches it, by the address in the URL or by a name (or a rebinding) that
// leads there, even with the tests' loopback allowance on; the loopback
// peer stays reachable.
TEST_F(CollectFetch, AServiceOnThisComputersOwnInterfaceAddressIsNeverReached) {
  const std::optional<sockaddr_in> here = testing::non_loopback_interface_v4();
  if (!here) GTEST_SKIP() << "this machine has no address besides loopback";
  testing::LoopbackListener local(
      [](int c) {
        char head[2048];
        (void)::recv(c, head, sizeof head, 0);
        const std::string reply = fmt::format(
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
            kJpeg.size(), kJpeg);
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      },
      here);
  ASSERT_NE(local.port(), 0);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &here->sin_addr, text, sizeof text);
  const std::string there = fmt::format("http://{}:{}/a.jpg", text, local.port());
  server_.on("GET", "/away.jpg", [there](const RecordedRequest&) {
    return CannedReply{302, {{"Location", there}}, ""};
  });
  server_.on("GET", "/ok.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });

  auto direct = download_url_to_folder(context_, there, std::nullopt, tmp_.path(), std::nullopt, std::nullopt);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error(), "blocked: local/private network address");
  auto redirected = download("/away.jpg");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error(), "blocked: local/private network address");
  // What a name that resolves there meets: the client's guard where the socket opens.
  auto by_connect = context_.http_client->send(cloud::http::Request(cloud::http::Method::Get, there));
  ASSERT_FALSE(by_connect);
  EXPECT_EQ(by_connect.error().message, "blocked: local/private network address");
  EXPECT_EQ(local.accepted(), 0);
  EXPECT_TRUE(names_in(tmp_.path()).empty());

  auto saved = download("/ok.jpg");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(*saved), kJpeg);
}

TEST_F(CollectFetch, ServerErrorsAreRetriedTwiceAndClientErrorsNot) {
  server_.on("GET", "/busy.jpg", [](const RecordedRequest&) { return CannedReply{503, {}, "later"}; });
  server_.on("GET", "/gone.jpg", [](const RecordedRequest&) { return CannedReply{404, {}, "no"}; });
  server_.on("GET", "/empty.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, ""};
  });
  EXPECT_EQ(download("/busy.jpg").error(), "HTTP 503");
  EXPECT_EQ(hits("/busy.jpg"), 3u);
  EXPECT_EQ(waits_, (std::vector<std::int64_t>{600, 1200}));
  waits_.clear();
  EXPECT_EQ(download("/gone.jpg").error(), "HTTP 404");
  EXPECT_EQ(hits("/gone.jpg"), 1u);
  EXPECT_EQ(download("/empty.jpg").error(), "empty file");
  EXPECT_EQ(hits("/empty.jpg"), 3u);
  EXPECT_TRUE(names_in(tmp_.path()).empty());
}

TEST_F(CollectFetch, LengthsAndTypesAreJudgedBeforeAndDuringTheBody) {
  const std::string big(1001, 'x');
  server_.on("GET", "/said-big.jpg", [&](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}, {"Content-Length", "1001"}}, big};
  });
  server_.on("GET", "/exact.jpg", [&](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg + std::string(1000 - kJpeg.size(), 'x')};
  });
  server_.on("GET", "/html.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "text/html"}}, kJpeg};
  });
  server_.on("GET", "/octet", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "application/octet-stream"}}, kJpeg};
  });
  server_.on("GET", "/unknown", [](const RecordedRequest&) { return CannedReply{200, {}, "0123456789"}; });
  server_.on("GET", "/svg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "Image/SVG+xml; charset=utf-8"}}, "<svg/>"};
  });
  EXPECT_EQ(download("/said-big.jpg").error(), "file too large (limit 1000 bytes)");
  EXPECT_EQ(download("/exact.jpg").value().filename(), "exact.jpg");
  EXPECT_EQ(download("/html.jpg").error(), "not an image or video (Content-Type text/html)");
  EXPECT_EQ(hits("/html.jpg"), 1u);
  EXPECT_EQ(download("/octet").value().filename(), "octet.jpg");
  EXPECT_EQ(download("/unknown").error(), "not an image or video");
  EXPECT_EQ(download("/svg").value().filename(), "svg.svg");
  // A wanted name of blanks gives way to the address's.
  EXPECT_EQ(download("/octet", "   ").value().filename(), "octet (2).jpg");
  EXPECT_EQ(download("/octet", "Mèo").value().filename(), "Mèo.jpg");
  EXPECT_EQ(context_.in_flight_bytes->load(), 0u);
}

TEST_F(CollectFetch, AnExhaustedBudgetEndsADownloadAtOnce) {
  server_.on("GET", "/a.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  // The first 16 bytes fit, the rest does not: the save's failure, not retried.
  context_.in_flight_budget = 20;
  EXPECT_EQ(download("/a.jpg").error(), "too many downloads in progress, try again shortly");
  EXPECT_EQ(hits("/a.jpg"), 1u);
  EXPECT_EQ(context_.in_flight_bytes->load(), 0u);
  // Others hold more than the budget already: refused before reading.
  context_.in_flight_bytes->store(21);
  EXPECT_EQ(download("/a.jpg").error(), "too many downloads in progress, try again shortly");
  EXPECT_EQ(hits("/a.jpg"), 2u);
  EXPECT_EQ(context_.in_flight_bytes->load(), 21u);
  EXPECT_TRUE(names_in(tmp_.path()).empty());
  EXPECT_TRUE(waits_.empty());
}

TEST_F(CollectFetch, AStallAfterTheFirstBytesRunsOutTheDeadlineWithoutRetryAndLeavesNoFile) {
  // The reply promises more than it sends and keeps the connection open.
  server_.on("GET", "/stall.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}, {"Content-Length", "500"}}, kJpeg};
  });
  context_.download_deadline = std::chrono::milliseconds(700);
  EXPECT_EQ(download("/stall.jpg").error(), "download timed out");
  EXPECT_EQ(hits("/stall.jpg"), 1u);
  EXPECT_TRUE(names_in(tmp_.path()).empty());
}

TEST_F(CollectFetch, AStallBeforeTheSixteenthByteIsRetriedWithAFreshDeadline) {
  // Eight bytes of a promised 500, then silence: the sniffing read fails.
  server_.on("GET", "/early.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}, {"Content-Length", "500"}}, kJpeg.substr(0, 8)};
  });
  context_.download_deadline = std::chrono::milliseconds(400);
  auto saved = download("/early.jpg");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("download failed: ")) << saved.error();
  EXPECT_EQ(hits("/early.jpg"), 3u);
  EXPECT_EQ(waits_, (std::vector<std::int64_t>{600, 1200}));
  EXPECT_TRUE(names_in(tmp_.path()).empty());
  EXPECT_EQ(context_.in_flight_bytes->load(), 0u);
}

TEST(CollectFetchTls, APeerIsTrustedThroughTheTestAuthorityOnly) {
  Threads threads;
  testing::TempDir tmp;
  testing::fakes::FakeOptions options;
  options.tls = testing::fakes::make_test_certificate();
  FakeServer server(threads, options);
  server.on("GET", "/a.jpg", [](const RecordedRequest&) {
    return CannedReply{200, {{"Content-Type", "image/jpeg"}}, kJpeg};
  });
  const std::filesystem::path ca = tmp / "ca.pem";
  testing::write_file(ca, options.tls->ca_pem);
  std::filesystem::create_directory(tmp / "in");
  FetchContext context;
  context.allow_loopback = true;
  context.sleep = [](std::chrono::milliseconds) {};
  auto fetch = [&] {
    return download_url_to_folder(context, server.base() + "/a.jpg", std::nullopt, tmp / "in", std::nullopt,
                                  std::nullopt);
  };
  ASSERT_TRUE(server.base().starts_with("https://127.0.0.1:"));
  // Without the authority the handshake fails: no request reaches the peer.
  context.http_client = make_fetch_client(true);
  auto refused = fetch();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("network error: ")) << refused.error();
  const std::size_t refused_requests = server.requests().size();
  EXPECT_EQ(refused_requests, 0u);
  context.http_client = make_fetch_client(true, ca);
  auto saved = fetch();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(*saved), kJpeg);
  // A missing authority file is no trust at all.
  context.http_client = make_fetch_client(true, tmp / "none.pem");
  EXPECT_FALSE(fetch());
  EXPECT_EQ(names_in(tmp / "in"), std::vector<std::string>{"a.jpg"});
}

}  // namespace
}  // namespace marlun::collect
