// Replays tests/replay/script.jsonl through marlun-invoke --events and compares
// every reply and event line with tests/replay/expected.jsonl, so that any
// change in what the back end answers shows. MARLUN_REPLAY_RECORD=1 rewrites
// the recording instead.
//
// Script lines may use $DATA (the private data folder), $LIB (its library
// file), $KEY (the key of the library open at start) and $KEY2, $KEY3, ...
// (later keys, numbered as the replies first show them). "#await NAME ..."
// waits until the events named have come from the previous line's background
// work; other lines starting with "#" are comments.
//
// Normalised, because it differs from run to run or machine to machine, and
// nothing else:
// - the data folder's path -> $DATA (a new temporary folder each run);
// - library keys -> $KEY, $KEY2, ... in first-seen order (keys hash paths);
// - 13-digit numbers inside the run's time window -> $NOW_MS;
// - string values of "volumeName" -> $VOLUME (the label or mount point of
//   the disk that holds the data folder, where every folder of the test is).
//
// Events from background threads: the fixture keeps them deterministic. Every
// source folder exists from the start, with its volume already recorded by a
// first run, so neither the background opening of the library nor the volume
// watch ever changes or reports a folder. The one line whose thread sends
// events (a merge) is followed by #await; its events are put after its reply,
// as that thread races the reply. Folders are not scanned (--no-scan): a
// scan's events would race every reply after it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Fixed, so that the generated library and every reply stay the same: 1000
// items in two source folders.
constexpr const char* kGenItems = "1000";
constexpr const char* kGenSeed = "3";
// Long enough for a loaded machine; a child silent this long is stuck.
constexpr int kReadTimeoutMs = 120'000;
constexpr int kAwaitTries = 20'000;

