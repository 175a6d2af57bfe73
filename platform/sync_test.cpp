/*
 * Checks that a critical section nests for its holder yet shuts out other threads, and that
 * interlocked updates lose nothing under contention.
 */
#include "platform/sync.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(SyncTest, CriticalSectionIsReentrantAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_EQ(TryEnterCriticalSection(&section), TRUE);  // same thread: re-entered
  std::thread other([&] { EXPECT_EQ(TryEnterCriticalSection(&section), FALSE); });
  other.join();
  // One leave for the enter and one for the successful try; only after both can another thread
  // enter.
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  std::thread after([&] {
    ASSERT_EQ(TryEnterCriticalSection(&section), TRUE);
    LeaveCriticalSection(&section);
  });
  after.join();
  DeleteCriticalSection(&section);
}

TEST(SyncTest, InterlockedCountersAreExactUnderContention) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  // Four threads each net +1 per pass, so 40000 results only if no update is lost.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedIncrement(&counter);
        InterlockedDecrement(&counter);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(InterlockedExchange(&counter, 7), 40000);
  EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 6), 7);  // no match: unchanged
  // The comparand matches this time, so 9 is stored.
  EXPECT_EQ(InterlockedCompareExchange(&counter, 9, 7), 7);
  EXPECT_EQ(counter, 9);
}
