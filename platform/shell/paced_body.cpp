/*
 * Serves a GBytes as a GInputStream whose asynchronous reads draw on one budget shared through
 * BodyPacer::State. read_async wraps a read in a GTask and gives the pacing a callback that
 * completes it with the bytes granted; when the pacing says the read waits, a GLib timeout starts,
 * and on_tick drives the pacing until it wants no more ticks. Streams and the running timeout hold
 * the state by shared_ptr, so it can outlive the BodyPacer that made it. No lock is taken here, so
 * reads and ticks belong on one thread.
 */
#include "platform/shell/paced_body.hpp"

#include <algorithm>
#include <cstring>

#include "platform/shell/body_pacing.hpp"

namespace marlun::platform::shell {

struct BodyPacer::State {
  BodyPacing pacing;
  // The running timeout's GLib source id, 0 when there is none; start_ticks reads it to keep to
  // one timeout per state.
  guint timer = 0;

  State(std::size_t bytes, std::chrono::milliseconds tick) : pacing(bytes, tick) {}
};

}  // namespace marlun::platform::shell

using marlun::platform::shell::BodyPacer;
using marlun::platform::shell::BodyPacing;

struct MarlunPacedStream {
  GInputStream parent;
  GBytes* bytes;
  gsize at;
  // GObject allocates the instance as zeroed memory and runs no C++ constructor, so the shared_ptr
  // lives on the heap: made in BodyPacer::stream, deleted in finalize.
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
  // With 10 bytes in all, at = 8, count = 4 and budget = 100, n is 2. Since at never passes size,
  // the subtraction cannot wrap.
  const gsize n = std::min({count, size - s->at, budget});
  if (n > 0) std::memcpy(buffer, data + s->at, n);
  s->at += n;
  return n;
}

// Answers a read's task with up to `allowance` bytes; the bytes it took.
gsize answer(GTask* task, void* buffer, gsize count, gsize allowance) {
  GError* error = nullptr;
  gsize n = 0;
  // A cancelled read reports 0 bytes taken and leaves the stream's position where it was.
  if (g_cancellable_set_error_if_cancelled(g_task_get_cancellable(task), &error)) {
    g_task_return_error(task, error);
  } else {
    n = take(paced(g_task_get_source_object(task)), buffer, count, allowance);
    g_task_return_int(task, static_cast<gssize>(n));
  }
  // Drops the reference g_task_new gave, so a task may be answered only once.
  g_object_unref(task);
  return n;
}

gboolean on_tick(gpointer data) {
  BodyPacer::State& pacer = **static_cast<std::shared_ptr<BodyPacer::State>*>(data);
  if (pacer.pacing.tick(BodyPacing::Clock::now())) return G_SOURCE_CONTINUE;
  // Returning G_SOURCE_REMOVE destroys the source; with the id cleared, the next read that waits
  // can start a new one.
  pacer.timer = 0;
  return G_SOURCE_REMOVE;
}

void start_ticks(const std::shared_ptr<BodyPacer::State>& pacer) {
  if (pacer->timer != 0) return;
  // The timeout owns its own heap copy of the shared_ptr, freed by the destroy notify when the
  // source goes, so a tick finds the state alive even after the last stream has gone.
  pacer->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pacer->pacing.tick().count()), &on_tick,
                                    new std::shared_ptr<BodyPacer::State>(pacer),
                                    [](gpointer p) { delete static_cast<std::shared_ptr<BodyPacer::State>*>(p); });
}

// Nothing here blocks, so a direct read is served whole.
gssize read_now(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // Passing count as the budget too leaves the shared one untouched.
  return static_cast<gssize>(take(paced(stream), buffer, count, count));
}

void read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                GAsyncReadyCallback callback, gpointer data) {
  MarlunPacedStream* s = paced(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  // The end, and an empty read, cost nothing and wait for nobody.
  if (count == 0 || s->at >= g_bytes_get_size(s->bytes)) {
    answer(task, buffer, count, 0);
    return;
  }
  const std::shared_ptr<BodyPacer::State>& pacer = *s->pacer;
  // The callback may run inside ask or at a later tick. Until then the task holds a reference to
  // the stream, and the caller must keep the buffer valid.
  const bool waits =
      pacer->pacing.ask([task, buffer, count](std::size_t allowance) { return answer(task, buffer, count, allowance); },
                        BodyPacing::Clock::now());
  if (waits) start_ticks(pacer);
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
  // Set together with read_async, because it unpacks the GTask made there.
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
