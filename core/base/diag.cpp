/*
 * Passes each line to the installed receiver, which lives behind a mutex in a shared pointer.
 * Emitting copies the pointer under the lock and calls through the copy, so a receiver that is
 * being replaced stays alive until calls already under way return.
 */
#include "core/base/diag.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace marlun::diag {

namespace {
std::mutex g_mutex;
std::shared_ptr<const Receiver> g_receiver;  // null: nothing installed
}  // namespace

Receiver set_receiver(Receiver r) {
  // An empty function becomes null, so emit has one test for "nothing installed".
  auto next = r ? std::make_shared<const Receiver>(std::move(r)) : nullptr;
  std::shared_ptr<const Receiver> prev;
  {
    std::lock_guard lock(g_mutex);
    prev = std::exchange(g_receiver, std::move(next));
  }
  // A copy, since another thread may still be running the old receiver.
  return prev ? *prev : Receiver{};
}

void emit(const Line& line) {
  std::shared_ptr<const Receiver> r;
  {
    std::lock_guard lock(g_mutex);
    r = g_receiver;
  }
  // Called outside the lock, so a receiver may emit or swap receivers itself.
  if (r) (*r)(line);
}

std::string said(const Line& line) {
  if (line.tag.empty()) return std::string(line.text);
  std::string out;
  out.reserve(line.tag.size() + 1 + line.text.size());
  out.append(line.tag).append(1, ' ').append(line.text);
  return out;
}

std::optional<std::string> stderr_text(const Line& line) {
  std::string_view level_tag;
  switch (line.level) {
    case Level::Error:
      level_tag = "[error]";
      break;
    case Level::Warn:
      level_tag = "[warn]";
      break;
    case Level::Notice:
      break;
    case Level::Info:
    case Level::Debug:
      return std::nullopt;
  }
  // The level stands in only for a missing tag: untagged "x" at Warn reads "[warn] x", while a
  // tagged line keeps its own tag.
  std::string out = said(line.tag.empty() && !level_tag.empty() ? Line{line.level, level_tag, line.text} : line);
  out.push_back('\n');
  return out;
}

void write_to_stderr(const Line& line) {
  const std::optional<std::string> text = stderr_text(line);
  if (text) std::fwrite(text->data(), 1, text->size(), stderr);
}

}  // namespace marlun::diag
