/*
 * Declares the notifier interface, the factory for its libnotify version, and a version that keeps
 * each title and body it accepts so that they can be compared afterwards.
 */
#pragma once
// Desktop notifications (libnotify).

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace marlun::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::expected<void, std::string> show(const std::string& title, const std::string& body) = 0;
};

// Notifications through libnotify.
std::shared_ptr<Notifier> make_libnotify_notifier();

class RecordingNotifier final : public Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override;
  std::vector<Shown> shown;
  // While this is not empty, show() returns it as the error.
  std::string fail_with;
};

}  // namespace marlun::platform
