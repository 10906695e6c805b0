#include "platform/shell/paced_body.hpp"

#include <algorithm>
#include <cstring>
#include <deque>

namespace marlun::platform::shell {

namespace {

using Clock = std::chrono::steady_clock;

// A read that found the budget spent; its task holds the stream.
struct WaitingRead {
  GTask* task = nullptr;
  void* buffer = nullptr;
  std::size_t count = 0;
};

}  // namespace

struct BodyPacer::State {
  std::size_t per_tick;
  std::chrono::milliseconds tick;
  std::size_t left;
  Clock::time_point tick_began = Clock::now();
  std::deque<WaitingRead> waiting;
  guint timer = 0;

  State(std::size_t bytes, std::chrono::milliseconds each)
      : per_tick(std::max<std::size_t>(bytes, 1)), tick(each), left(per_tick) {}

  // A new tick gives a whole budget again; an unused one is not saved up.
  void refill() {
    const Clock::time_point now = Clock::now();
    if (now - tick_began < tick) return;
    left = per_tick;
    tick_began = now;
  }
};

}  // namespace marlun::platform::shell

using marlun::platform::shell::BodyPacer;
using marlun::platform::shell::WaitingRead;

struct MarlunPacedStream {
  GInputStream parent;
  GBytes* bytes;
  gsize at;
  std::shared_ptr<BodyPacer::State>* pacer;
};

struct MarlunPacedStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(MarlunPacedStream, marlun_paced_stream, G_TYPE_INPUT_STREAM)

namespace {

MarlunPacedStream* paced(gpointer p) { return reinterpret_cast<MarlunPacedStream*>(p); }

// Copies up to `count` bytes, and no more than `budget`; 0 at the end.
gsize take(MarlunPacedStream* s, void* buffer, gsize count, gsize budget) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(s->bytes, &size));
  const gsize n = std::min({count, size - s->at, budget});
  if (n > 0) std::memcpy(buffer, data + s->at, n);
  s->at += n;
  return n;
}

bool at_end(MarlunPacedStream* s) { return s->at >= g_bytes_get_size(s->bytes); }

void serve(BodyPacer::State& pacer, const WaitingRead& read) {
  auto* s = paced(g_task_get_source_object(read.task));
  GError* error = nullptr;
  if (g_cancellable_set_error_if_cancelled(g_task_get_cancellable(read.task), &error)) {
    g_task_return_error(read.task, error);
  } else {
    const gsize n = take(s, read.buffer, read.count, pacer.left);
    pacer.left -= n;
    g_task_return_int(read.task, static_cast<gssize>(n));
  }
  g_object_unref(read.task);
}

gboolean on_tick(gpointer data) {
  BodyPacer::State& pacer = **static_cast<std::shared_ptr<BodyPacer::State>*>(data);
  pacer.refill();
  while (!pacer.waiting.empty() && pacer.left > 0) {
    const WaitingRead read = pacer.waiting.front();
    pacer.waiting.pop_front();
    serve(pacer, read);
  }
  if (!pacer.waiting.empty()) return G_SOURCE_CONTINUE;
  pacer.timer = 0;
  return G_SOURCE_REMOVE;
}

void start_ticks(const std::shared_ptr<BodyPacer::State>& pacer) {
  if (pacer->timer != 0) return;
  pacer->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pacer->tick.count()), &on_tick,
                                    new std::shared_ptr<BodyPacer::State>(pacer),
                                    [](gpointer p) { delete static_cast<std::shared_ptr<BodyPacer::State>*>(p); });
}

// Nothing here blocks, so a direct read is served whole.
gssize read_now(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  return static_cast<gssize>(take(paced(stream), buffer, count, count));
}

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  MarlunPacedStream* s = paced(stream);
  const std::shared_ptr<BodyPacer::State>& pacer = *s->pacer;
  WaitingRead read{g_task_new(stream, cancellable, callback, data), buffer, count};
  pacer->refill();
  // The end, and an empty read, cost nothing and wait for nobody.
  if (count == 0 || at_end(s) || (pacer->waiting.empty() && pacer->left > 0)) {
    serve(*pacer, read);
    return;
  }
  pacer->waiting.push_back(read);
  start_ticks(pacer);
}

gssize read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean close_now(GInputStream*, GCancellable*, GError**) { return TRUE; }

void finalize(GObject* object) {
  MarlunPacedStream* s = paced(object);
  g_bytes_unref(s->bytes);
  delete s->pacer;
  G_OBJECT_CLASS(marlun_paced_stream_parent_class)->finalize(object);
}

}  // namespace

static void marlun_paced_stream_class_init(MarlunPacedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = &finalize;
  GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = &read_now;
  input->read_async = &read_async;
  input->read_finish = &read_finish;
  input->close_fn = &close_now;
}

static void marlun_paced_stream_init(MarlunPacedStream*) {}

namespace marlun::platform::shell {

BodyPacer::BodyPacer(std::size_t bytes_per_tick, std::chrono::milliseconds tick)
    : state_(std::make_shared<State>(bytes_per_tick, tick)) {}

BodyPacer::~BodyPacer() = default;

GInputStream* BodyPacer::stream(const std::shared_ptr<BodyPacer>& pacer, GBytes* bytes) {
  auto* s = paced(g_object_new(marlun_paced_stream_get_type(), nullptr));
  s->bytes = g_bytes_ref(bytes);
  s->at = 0;
  s->pacer = new std::shared_ptr<State>(pacer->state_);
  return G_INPUT_STREAM(s);
}

}  // namespace marlun::platform::shell
