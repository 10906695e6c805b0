// The bounded channel that worker pipelines hand messages over.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "core/base/channel.hpp"
#include "core/base/threads.hpp"

namespace marlun {
namespace {

TEST(Channel, ABoundedSenderWaitsForRoomAndTheReceiverDrainsAfterTheClose) {
  Threads threads;
  // Room for 2 against 100 messages, so the sender depends on the receiver making room.
  Channel<int> ch(2);
  std::atomic<int> sent{0};
  {
    WorkerGroup group(threads);
    group.start("chan-send", [&] {
      for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(ch.send(i));
        ++sent;
      }
      // Ends the receiving loop, which would otherwise wait for a message after the last one.
      ch.close();
    });
    std::vector<int> got;
    while (auto v = ch.receive()) got.push_back(*v);
    group.wait();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(got[std::size_t(i)], i);
  }
  EXPECT_EQ(sent.load(), 100);
  EXPECT_FALSE(ch.receive());
}

TEST(Channel, AHungUpReceiverRefusesTheBlockedSender) {
  Threads threads;
  Channel<int> ch(1);
  // Takes the only place, so the second send cannot go through.
  ASSERT_TRUE(ch.send(1));
  std::atomic<bool> refused{false};
  WorkerGroup group(threads);
  group.start("chan-send", [&] { refused = !ch.send(2); });
  // The sender may or may not be waiting yet; its send must be refused in both cases.
  ch.hang_up();
  group.wait();
  EXPECT_TRUE(refused.load());
}

}  // namespace
}  // namespace marlun