std::vector<std::string> read_lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_key_text(std::string_view s) {
  return s.size() == 16 &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

bool is_reply(std::string_view line) { return line.starts_with("{\"ok\":") || line.starts_with("{\"err\":"); }

std::string event_name(std::string_view line) {
  static constexpr std::string_view kHead = "{\"event\":\"";
  if (!line.starts_with(kHead)) return {};
  const auto end = line.find('"', kHead.size());
  return std::string(line.substr(kHead.size(), end - kHead.size()));
}

std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Everything of the desktop the program could reach points into the data
// folder; of this process's environment only the sanitizer settings go on.
std::vector<std::string> child_environment(const fs::path& data) {
  const fs::path xdg = data / "xdg";
  std::vector<std::string> env = {
      "HOME=" + (data / "home").string(),
      "XDG_CONFIG_HOME=" + (xdg / "config").string(),
      "XDG_DATA_HOME=" + (xdg / "data").string(),
      "XDG_CACHE_HOME=" + (xdg / "cache").string(),
      "XDG_STATE_HOME=" + (xdg / "state").string(),
      "XDG_RUNTIME_DIR=" + (xdg / "runtime").string(),
      // No applications or file types known, so nothing can be launched.
      "XDG_DATA_DIRS=" + (xdg / "system").string(),
      "XDG_CONFIG_DIRS=" + (xdg / "system").string(),
      // No session bus: notifications and file managers fail at once.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (xdg / "no-bus").string(),
      "TMPDIR=" + (data / "tmp").string(),
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

// A child process; stderr (and stdout without pipes) appended to a file.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log, bool pipes,
        const fs::path& cwd = {}) {
    std::optional<marlun::testing::Pipe> in, out;
    if (pipes && (!(in = marlun::testing::Pipe::make()) || !(out = marlun::testing::Pipe::make()))) return;
    marlun::testing::SpawnSpec spec{.argv = argv,
                                    .env = env,
                                    .err = marlun::testing::Stream::append_to(log),
                                    .what = fs::path(argv.front()).filename().string()};
    if (pipes) {
      spec.in = marlun::testing::Stream::from(in->read.get());
      spec.out = marlun::testing::Stream::from(out->write.get());
    } else {
      spec.out = marlun::testing::Stream::append_to(log);
    }
    // Relative paths in the script resolve inside the data folder.
    if (!cwd.empty()) spec.cwd = cwd;
    child_ = marlun::testing::spawn(spec);
    if (pipes) {
      to_child_ = std::move(in->write);
      from_child_ = std::move(out->read);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return child_.started(); }

  bool write_line(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(to_child_.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void close_input() { to_child_.reset(); }

  // The next stdout line; none at the end of the output or when it stalls.
  std::optional<std::string> read_line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (eof_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      pollfd p{from_child_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, kReadTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        stalled_ = true;
        return std::nullopt;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_child_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        eof_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  bool stalled() const { return stalled_; }

  // Its status as waitpid gives it; past the deadline it is killed and the test fails.
  int wait() {
    auto ended = child_.wait(std::chrono::milliseconds(kReadTimeoutMs));
    if (!ended) {
      ADD_FAILURE() << ended.error();
      return -1;
    }
    return ended->status;
  }

 private:
  marlun::testing::Child child_;
  marlun::testing::Fd to_child_;
  marlun::testing::Fd from_child_;
  std::string buffer_;
  bool eof_ = false;
  bool stalled_ = false;
};

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// ---- The fixture ----

class Sql {
 public:
  explicit Sql(const fs::path& file) { ok_ = sqlite3_open(file.c_str(), &db_) == SQLITE_OK; }
  ~Sql() { sqlite3_close(db_); }
  Sql(const Sql&) = delete;
  Sql& operator=(const Sql&) = delete;

  bool ok() const { return ok_; }
  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n"
                                                                                   << sql;
    sqlite3_free(error);
  }
  std::vector<std::pair<std::int64_t, std::string>> id_text_rows(const std::string& sql) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW)
      out.emplace_back(sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

std::string sql_quote(std::string_view s) { return "'" + replace_all(std::string(s), "'", "''") + "'"; }

// The generated folders name paths that do not exist, and three locks hide
// nearly every item: the folders move into the data folder (their volume left
// for the program to record), and one lock stays, on six items. Files exist
// for the first folder only, so that opening or revealing an item of the
// second refuses; items 3, 4 and 6 hold the same bytes.
void adapt_generated_library(const fs::path& data) {
  Sql sql(data / "library.sqlite");
  ASSERT_TRUE(sql.ok());
  sql.exec("UPDATE folders SET path=" + sql_quote((data / "srv/photos").string()) +
           "||substr(path,12), volume_key=NULL, volume_name=NULL WHERE path LIKE '/srv/photos/%'");
  sql.exec("DELETE FROM vfolder_locks WHERE vfolder_id<>18");
  sql.exec(
      "DELETE FROM vfolder_items WHERE vfolder_id=18 AND item_id NOT IN "
      "(SELECT item_id FROM vfolder_items WHERE vfolder_id=18 ORDER BY item_id LIMIT 6)");
  // Sub-folders, for folder trees and sub-path scopes.
  const std::pair<const char*, const char*> moves[] = {{"folder_id=1 AND id BETWEEN 20 AND 25", "Ngày 1/"},
                                                       {"folder_id=2 AND id BETWEEN 120 AND 130", "chọn/"},
                                                       {"folder_id=2 AND id BETWEEN 100 AND 140", "Ngày 2/"}};
  for (const auto& [where, prefix] : moves)
    sql.exec("UPDATE items SET rel_path=" + sql_quote(prefix) + "||rel_path, path_key=" + sql_quote(prefix) +
             "||path_key WHERE " + where);

  const auto folders = sql.id_text_rows("SELECT id, path FROM folders ORDER BY id");
  ASSERT_EQ(folders.size(), 2u);
  for (const auto& [id, path] : folders) fs::create_directories(path);
  for (const auto& [id, rel] : sql.id_text_rows("SELECT id, rel_path FROM items WHERE folder_id=1")) {
    const bool same = id == 3 || id == 4 || id == 6;
    write_file(fs::path(folders[0].second) / rel, same ? "same bytes" : "item " + std::to_string(id));
  }
}

void make_fixture(const fs::path& data, const fs::path& log) {
  for (const char* dir :
       {"home/Downloads", "home/Pictures", "xdg/config", "xdg/data", "xdg/cache", "xdg/state", "xdg/system",
        "xdg/runtime", "tmp", "photos/new shoot/day 2", "photos/empty", "incoming", "exports", "elsewhere"})
    fs::create_directories(data / dir);
  fs::permissions(data / "xdg/runtime", fs::perms::owner_all);

  Child gen({MARLUN_GENLIB, "--items", kGenItems, "--seed", kGenSeed, (data / "library.sqlite").string()},
            child_environment(data), log, false);
  ASSERT_TRUE(gen.started());
  ASSERT_EQ(gen.wait(), 0) << "marlun-genlib failed; see " << log;
  adapt_generated_library(data);

  write_file(data / "home/Downloads/from the web.jpg", "downloaded");
  write_file(data / "photos/new shoot/a.jpg", "aaaa");
  write_file(data / "photos/new shoot/b.png", "bbbbbb");
  write_file(data / "photos/new shoot/notes.txt", "not a picture");
  write_file(data / "photos/new shoot/day 2/c.jpg", "cc");
  write_file(data / "incoming/one.jpg", "incoming one");
  write_file(data / "incoming/two.jpg", "incoming two");
  write_file(data / "incoming/same.jpg", "same bytes");
  write_file(data / "incoming/readme.txt", "text");
  write_file(data / "not-a-library.sqlite", "plain text, not a database");
}

// ---- Placeholders and normalisation ----

class Normaliser {
 public:
  Normaliser(std::string data, std::int64_t from_ms) : data_(std::move(data)), from_ms_(from_ms) {}

  void learn_keys(std::string_view line) {
    static constexpr std::string_view kField = "\"key\":\"";
    for (std::size_t at = line.find(kField); at != std::string_view::npos; at = line.find(kField, at + 1)) {
      const std::size_t start = at + kField.size();
      if (start + 17 > line.size() || line[start + 16] != '"') continue;
      const std::string_view value = line.substr(start, 16);
      if (is_key_text(value) && std::find(keys_.begin(), keys_.end(), value) == keys_.end()) keys_.emplace_back(value);
    }
  }

  // The line with its placeholders filled in, or why it cannot be.
  std::expected<std::string, std::string> substitute(std::string_view line) const {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
      const std::string_view rest = line.substr(i);
      if (rest.starts_with("$DATA")) {
        out += data_;
        i += 5;
      } else if (rest.starts_with("$LIB")) {
        out += data_ + "/library.sqlite";
        i += 4;
      } else if (rest.starts_with("$KEY")) {
        std::size_t j = 4;
        while (j < rest.size() && is_digit(rest[j])) ++j;
        const std::size_t index = j == 4 ? 0 : std::stoul(std::string(rest.substr(4, j - 4))) - 1;
        if (index >= keys_.size()) return std::unexpected(std::string(rest.substr(0, j)) + " is not known yet");
        out += keys_[index];
        i += j;
      } else {
        out += line[i++];
      }
    }
    return out;
  }

  std::string normalise(std::string line, std::int64_t to_ms) const {
    for (std::size_t k = 0; k < keys_.size(); ++k)
      line = replace_all(line, keys_[k], k == 0 ? "$KEY" : "$KEY" + std::to_string(k + 1));
    line = replace_all(line, data_, "$DATA");
    return volume_names(now_numbers(line, to_ms));
  }

 private:
  std::string now_numbers(const std::string& line, std::int64_t to_ms) const {
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
      const bool starts_number = is_digit(line[i]) && (i == 0 || (!is_digit(line[i - 1]) && line[i - 1] != '.'));
      if (!starts_number) {
        out += line[i++];
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && is_digit(line[j])) ++j;
      const std::string run = line.substr(i, j - i);
      const bool whole = j == line.size() || line[j] != '.';
      const bool now = whole && run.size() == 13 && std::stoll(run) >= from_ms_ && std::stoll(run) <= to_ms;
      out += now ? "$NOW_MS" : run;
      i = j;
    }
    return out;
  }

  static std::string volume_names(std::string line) {
    static constexpr std::string_view kField = "\"volumeName\":\"";
    for (std::size_t at = line.find(kField); at != std::string::npos; at = line.find(kField, at + 1)) {
      const std::size_t start = at + kField.size();
      std::size_t end = start;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      line.replace(start, std::min(end, line.size()) - start, "$VOLUME");
    }
    return line;
  }

  std::string data_;
  std::int64_t from_ms_;
  std::vector<std::string> keys_;
};

// ---- The replay ----

struct OutLine {
  std::string text;
  std::size_t script_line;  // 1-based; 0 for what came after the script
};

struct Replayed {
  std::vector<OutLine> lines;
  std::string problem;  // empty when the run went through
};

class Replay {
 public:
  Replay(Child& child, Normaliser& norm) : child_(child), norm_(norm) {}

  Replayed run(const std::vector<std::string>& script) {
    for (std::size_t i = 0; i < script.size() && out_.problem.empty(); ++i) {
      const std::string& line = script[i];
      if (line.starts_with("#await")) {
        await_events(words(std::string_view(line).substr(6)));
      } else if (!line.empty() && !line.starts_with("#")) {
        send(line, i + 1);
      }
    }
    take_block();
    child_.close_input();
    while (auto line = child_.read_line()) out_.lines.push_back({*line, 0});
    return std::move(out_);
  }

 private:
  void send(const std::string& line, std::size_t line_no) {
    take_block();
    block_line_ = line_no;
    auto sent = norm_.substitute(line);
    if (!sent) {
      out_.problem = "script line " + std::to_string(line_no) + ": " + sent.error();
    } else if (!child_.write_line(*sent)) {
      out_.problem = "the program stopped reading at script line " + std::to_string(line_no);
    } else {
      (void)read_reply(block_);
    }
  }

  // Lines up to and including the next reply.
  bool read_reply(std::vector<OutLine>& into) {
    while (auto line = child_.read_line()) {
      norm_.learn_keys(*line);
      into.push_back({*line, block_line_});
      if (is_reply(*line)) return true;
    }
    out_.problem = (child_.stalled() ? "no reply in time to script line " : "the program ended at script line ") +
                   std::to_string(block_line_);
    return false;
  }

  // The program prints events only while it handles a call, so calls that
  // change nothing bring the awaited events out; their own replies are dropped.
  void await_events(const std::vector<std::string>& wanted) {
    for (int tries = 0; !all_seen(wanted) && out_.problem.empty(); ++tries) {
      if (tries == kAwaitTries) {
        out_.problem = "awaited events never came after script line " + std::to_string(block_line_);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::vector<OutLine> more;
      if (!child_.write_line(R"({"cmd":"app_lock_status"})")) {
        out_.problem = "the program stopped reading";
      } else if (read_reply(more)) {
        more.pop_back();
        block_.insert(block_.end(), more.begin(), more.end());
      }
    }
    std::stable_partition(block_.begin(), block_.end(), [](const OutLine& o) { return is_reply(o.text); });
  }

  bool all_seen(std::vector<std::string> wanted) const {
    for (const auto& o : block_)
      if (auto it = std::find(wanted.begin(), wanted.end(), event_name(o.text)); it != wanted.end()) wanted.erase(it);
    return wanted.empty();
  }

  void take_block() {
    out_.lines.insert(out_.lines.end(), block_.begin(), block_.end());
    block_.clear();
  }

  Child& child_;
  Normaliser& norm_;
  Replayed out_;
  std::vector<OutLine> block_;  // what the last script line brought
  std::size_t block_line_ = 0;
};

TEST(Replay, RepliesAndEventsMatchTheRecording) {
#if !defined(MARLUN_INVOKE) || !defined(MARLUN_GENLIB) || !defined(MARLUN_REPLAY_DIR)
  GTEST_SKIP() << "built without marlun-invoke and marlun-genlib";
#else
  ::signal(SIGPIPE, SIG_IGN);  // a child that dies must fail the test, not end it
  const fs::path source = MARLUN_REPLAY_DIR;
  const std::vector<std::string> script = read_lines(source / "script.jsonl");
  ASSERT_FALSE(script.empty());

  TempDir tmp;
  const fs::path data = fs::canonical(tmp.path()) / "data";
  const fs::path log = tmp / "stderr.txt";
  make_fixture(data, log);
  if (HasFatalFailure() || HasNonfatalFailure()) return;
  const std::vector<std::string> env = child_environment(data);
  const std::vector<std::string> invoke = {
      MARLUN_INVOKE, "--data",       data.string(), "--library", (data / "library.sqlite").string(),
      "--no-scan",   "--no-servers", "--events"};

  // Opening the library records the volume of its folders in the background;
  // a first run does it, so the replay never races it.
  {
    Child first(std::vector<std::string>(invoke.begin(), invoke.end() - 1), env, log, false);
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.wait(), 0) << "first run: see " << log;
  }

  Normaliser norm(data.string(), now_ms());
  Replayed replayed;
  {
    Child child(invoke, env, log, true, data);
    ASSERT_TRUE(child.started());
    replayed = Replay(child, norm).run(script);
    if (const int status = child.wait(); replayed.problem.empty() && status != 0)
      replayed.problem = "marlun-invoke: " + exit_text(status);
  }
  const std::int64_t to_ms = now_ms();
  const std::string errors = marlun::testing::read_file(log);
  ASSERT_TRUE(replayed.problem.empty()) << replayed.problem << "\n--- stderr ---\n" << errors;
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
    EXPECT_EQ(errors.find(report), std::string::npos) << "sanitizer report:\n" << errors;

  std::vector<std::string> got;
  for (const auto& o : replayed.lines) got.push_back(norm.normalise(o.text, to_ms));

  const fs::path expected_file = source / "expected.jsonl";
  if (const char* record = std::getenv("MARLUN_REPLAY_RECORD"); record && std::string_view(record) == "1") {
    std::ofstream out(expected_file, std::ios::binary | std::ios::trunc);
    for (const auto& g : got) out << g << '\n';
    out.close();
    ASSERT_TRUE(out.good()) << expected_file;
    std::cout << "recorded " << got.size() << " lines in " << expected_file << '\n';
    return;
  }

  const std::vector<std::string> expected = read_lines(expected_file);
  ASSERT_FALSE(expected.empty()) << expected_file << " is missing; record it with MARLUN_REPLAY_RECORD=1";
  const std::size_t n = std::min(got.size(), expected.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (got[i] == expected[i]) continue;
    const std::size_t at = replayed.lines[i].script_line;
    FAIL() << "expected.jsonl line " << (i + 1) << " differs\n  script line " << at << ": "
           << (at ? script[at - 1] : "(after the script)") << "\n  expected: " << expected[i]
           << "\n  actual:   " << got[i];
  }
  EXPECT_EQ(got.size(), expected.size()) << "first line of the longer one: " << (got.size() > n ? got[n] : expected[n]);
#endif
}

}  // namespace
