// The diagnostic channel: what standard error shows of a line, whole lines
// from several threads at once, and the capture the tests read it through.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/base/threads.hpp"
#include "tests/support/diag_lines.hpp"

namespace marlun {
namespace {

// What standard error shows of each kind of line: a tag and the text, a
// problem without a tag named by its level, a notice without a tag as it is,
// nothing of information and debugging.
TEST(Diag, StandardErrorShowsTheTagOrTheLevel) {
  struct Case {
    diag::Line line;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {{diag::Level::Notice, "[collect]", "127.0.0.1:41620"}, "[collect] 127.0.0.1:41620\n"},
      {{diag::Level::Warn, "proof:", "XMP sau Lọc bớt: x"}, "proof: XMP sau Lọc bớt: x\n"},
      {{diag::Level::Error, "[thread]", "scan: panic"}, "[thread] scan: panic\n"},
      {{diag::Level::Warn, {}, "copy_into: a.txt: not a media file"}, "[warn] copy_into: a.txt: not a media file\n"},
      {{diag::Level::Error, {}, "auto-import: handler panicked"}, "[error] auto-import: handler panicked\n"},
      {{diag::Level::Notice, {}, "Asset `a` not found; fallback to a.html"},
       "Asset `a` not found; fallback to a.html\n"},
      {{diag::Level::Info, "[collect]", "quarn-collect listening on 127.0.0.1 port=41620"}, std::nullopt},
      {{diag::Level::Debug, {}, "read failed"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.text);
    EXPECT_EQ(diag::stderr_text(c.line), c.shown);
  }
  EXPECT_EQ(diag::said({diag::Level::Info, "[collect]", "x"}), "[collect] x");
  EXPECT_EQ(diag::said({diag::Level::Warn, {}, "x"}), "x");
}

// Lines of several threads at once come out whole, one to a line, as the
// readers of standard error split them.
TEST(Diag, TheSinkWritesEachLineWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  auto text = [](int thread, int n) { return fmt::format("{}.{} {}", thread, n, std::string(2000, 'a' + thread)); };
  ::testing::internal::CaptureStderr();
  {
    const diag::Receiver previous = diag::set_receiver(diag::write_to_stderr);
    {
      Threads threads;
      for (int t = 0; t < kThreads; ++t)
        ASSERT_TRUE(threads.launch(fmt::format("diag-{}", t), [t, &text] {
          for (int n = 0; n < kLines; ++n) diag::notice("[probe]", text(t, n));
        }));
    }
    diag::set_receiver(previous);
  }
  std::istringstream written(::testing::internal::GetCapturedStderr());
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t)
    for (int n = 0; n < kLines; ++n) expected.push_back("[probe] " + text(t, n));
  std::ranges::sort(lines);
  std::ranges::sort(expected);
  EXPECT_TRUE(lines == expected) << lines.size() << " lines, " << expected.size() << " expected";
}

// A test's capture sees every level, and the receiver it replaced still does.
TEST(Diag, ACaptureKeepsEveryLevelAndPassesItOn) {
  testing::DiagLines outer;
  {
    testing::DiagLines inner;
    diag::info("[collect]", "quarn-collect listening on 127.0.0.1 port=7");
    diag::warn("x");
    EXPECT_EQ(inner.said(), (std::vector<std::string>{"[collect] quarn-collect listening on 127.0.0.1 port=7", "x"}));
    EXPECT_EQ(inner.stderr_text(), "[warn] x\n");
  }
  diag::debug("[scan]", "after");
  EXPECT_EQ(outer.said(),
            (std::vector<std::string>{"[collect] quarn-collect listening on 127.0.0.1 port=7", "x", "[scan] after"}));
}

}  // namespace
}  // namespace marlun
