#pragma once
// marlun-invoke run as a user's program runs: a home and XDG folders of its
// own under a fresh work folder, requests written to its standard input as
// the benchmark goes, its replies and events read line by line from its
// standard output, its errors kept in the work folder's "stderr".

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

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
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (work / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(to_child[1]);
      ::close(from_child[0]);
      std::fprintf(stderr, "cannot start %s\n", invoke.c_str());
      return;
    }
    input_ = to_child[1];
    output_ = ::fdopen(from_child[0], "r");
  }
  InvokeSession(const InvokeSession&) = delete;
  InvokeSession& operator=(const InvokeSession&) = delete;
  ~InvokeSession() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    close_input();
    if (output_ != nullptr) std::fclose(output_);
    std::free(buffer_);
  }

  bool started() const { return pid_ > 0 && output_ != nullptr; }
  std::filesystem::path stderr_path() const { return work_ / "stderr"; }

  // One request line; false once the program no longer reads.
  bool send(std::string_view line) {
    std::string text(line);
    text += '\n';
    for (std::size_t at = 0; input_ >= 0 && at < text.size();) {
      const ssize_t n = ::write(input_, text.data() + at, text.size() - at);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return input_ >= 0;
  }
  // The end of the requests: the program finishes the work they started and exits.
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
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
  Exit wait() {
    Exit out;
    if (pid_ <= 0 || waited_) return out;
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    waited_ = true;
    out.clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return out;
  }

 private:
  std::filesystem::path work_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int input_ = -1;
  std::FILE* output_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
};

}  // namespace marlun::bench
