// A writer killed at random moments never corrupts the library nor loses an
// edit it reported as committed.
#include <csignal>
#include <cstdio>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/editing/ratings.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;

namespace {

constexpr int kItems = 64;

struct State {
  std::int64_t rating = 0;
  std::optional<std::string> label;
  friend bool operator==(const State&, const State&) = default;
};

// Edit number seq: rounds over all items alternate between ratings and
// labels, and every edit changes the value it touches.
struct Edit {
  std::int64_t item;
  bool is_rating;
  int rating;
  const char* label;
};
Edit edit_of(std::int64_t seq) {
  std::int64_t round = seq / kItems;
  Edit e{seq % kItems + 1, (round % 2) == 0, 0, nullptr};
  if (e.is_rating)
    e.rating = static_cast<int>((round / 2) % 5) + 1;
  else
    e.label = (round / 2) % 2 ? "green" : "red";
  return e;
}

void apply(std::vector<State>& s, std::int64_t seq) {
  auto e = edit_of(seq);
  auto& st = s[static_cast<std::size_t>(e.item)];
  if (e.is_rating)
    st.rating = e.rating;
  else
    st.label = e.label;
}

}  // namespace

TEST(CrashSafety, KilledWriterLosesNoCommittedEdit) {
  marlun::testing::TempDir dir;
  const auto path = dir / "lib.db";
  {
    auto lib = *open_library(path);
    auto made = lib->write([](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)"));
      for (int i = 1; i <= kItems; ++i) {
        auto name = "IMG_" + std::to_string(i) + ".JPG";
        TRY(
            c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                      "VALUES(?,1,?,?,'jpg',1000,0,0)",
                      i, name, name));
      }
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }

  std::mt19937 rng(20261216);
  std::int64_t next_seq = 0;  // edits run on from where the last child stopped
  std::vector<State> state(kItems + 1);
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::int64_t base = next_seq;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      // The child numbers its edits from zero; shift them onto the global sequence.
      struct Shift {
        static void run(const std::filesystem::path& p, int fd, std::int64_t base) {
          auto lib = open_library(p);
          if (!lib) _exit(2);
          for (std::int64_t seq = base;; ++seq) {
            auto e = edit_of(seq);
            Status r = e.is_rating ? set_item_rating(**lib, e.item, static_cast<std::uint8_t>(e.rating))
                                   : set_item_label(**lib, e.item, std::string_view(e.label));
            if (!r) _exit(3);
            if (write(fd, &seq, sizeof seq) != sizeof seq) _exit(4);
          }
        }
      };
      Shift::run(path, fds[1], base);
    }
    close(fds[1]);
    const int wanted = std::uniform_int_distribution<int>(1, 400)(rng);
    std::int64_t last = base - 1;
    for (int got = 0; got < wanted; ++got) {
      std::int64_t seq;
      if (read(fds[0], &seq, sizeof seq) != sizeof seq) break;
      last = seq;
    }
    kill(pid, SIGKILL);
    std::int64_t seq;
    while (read(fds[0], &seq, sizeof seq) == sizeof seq) last = seq;  // reports written before the kill
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own with " << WEXITSTATUS(status);

    for (std::int64_t s = base; s <= last; ++s) apply(state, s);
    auto lib = open_library(path);
    ASSERT_TRUE(lib) << lib.error().display();
    auto check = (*lib)->read([](db::Connection& c) -> Result<std::pair<std::string, std::vector<State>>> {
      auto ok = TRY(c.query_scalar<std::string>("PRAGMA integrity_check"));
      auto st = TRY(c.prepare("SELECT rating, label FROM items ORDER BY id"));
      auto rows = TRY(st.collect([](db::Row r) -> Result<State> { return State{TRY(r.i64(0)), TRY(r.opt_text(1))}; }));
      return std::pair{ok, rows};
    });
    ASSERT_TRUE(check) << check.error().display();
    EXPECT_EQ(check->first, "ok");
    // One more edit may have committed without being reported.
    auto after = state;
    apply(after, last + 1);
    bool extra = false;
    for (std::int64_t id = 1; id <= kItems; ++id) {
      const auto& got = check->second[static_cast<std::size_t>(id - 1)];
      const auto& want = state[static_cast<std::size_t>(id)];
      if (got == want) continue;
      if (id == edit_of(last + 1).item && got == after[static_cast<std::size_t>(id)]) {
        extra = true;
        continue;
      }
      ADD_FAILURE() << "round " << round << " item " << id << " lost a committed edit (last reported " << last << ")";
    }
    if (extra) {
      state = after;
      ++last;
    }
    auto events =
        (*lib)->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT count(*) FROM events"); });
    EXPECT_EQ(*events, last + 1) << "every committed edit has exactly one event record";
    next_seq = last + 1;
  }
}
