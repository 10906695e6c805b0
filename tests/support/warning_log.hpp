#pragma once
// Collects the diagnostics of one level while it lives, each as it reads (its
// tag and text); the previous receiver comes back afterwards, so tests can
// check what a run warned about.

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/diag.hpp"

namespace marlun::testing {

class WarningLog {
 public:
  explicit WarningLog(std::function<void(std::string_view)> on_line = {}, diag::Level level = diag::Level::Warn)
      : on_line_(std::move(on_line)), level_(level) {
    prev_ = diag::set_receiver([this](const diag::Line& line) {
      if (line.level != level_) return;
      const std::string said = diag::said(line);
      {
        std::lock_guard lock(mu_);
        lines_.push_back(said);
      }
      if (on_line_) on_line_(said);
    });
  }
  ~WarningLog() { diag::set_receiver(std::move(prev_)); }
  WarningLog(const WarningLog&) = delete;
  WarningLog& operator=(const WarningLog&) = delete;

  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool any_starting_with(std::string_view prefix) {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_)
      if (l.starts_with(prefix)) return true;
    return false;
  }

 private:
  std::function<void(std::string_view)> on_line_;
  diag::Level level_;
  diag::Receiver prev_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace marlun::testing
