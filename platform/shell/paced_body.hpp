#pragma once
// Large scheme answers handed to WebKit at a bounded rate. WebKit reads an
// answer's stream 8 KB at a time and sends each piece to the page as its own
// message, which the page's main thread takes in; four full-size previews
// (some 30 MB) arriving at once were a few thousand messages in one burst,
// and the page drew no frame for 200 ms. Every paced answer in flight shares
// one budget of bytes per tick, so a frame's share of pieces stays small
// whatever the number of pictures asked together. Main loop only.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace marlun::platform::shell {

class BodyPacer {
 public:
  // At most `bytes_per_tick` bytes read in each `tick`, shared by every stream made here.
  BodyPacer(std::size_t bytes_per_tick, std::chrono::milliseconds tick);
  ~BodyPacer();
  BodyPacer(const BodyPacer&) = delete;
  BodyPacer& operator=(const BodyPacer&) = delete;

  // A stream of `bytes` whose asynchronous reads are served within the budget
  // (a read may get fewer bytes than asked); reads that find the budget spent
  // wait, in the order they came, for the next tick. The stream keeps the
  // pacer alive.
  static GInputStream* stream(const std::shared_ptr<BodyPacer>& pacer, GBytes* bytes);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace marlun::platform::shell
