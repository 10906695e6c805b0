#include "platform/shell/paced_body.hpp"

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;

// A tick nobody waits out: what a test sees is what the first budget served.
constexpr std::chrono::milliseconds kNever = std::chrono::hours(1);

std::string pattern(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 13 + static_cast<std::size_t>(seed)) % 256);
  return out;
}

// Reads a stream to its end 8 KB at a time, as WebKit does, one read after
// the other; what came, and how it ended.
struct Reader {
  GInputStream* stream = nullptr;
  GCancellable* cancellable = nullptr;
  std::array<char, 8192> buffer{};
  std::string got;
  bool ended = false;
  std::string error;

  Reader(GInputStream* s, GCancellable* c = nullptr) : stream(s), cancellable(c) {}
  ~Reader() { g_object_unref(stream); }

  void next() {
    g_input_stream_read_async(
        stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* self = static_cast<Reader*>(data);
          GError* e = nullptr;
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &e);
          if (n < 0) {
            self->error = e->message;
            g_error_free(e);
            self->ended = true;
          } else if (n == 0) {
            self->ended = true;
          } else {
            self->got.append(self->buffer.data(), static_cast<std::size_t>(n));
            self->next();
          }
        },
        this);
  }
};

GInputStream* paced_stream(const std::shared_ptr<BodyPacer>& pacer, const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = BodyPacer::stream(pacer, bytes);
  g_bytes_unref(bytes);
  return stream;
}

// Turns the loop until nothing more is ready without waiting.
void run_ready() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void run_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
}

TEST(BodyPacer, StreamsReadTogetherShareOneBudgetEachTick) {
  auto pacer = std::make_shared<BodyPacer>(100 * 1024, kNever);
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<Reader>(paced_stream(pacer, pattern(1 << 20, i))));
  for (auto& r : readers) r->next();
  run_ready();
  std::size_t served = 0;
  for (auto& r : readers) {
    served += r->got.size();
    EXPECT_FALSE(r->ended);
    // The reads take their turns: each stream got some of the budget.
    EXPECT_GT(r->got.size(), 0u);
  }
  EXPECT_EQ(served, 100u * 1024);
}

TEST(BodyPacer, EveryByteArrivesInOrderAndEachStreamEnds) {
  auto pacer = std::make_shared<BodyPacer>(64 * 1024, 1ms);
  const std::vector<std::size_t> sizes{0, 1, 8192, 8193, 300 * 1024 + 7};
  std::vector<std::unique_ptr<Reader>> readers;
  for (std::size_t i = 0; i < sizes.size(); ++i)
    readers.push_back(std::make_unique<Reader>(paced_stream(pacer, pattern(sizes[i], static_cast<int>(i)))));
  for (auto& r : readers) r->next();
  run_until([&] {
    for (auto& r : readers)
      if (!r->ended) return false;
    return true;
  });
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    EXPECT_TRUE(readers[i]->ended);
    EXPECT_EQ(readers[i]->error, "");
    EXPECT_EQ(readers[i]->got, pattern(sizes[i], static_cast<int>(i)));
  }
}

TEST(BodyPacer, TheEndOfABodyWaitsForNoBudget) {
  const std::string body = pattern(16 * 1024, 5);
  // The budget is exactly the body: the read after it finds none left.
  auto pacer = std::make_shared<BodyPacer>(body.size(), kNever);
  Reader reader(paced_stream(pacer, body));
  reader.next();
  run_ready();
  EXPECT_EQ(reader.got, body);
  EXPECT_TRUE(reader.ended);
}

TEST(BodyPacer, AReadWaitingForTheNextTickCanBeCancelled) {
  // Long enough that the loop's first turns end within it.
  auto pacer = std::make_shared<BodyPacer>(8192, 1s);
  GCancellable* cancel = g_cancellable_new();
  Reader first(paced_stream(pacer, pattern(64 * 1024, 1)), cancel);
  first.next();
  run_ready();
  ASSERT_EQ(first.got.size(), 8192u);
  ASSERT_FALSE(first.ended);
  g_cancellable_cancel(cancel);
  run_until([&] { return first.ended; });
  EXPECT_TRUE(first.ended);
  EXPECT_NE(first.error, "");
  EXPECT_EQ(first.got.size(), 8192u);
  g_object_unref(cancel);
}

// The pacer may go before its streams (the shell's end): they still finish.
TEST(BodyPacer, StreamsOutliveThePacer) {
  auto pacer = std::make_shared<BodyPacer>(8192, 1ms);
  Reader reader(paced_stream(pacer, pattern(40 * 1024, 2)));
  pacer.reset();
  reader.next();
  run_until([&] { return reader.ended; });
  EXPECT_EQ(reader.got, pattern(40 * 1024, 2));
}

}  // namespace
}  // namespace marlun::platform::shell
