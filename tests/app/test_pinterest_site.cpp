// The picture site's decisions from addresses alone: the bridge messages its
// page script may send, where its view may go, the picture variants a save
// tries, the title it keeps and the pace of saves.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "app/commands/side/pinterest_site.hpp"

namespace marlun::app {
namespace {

using platform::shell::NavigationAsk;
using platform::shell::NavigationDecision;

// Thirty-two characters ending in "f". The table below swaps that last one for "e" or adds a "0",
// so a near miss in content and one in length are both tried.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
const std::string kImg = "img=https%3A%2F%2Fi.pinimg.com%2F236x%2Fab%2Fx.jpg";
// Must stay below kImg: strings at namespace scope are initialised top to bottom within a file,
// and this one copies kImg while being built.
const std::string kSave = "https://marlun-pin-bridge.invalid/save?t=" + std::string(kToken) + "&n=7&" + kImg;

// "save n img | page | title", "open page", or "refused".
std::string bridge(std::string_view address) {
  // Flattens the parsed request into one line of text, so a table row can state refusal, kind,
  // number, image, page and title in a single string.
  const std::optional<PinBridgeRequest> r = parse_pin_bridge_request(address, kToken);
  if (!r) return "refused";
  if (const auto* open = std::get_if<PinOpenRequest>(&*r)) return "open " + open->page.text();
  const auto& save = std::get<PinSaveRequest>(*r);
  // A missing page or title prints as "-", so a dropped field shows up in the comparison. Once the
  // open case has returned, std::get would throw if the variant held anything but a save.
  return "save " + std::to_string(save.n) + " " + save.image.text() + " | " + save.page.value_or("-") + " | " +
         save.title.value_or("-");
}

// Most rows differ from an accepted address in one part, so a refusal points at that part: token,
// scheme, path, number or image. Path and token are matched exactly, while the image's host
// ignores case and comes back in lower case.
TEST(PinBridge, AcceptsOnlyExactTokensPathsAndNumbers) {
  const std::string tail = "&" + kImg;
  const std::string base = "https://marlun-pin-bridge.invalid";
  const std::string t = "?t=" + std::string(kToken);
  // Same length as the real token and different only in the last character, so a comparison of
  // length or of a prefix would wrongly accept it.
  std::string off_by_one(kToken);
  off_by_one.back() = 'e';
  struct Case {
    // The wanted text is in the form bridge() returns. For the number, 4294967295 is the largest
    // value of 32 bits and passes, and one more is refused. "%2B5" decodes to "+5" and reads as 5,
    // while "-1", "1e3" and an empty value are refused.
    std::string address, want;
  } cases[] = {
      {kSave, "save 7 https://i.pinimg.com/236x/ab/x.jpg | - | -"},
      {base + "/save?t=" + off_by_one + "&n=7" + tail, "refused"},
      {base + "/save?t=" + std::string(kToken) + "0&n=7" + tail, "refused"},
      {base + "/save?n=7" + tail, "refused"},
      {"http://marlun-pin-bridge.invalid/save" + t + "&n=7" + tail, "refused"},
      {base + "/save/" + t + "&n=7" + tail, "refused"},
      {base + "/SAVE" + t + "&n=7" + tail, "refused"},
      {base + "/other" + t + "&n=7" + tail, "refused"},
      {base + "/save" + t + "&n=4294967295" + tail, "save 4294967295 https://i.pinimg.com/236x/ab/x.jpg | - | -"},
      {base + "/save" + t + "&n=%2B5" + tail, "save 5 https://i.pinimg.com/236x/ab/x.jpg | - | -"},
      {base + "/save" + t + "&n=4294967296" + tail, "refused"},
      {base + "/save" + t + "&n=-1" + tail, "refused"},
      {base + "/save" + t + "&n=" + tail, "refused"},
      {base + "/save" + t + "&n=1e3" + tail, "refused"},
      {base + "/save" + t + "&n=7", "refused"},
      {base + "/save" + t + "&n=7&img=https%3A%2F%2Fi.pinimg.com%3A8443%2Fx.jpg", "refused"},
      {base + "/save" + t + "&n=7&img=https%3A%2F%2Fu%40i.pinimg.com%2Fx.jpg", "refused"},
      {base + "/save" + t + "&n=7&img=http%3A%2F%2Fi.pinimg.com%2Fx.jpg", "refused"},
      {base + "/save" + t + "&n=7&img=https%3A%2F%2FI.PinImg.COM%2Fx.jpg", "save 7 https://i.pinimg.com/x.jpg | - | -"},
      {base + "/save" + t + "&n=7&img=https%3A%2F%2Fi.pinimg.com.evil.net%2Fx.jpg", "refused"},
      // The first pair of a key counts; a page off the site is dropped, not refused.
      {base + "/save" + t + "&t=x&n=7&n=8" + tail + "&page=https%3A%2F%2Fde.pinterest.com%2Fpin%2F1&title=%20Sea%20",
       "save 7 https://i.pinimg.com/236x/ab/x.jpg | https://de.pinterest.com/pin/1 | Sea"},
      {base + "/save" + t + "&n=7" + tail + "&page=https%3A%2F%2Fevilpinterest.com%2Fpin%2F1&title=%20%20",
       "save 7 https://i.pinimg.com/236x/ab/x.jpg | - | -"},
      {base + "/open" + t + "&page=https%3A%2F%2Fwww.pinterest.co.uk%2Fpin%2F2",
       "open https://www.pinterest.co.uk/pin/2"},
      {base + "/open" + t + "&page=https%3A%2F%2Fevilpinterest.co.uk%2Fpin%2F2", "refused"},
      {base + "/open" + t + "&page=https%3A%2F%2Fwww.pinterest.com%3A444%2F", "refused"},
      {base + "/open" + t, "refused"},
      {"https://other.invalid/save" + t + "&n=7" + tail, "refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge(c.address), c.want) << c.address;
  EXPECT_FALSE(parse_pin_bridge_request(kSave, "")) << "an empty token refuses everything";
  // The 2100 added bytes exceed the limit by themselves, whatever the length of kSave. The refusal
  // has to come from the length, since a page off the site is merely dropped from a save.
  EXPECT_FALSE(parse_pin_bridge_request(kSave + "&page=" + std::string(2100, 'a'), kToken))
      << "an address over 2048 bytes";
}

// A host has to equal a listed domain or end in one after a dot: a.b.pinterest.co.kr passes,
// evilpinterest.com does not, and neither does pinterest.com.evil.net, where the domain is only
// the beginning. Plain http, a user name or a port of its own also rules an address out.
TEST(PinSite, PagesOnTheSiteAndItsSubdomainsOnly) {
  struct Case {
    std::string_view url;
    bool site;
  } cases[] = {
      {"https://www.pinterest.com/pin/1", true},  {"https://pinterest.com.au/", true},
      {"https://WWW.PINTEREST.FR/x", true},       {"https://a.b.pinterest.co.kr/", true},
      {"https://evilpinterest.com/", false},      {"https://pinterest.com.evil.net/", false},
      {"http://www.pinterest.com/", false},       {"https://u@www.pinterest.com/", false},
      {"https://www.pinterest.com:8443/", false}, {"https://pinterest.co/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pin_page_url(c.url).has_value(), c.site) << c.url;
  // Pins the length of the domain list, so adding or removing a domain needs this number changed
  // too.
  EXPECT_EQ(std::size(kPinterestDomains), 20u);
}

// Inside the view, https pages and the about, data and blob addresses listed here load. A new
// window never gets Allow in these rows: a web address goes to the outside browser if the user
// made a gesture, and the rest is refused.
TEST(PinSite, TheViewGoesToTheWebAndLocalSchemesNeverTheBridge) {
  using D = NavigationDecision;
  struct Case {
    std::string url;
    bool new_window, gesture;
    D want;
  } cases[] = {
      {"https://www.pinterest.com/search/", false, false, D::Allow},
      {"https://example.org/", false, false, D::Allow},
      {"about:blank", false, false, D::Allow},
      {"data:text/html,hi", false, false, D::Allow},
      {"blob:https://www.pinterest.com/1234", false, false, D::Allow},
      {"http://www.pinterest.com/", false, true, D::Refuse},
      {kSave, false, true, D::Refuse},
      {"https://MARLUN-PIN-BRIDGE.invalid/save", false, true, D::Refuse},
      {"app://localhost/index.html", false, true, D::Refuse},
      {"thumb://localhost/1", false, false, D::Refuse},
      {"file:///etc/passwd", false, true, D::Refuse},
      {"javascript:alert(1)", false, true, D::Refuse},
      {"https://example.org/", true, true, D::OpenExternally},
      {"http://example.org/", true, true, D::OpenExternally},
      {"https://example.org/", true, false, D::Refuse},
      {"about:blank", true, true, D::Refuse},
      {"mailto:a@b.c", true, true, D::Refuse},
      {kSave, true, true, D::Refuse},
  };
  for (const Case& c : cases) {
    // Made afresh for each row, so nothing carries over from the previous one and the fields not
    // set here keep their defaults.
    NavigationAsk ask;
    ask.url = c.url;
    ask.new_window = c.new_window;
    ask.user_gesture = c.gesture;
    EXPECT_EQ(decide_pinterest_navigation(ask), c.want) << c.url << " window " << c.new_window;
  }
}

// The size folder is replaced to build the candidates: 236x gives originals, then 736x, then the
// given address as the last resort. An address already under originals is not listed twice, but
// with "?q=1" it differs from the variant without a query and is kept at the end. Folders not
// taken for a size, such as x236, videos or 75x75_R, and a size with no path after it give just
// the given address.
TEST(PinSite, FullSizeVariantsComeFirst) {
  struct Case {
    std::string_view image;
    std::vector<std::string> want;
  } cases[] = {
      {"https://i.pinimg.com/236x/ab/cd/ef/x.jpg",
       {"https://i.pinimg.com/originals/ab/cd/ef/x.jpg", "https://i.pinimg.com/736x/ab/cd/ef/x.jpg",
        "https://i.pinimg.com/236x/ab/cd/ef/x.jpg"}},
      {"https://i.pinimg.com/originals/ab/x.jpg",
       {"https://i.pinimg.com/originals/ab/x.jpg", "https://i.pinimg.com/736x/ab/x.jpg"}},
      {"https://i.pinimg.com/originals/ab/x.jpg?q=1",
       {"https://i.pinimg.com/originals/ab/x.jpg", "https://i.pinimg.com/736x/ab/x.jpg",
        "https://i.pinimg.com/originals/ab/x.jpg?q=1"}},
      {"https://i.pinimg.com/75x75_RS/ab/x.jpg",
       {"https://i.pinimg.com/originals/ab/x.jpg", "https://i.pinimg.com/736x/ab/x.jpg",
        "https://i.pinimg.com/75x75_RS/ab/x.jpg"}},
      {"https://i.pinimg.com/1200x/ab/x.jpg",
       {"https://i.pinimg.com/originals/ab/x.jpg", "https://i.pinimg.com/736x/ab/x.jpg",
        "https://i.pinimg.com/1200x/ab/x.jpg"}},
      {"https://i.pinimg.com/x236/ab/x.jpg", {"https://i.pinimg.com/x236/ab/x.jpg"}},
      {"https://i.pinimg.com/videos/ab/x.jpg", {"https://i.pinimg.com/videos/ab/x.jpg"}},
      {"https://i.pinimg.com/236x", {"https://i.pinimg.com/236x"}},
      {"https://i.pinimg.com/236x/", {"https://i.pinimg.com/236x/"}},
      {"https://i.pinimg.com/75x75_R/ab/x.jpg", {"https://i.pinimg.com/75x75_R/ab/x.jpg"}},
  };
  for (const Case& c : cases) {
    // The optional is dereferenced below, so an unparsed image has to stop the test here.
    // ASSERT_TRUE leaves the whole test, and later rows do not run.
    const std::optional<net::Url> image = parse_pin_image_url(c.image);
    ASSERT_TRUE(image) << c.image;
    EXPECT_EQ(pin_picture_candidates(*image), c.want) << c.image;
  }
}

// The limit counts characters after cleaning, not bytes and not the raw input.
TEST(PinSite, TitlesLoseControlsAndKeep300Characters) {
  std::string long_title;
  for (int i = 0; i < 40; ++i) long_title += "dòng\nmột\r ";  // 10 characters, two of them controls
  EXPECT_EQ(long_title.size() > 400, true);
  const std::optional<std::string> cut = clean_pin_title(long_title);
  ASSERT_TRUE(cut);
  // Without its two controls a round is 8 characters, so 40 rounds leave 320 and the cut falls in
  // the 38th: 37 * 8 = 296, plus the 4 of "dòng". Cutting before cleaning would keep 30 raw
  // rounds, or just 240 characters.
  std::string want;
  for (int i = 0; i < 37; ++i) want += "dòngmột ";
  want += "dòng";  // 296 + 4 = 300 characters
  EXPECT_EQ(*cut, want);
  EXPECT_EQ(clean_pin_title("   "), std::nullopt);
  // The last two bytes are the UTF-8 form of U+0090, a control above ASCII. With all three
  // controls gone nothing is left, which gives no title and not an empty one.
  EXPECT_EQ(clean_pin_title("\x01\x7f\xc2\x90"), std::nullopt);
  EXPECT_EQ(clean_pin_title("  Sea \t"), "Sea");
}

TEST(PinSaves, FortyAMinuteAndAQuarterSecondApart) {
  using namespace std::chrono_literals;
  // Starting well above the clock's zero keeps every time used below positive, even those counted
  // back from a later moment.
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  std::deque<std::chrono::steady_clock::time_point> recent;
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(admit_pin_save(recent, t0 + i * 1s)) << i;
  // The newest save is at 39 s, 6 s earlier, so spacing cannot be the reason: the 40 entries of
  // the last minute are.
  EXPECT_FALSE(admit_pin_save(recent, t0 + 45s)) << "the 41st within 60 s";
  EXPECT_EQ(recent.size(), 40u) << "a refused save is not counted";
  // The edge belongs to the free side: an entry exactly 60 s old no longer counts, which leaves 39
  // and room for this one.
  EXPECT_TRUE(admit_pin_save(recent, t0 + 60s)) << "the oldest is 60 s old and leaves";

  std::deque<std::chrono::steady_clock::time_point> paced{t0};
  EXPECT_FALSE(admit_pin_save(paced, t0 + 100ms));
  EXPECT_FALSE(admit_pin_save(paced, t0 + 249ms));
  // Also shows that refused tries do not restart the wait. Had the one at 249 ms been stored, this
  // would come 1 ms after it and fail.
  EXPECT_TRUE(admit_pin_save(paced, t0 + 250ms));

  // Forty entries, the oldest 61 s old and the newest 1 s old: passes.
  std::deque<std::chrono::steady_clock::time_point> full;
  const auto now = t0 + 100s;
  full.push_back(now - 61s);
  // These 39 run from 40 s to 2 s before now, oldest first, and with the 61 s entry make 40.
  for (int i = 0; i < 39; ++i) full.push_back(now - 40s + i * 1s);
  ASSERT_EQ(full.back(), now - 2s);
  // Moves only the last entry, so the queue stays in time order.
  full.back() = now - 1s;
  EXPECT_TRUE(admit_pin_save(full, now));
  // Still 40: the 61 s entry left and the new save took its place. Counting before removing old
  // entries would have refused it.
  EXPECT_EQ(full.size(), 40u);
}

}  // namespace
}  // namespace marlun::app
