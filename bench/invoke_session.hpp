#pragma once
// marlun-invoke run as a user's program runs: a home and XDG folders of its
// own under a fresh work folder, requests written to its standard input as
// the benchmark goes, its replies and events read line by line from its
// standard output, its errors kept in the work folder's "stderr".

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/spawn.hpp"

namespace marlun::bench {

// A JSON string of `s` (paths and names of the benchmarks' own making).
inline std::string json_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The number after "key": in a JSON line, or -1.
inline double number_after(const std::string& line, std::string_view key) {
  const std::string probe = "\"" + std::string(key) + "\":";
  const std::size_t at = line.find(probe);
  if (at == std::string::npos) return -1;
  try {
    return std::stod(line.substr(at + probe.size()));
  } catch (...) {
    return -1;
  }
}

class InvokeSession {
 public:
  // Starts `invoke` with `args` after a clean `work` folder is made.
  InvokeSession(const std::filesystem::path& invoke, const std::filesystem::path& work,
                const std::vector<std::string>& args)
      : work_(work) {
    namespace fs = std::filesystem;
    // A program that ended early makes a write fail, not this process die.
    ::signal(SIGPIPE, SIG_IGN);
    std::error_code ec;
    fs::remove_all(work, ec);
    for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(work / d);
    fs::permissions(work / "runtime", fs::perms::owner_all, ec);
    std::vector<std::string> argv_text = {invoke.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("HOME=") && !v.starts_with("XDG_")) env_text.emplace_back(v);
    }
    env_text.push_back("HOME=" + (work / "home").string());
    env_text.push_back("XDG_DATA_HOME=" + (work / "data").string());
    env_text.push_back("XDG_CONFIG_HOME=" + (work / "config").string());
    env_text.push_back("XDG_CACHE_HOME=" + (work / "cache").string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (work / "runtime").string());
    auto to_child = testing::Pipe::make(), from_child = testing::Pipe::make();
    if (!to_child || !from_child) return;
    child_ = testing::spawn({.argv = argv_text,
                             .env = env_text,
                             .in = testing::Stream::from(to_child->read.get()),
                             .out = testing::Stream::from(from_child->write.get()),
                             .err = testing::Stream::file(work / "stderr"),
                             .what = invoke.filename().string()});
    if (!child_.started()) {
      std::fprintf(stderr, "%s\n", child_.error().c_str());
      return;
    }
    input_ = std::move(to_child->write);
    output_ = ::fdopen(from_child->read.get(), "r");
    if (output_ != nullptr) (void)from_child->read.release();
  }
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;
  ~InvokeSession() {
    close_input();
    if (output_ != nullptr) std::fclose(output_);
    std::free(buffer_);
  }

  bool started() const { return child_.started() && output_ != nullptr; }
  std::filesystem::path stderr_path() const { return work_ / "stderr"; }

  // One request line; false once the program no longer reads.
  bool send(std::string_view line) {
    std::string text(line);
    text += '\n';
    for (std::size_t at = 0; input_ && at < text.size();) {
      const ssize_t n = ::write(input_.get(), text.data() + at, text.size() - at);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return static_cast<bool>(input_);
  }
  // The end of the requests: the program finishes the work they started and exits.
  void close_input() { input_.reset(); }
  // The next line the program writes, without its newline; none at its end.
  std::optional<std::string> next_line() {
    if (output_ == nullptr) return std::nullopt;
    const ssize_t n = ::getline(&buffer_, &capacity_, output_);
    if (n <= 0) return std::nullopt;
    std::string line(buffer_, static_cast<std::size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  struct Exit {
    bool clean = false;   // exited with status 0
    double peak_mib = 0;  // its peak resident size
  };
  // Its end, within half an hour; past it the program is killed.
  Exit wait() {
    Exit out;
    auto ended = child_.wait(std::chrono::minutes(30));
    if (!ended) {
      std::fprintf(stderr, "%s\n", ended.error().c_str());
      return out;
    }
    out.clean = ended->exited_with(0);
    out.peak_mib = static_cast<double>(ended->peak_kib) / 1024.0;
    return out;
  }

 private:
  std::filesystem::path work_;
  testing::Child child_;
  testing::Fd input_;
  std::FILE* output_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace marlun::bench
