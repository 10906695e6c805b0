// An ingest through marlun-invoke on a faked card: the scan, the start, a
// second start of the running card, the run's events and "ingest-done", then
// `ingest_state` in the same process.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// marlun-invoke with its standard input and output on pipes, read line by
// line; a line that does not come within two minutes ends the output, with
// the test failed.
class Invoke {
 public:
  Invoke(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& errors) {
    auto in = testing::Pipe::make(), out = testing::Pipe::make();
    if (!in || !out) return;
    child_ = testing::spawn({.argv = argv,
                             .env = env,
                             .in = testing::Stream::from(in->read.get()),
                             .out = testing::Stream::from(out->write.get()),
                             .err = testing::Stream::file(errors),
                             .what = "marlun-invoke"});
    to_ = std::move(in->write);
    from_ = std::move(out->read);
  }
  ~Invoke() { finish(); }
  bool started() const { return child_.started() && to_ && from_; }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << "marlun-invoke took no more input";
  }
  // The next line, or none at the end of the output.
  std::optional<std::string> line() {
    std::string s;
    const auto deadline = testing::SpawnClock::now() + std::chrono::minutes(2);
    for (char c = 0;;) {
      const testing::ReadBy r = testing::read_by(from_.get(), &c, 1, deadline);
      if (r.late) ADD_FAILURE() << "marlun-invoke wrote no whole line within 2 minutes";
      if (r.got != 1) return std::nullopt;
      if (c == '\n') {
        seen_.push_back(s);
        return s;
      }
      s.push_back(c);
    }
  }
  // Lines up to and including the first that starts with `prefix`.
  std::optional<std::string> until(const std::string& prefix) {
    while (auto l = line())
      if (l->starts_with(prefix)) return l;
    return std::nullopt;
  }
  int finish() {
    if (to_) {
      to_.reset();
      while (line()) {
      }
    }
    if (child_.started() && !code_) {
      auto ended = child_.wait();
      if (!ended) ADD_FAILURE() << ended.error();
      code_ = ended ? ended->code() : -1;
    }
    return code_.value_or(-1);
  }
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  testing::Child child_;
  testing::Fd to_;
  testing::Fd from_;
  std::optional<int> code_;
  std::vector<std::string> seen_;
};

std::size_t count_of(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

TEST(IngestStartInvoke, StartRunsTheCardToDoneAndStateKeepsIt) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path card = tmp / "cards" / "EOS_DIGITAL";
  const fs::path dest = tmp / "drive1";
  fs::create_directories(dest);
  // Enough files that the run is still going when the second start comes.
  for (int i = 0; i < 40; ++i) {
    const marlun::testing::Bytes jpeg =
        marlun::testing::flat_jpeg(64, 48, {static_cast<std::uint8_t>(i * 5), 80, 40, 255});
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.resize(bytes.size() + 300000, '\0');  // room after the image, as camera files have
    write_file(card / "DCIM" / "100CANON" / ("IMG_" + std::to_string(1000 + i) + ".JPG"), bytes);
  }
  Invoke tool(
      {MARLUN_INVOKE, "--data", (tmp / "data").string(), "--events", "--no-scan", "--cards", (tmp / "cards").string()},
      marlun::testing::home_environment(tmp / "home"), tmp / "stderr");
  ASSERT_TRUE(tool.started());
  const std::string root = card.string();
  tool.send(R"({"cmd":"ingest_scan_card","args":{"root":")" + root + R"("}})");
  auto scanned = tool.until(R"({"ok")");
  ASSERT_TRUE(scanned) << read_file(tmp / "stderr");
  EXPECT_NE(scanned->find(R"("photos":40)"), std::string::npos) << *scanned;

  const std::string start = R"({"cmd":"ingest_start","args":{"req":{"root":")" + root +
                            R"(","show":"Tiệc","dests":[")" + dest.string() +
                            R"("],"folderTemplate":"{show}","fileTemplate":"{original}","verify":true}}})";
  tool.send(start);
  tool.send(start);
  EXPECT_EQ(tool.until(R"({"ok")"), R"({"ok":null})");
  EXPECT_EQ(tool.until(R"({"err")"), R"({"err":"busy"})");
  // Events reach the output while the tool works on a call: ask until the run is done.
  std::optional<std::string> done;
  for (int i = 0; i < 1200 && !done; ++i) {
    tool.send(R"({"cmd":"ingest_state"})");
    while (auto l = tool.line()) {
      if (l->starts_with(R"({"event":"ingest-done")")) done = l;
      if (l->starts_with(R"({"ok")")) break;
    }
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(done) << read_file(tmp / "stderr");
  EXPECT_NE(done->find(R"("copied":40,)"), std::string::npos) << *done;
  EXPECT_NE(done->find(R"("errors":[],)"), std::string::npos) << *done;
  EXPECT_NE(done->find(R"("media":40})"), std::string::npos) << *done;
  EXPECT_EQ(count_of(tool.seen(), R"({"event":"ingest-thumb")"), 40u);
  EXPECT_EQ(count_of(tool.seen(), R"({"event":"ingest-error")"), 0u);

  tool.send(R"({"cmd":"ingest_state"})");
  auto state = tool.until(R"({"ok")");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->starts_with(R"({"ok":{"running":[],"lastDone":[{"cancelled":false,)")) << *state;
  // A mounted card goes by its mount folder's name in the summary, as in the dialog.
  EXPECT_NE(state->find(R"("root":")" + root + R"(","label":"EOS_DIGITAL","show":"Tiệc")"), std::string::npos)
      << *state;
  EXPECT_EQ(tool.finish(), 0) << read_file(tmp / "stderr");
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(read_file(dest / "Tiệc" / ("IMG_" + std::to_string(1000 + i) + ".JPG")),
              read_file(card / "DCIM" / "100CANON" / ("IMG_" + std::to_string(1000 + i) + ".JPG")));
}

#endif

}  // namespace
}  // namespace marlun::app
