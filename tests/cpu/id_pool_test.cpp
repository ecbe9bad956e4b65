// The integer-id pool on its own, with a small id limit.
#include "id_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

using orv::rt::Object;
using orv::rt::ObjectKind;
using orv::rt::ObjectRef;
using Pool = orv::rt::Pool<Object, 4>;

// Declared outside the unnamed namespace so that the KindOf specialization, which cannot be
// written inside that namespace, can follow it before any test uses the type.
struct Record {
  int value;
};
// Ties Record to the Buffer kind, which is how find<Record> and readLocked<Record> know what to
// accept without a kind argument.
template <>
struct orv::rt::KindOf<Record> {
  static constexpr ObjectKind value = ObjectKind::Buffer;
};

namespace {

// Only the addresses matter: a lookup is compared with &dummy[i] to see which object an id holds.
// Static storage outlives every pool.
int dummy[64];

// Indexes below 64 give distinct pointers; larger ones wrap around, so 64 names the same address
// as 0.
Object entry(int i) { return Object(&dummy[i % 64], false); }

TEST(IdPool, RefusesIdsPastTheLimitAndStillReusesReleasedOnes) {
  Pool pool(5);
  EXPECT_EQ(pool.acquire(Object(std::int64_t{0}), ObjectKind::Device), 0);
  // The device took id 0, so a limit of 5 leaves the five ids 1 to 5 and the sixth buffer gets -1.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(pool.acquire(entry(i), ObjectKind::Buffer), i);
  EXPECT_EQ(pool.acquire(entry(6), ObjectKind::Buffer), -1);
  EXPECT_TRUE(pool.releaseWithoutWaiting(3, ObjectKind::Buffer));
  // A full pool still serves a released id. Taking 3 fills the pool again, so the next acquire
  // fails.
  EXPECT_EQ(pool.acquire(entry(7), ObjectKind::Buffer), 3);
  EXPECT_EQ(pool.acquire(entry(8), ObjectKind::Buffer), -1);
}

TEST(IdPool, TheLimitItselfIsAValidId) {
  Pool pool(2);
  // The limit is the highest id, not the number of ids: a limit of 2 allows 0, 1 and 2, three
  // entries in all.
  for (int i = 0; i <= 2; ++i) EXPECT_EQ(pool.acquire(entry(i), ObjectKind::Buffer), i);
  EXPECT_EQ(pool.acquire(entry(3), ObjectKind::Buffer), -1);
  EXPECT_EQ(pool.count(), 3);
  EXPECT_EQ(pool.lookup(2, ObjectKind::Buffer), &dummy[2]);
}

TEST(IdPool, ReleaseTestsKindAndLiveness) {
  Pool pool;
  pool.acquire(Object(std::int64_t{0}), ObjectKind::Device);
  int buffer = pool.acquire(entry(1), ObjectKind::Buffer);
  int kernel = pool.acquire(entry(2), ObjectKind::Kernel);
  EXPECT_FALSE(pool.releaseWithoutWaiting(0, ObjectKind::Device)) << "the device entry holds no pointer";
  EXPECT_FALSE(pool.releaseWithoutWaiting(buffer, ObjectKind::Kernel));
  EXPECT_FALSE(pool.releaseWithoutWaiting(-1, ObjectKind::Buffer));
  EXPECT_FALSE(pool.releaseWithoutWaiting(99, ObjectKind::Buffer));
  EXPECT_EQ(pool.lookup(buffer, ObjectKind::Kernel), nullptr);
  EXPECT_EQ(pool.lookup(kernel, ObjectKind::Kernel), &dummy[2]);
  // This succeeds only if the refused releases above left the entry alone. The second release then
  // finds nothing live under the id.
  EXPECT_TRUE(pool.releaseWithoutWaiting(buffer, ObjectKind::Buffer));
  EXPECT_FALSE(pool.releaseWithoutWaiting(buffer, ObjectKind::Buffer));
  EXPECT_EQ(pool.lookup(buffer, ObjectKind::Buffer), nullptr);
}

TEST(IdPool, AStaleReferenceDoesNotNameTheReusedId) {
  Pool pool;
  int id = pool.acquire(entry(1), ObjectKind::Buffer);
  ObjectRef ref;
  ASSERT_NE(pool.lookup(id, ObjectKind::Buffer, &ref), nullptr);
  EXPECT_TRUE(pool.isLive(ref, ObjectKind::Buffer));
  ASSERT_TRUE(pool.release(ref, ObjectKind::Buffer));
  EXPECT_FALSE(pool.isLive(ref, ObjectKind::Buffer));
  // The freed id comes back at once, so the id alone cannot tell the old object from the new one;
  // the reference has to. The stale release that follows must fail without touching the new
  // object, which the last lookup confirms.
  EXPECT_EQ(pool.acquire(entry(2), ObjectKind::Buffer), id);
  EXPECT_FALSE(pool.isLive(ref, ObjectKind::Buffer)) << "same id, new object";
  EXPECT_FALSE(pool.release(ref, ObjectKind::Buffer));
  EXPECT_EQ(pool.lookup(id, ObjectKind::Buffer), &dummy[2]);
}

TEST(IdPool, ReleasingAParentGivesBackItsDependentsOnly) {
  Pool pool;
  // In a fresh pool the ids run in order: library 0, first 1, given 2, last 3, buffer 4. Releasing
  // the library must free 0, 1 and 3, while 2, by then an unrelated buffer, and 4 stay.
  const ObjectRef library = pool.acquireRef(entry(1), ObjectKind::Library);
  const int first = pool.acquire(entry(2), ObjectKind::Kernel, library);
  const int given = pool.acquire(entry(3), ObjectKind::Kernel, library);
  const int last = pool.acquire(entry(4), ObjectKind::Kernel, library);
  const int buffer = pool.acquire(entry(5), ObjectKind::Buffer);
  // Given back on its own and handed out again: no longer the library's.
  ASSERT_TRUE(pool.releaseWithoutWaiting(given, ObjectKind::Kernel));
  ASSERT_EQ(pool.acquire(entry(6), ObjectKind::Buffer), given);

  ASSERT_TRUE(pool.release(library, ObjectKind::Library));
  EXPECT_EQ(pool.lookup(first, ObjectKind::Kernel), nullptr);
  EXPECT_EQ(pool.lookup(last, ObjectKind::Kernel), nullptr);
  EXPECT_EQ(pool.lookup(given, ObjectKind::Buffer), &dummy[6]);
  EXPECT_EQ(pool.lookup(buffer, ObjectKind::Buffer), &dummy[5]);
  EXPECT_EQ(pool.acquire(entry(7), ObjectKind::Kernel, library), -1) << "a released parent takes no dependents";

  // A set, because the order in which freed ids return is not part of the check. The refused
  // acquire above must not have used up one of them.
  std::set<int> reused;
  for (int i = 0; i < 3; ++i) reused.insert(pool.acquire(entry(8 + i), ObjectKind::Buffer));
  EXPECT_EQ(reused, (std::set<int>{library.id, first, last}));
  EXPECT_EQ(pool.count(), 5) << "no fresh id was needed";
}

TEST(IdPool, AReleaseWaitsForPinsAndRefusesNewOnes) {
  Pool pool;
  int id = pool.acquire(entry(1), ObjectKind::Buffer);
  ObjectRef ref;
  ASSERT_NE(pool.lookup(id, ObjectKind::Buffer, &ref), nullptr);
  // This pin is held until the unpin before the join, so the release on the other thread cannot
  // finish earlier. The refused pin of the wrong kind takes nothing and needs no unpin.
  ASSERT_TRUE(pool.pin(ref, ObjectKind::Buffer));
  EXPECT_FALSE(pool.pin(ref, ObjectKind::Kernel));
  std::atomic<bool> released{false};
  std::thread releaser([&] { released = pool.release(ref, ObjectKind::Buffer); });
  // Once the release waits, the object takes no new pins.
  while (pool.pin(ref, ObjectKind::Buffer)) pool.unpin(&ref, 1);
  EXPECT_FALSE(released.load());
  // Must return false at once: this thread holds the pin, so waiting here would deadlock.
  EXPECT_FALSE(pool.release(ref, ObjectKind::Buffer)) << "a second release while the first waits";
  pool.unpin(&ref, 1);
  releaser.join();
  EXPECT_TRUE(released.load());
  EXPECT_FALSE(pool.isLive(ref, ObjectKind::Buffer));
  EXPECT_EQ(pool.acquire(entry(2), ObjectKind::Buffer), id);
  EXPECT_FALSE(pool.pin(ref, ObjectKind::Buffer)) << "same id, new object";
}

TEST(IdPool, TypedLookupsTakeTheKindFromTheType) {
  Pool pool;
  Record record{42};
  int id = pool.acquire(Object(&record, false), ObjectKind::Buffer);
  int other = pool.acquire(entry(1), ObjectKind::Schedule);
  ObjectRef ref;
  ASSERT_EQ(pool.find<Record>(id, &ref), &record);
  EXPECT_EQ(ref.id, id);
  EXPECT_EQ(pool.find<Record>(other), nullptr) << "an id of another kind";
  int seen = 0;
  EXPECT_TRUE(pool.readLocked<Record>(id, [&](const Record& r, ObjectRef) { seen = r.value; }));
  EXPECT_EQ(seen, 42);
  EXPECT_FALSE(pool.readLocked<Record>(other, [&](const Record&, ObjectRef) { seen = 0; }));
  {
    orv::rt::PinSet<Pool, 1> pins(pool);
    // A failed find uses no room: the set holds one pin, and the next find still gets it.
    EXPECT_EQ(pins.find<Record>(other), nullptr);
    ASSERT_EQ(pins.find<Record>(id), &record);
    EXPECT_EQ(pins.find<Record>(id), nullptr) << "the set is full";
    EXPECT_FALSE(pool.releaseWithoutWaiting(other, ObjectKind::Buffer));
  }
  // The set gave its pin back when its block ended; otherwise this release would wait forever.
  EXPECT_TRUE(pool.release(ref, ObjectKind::Buffer)) << "the pin is given back";
  EXPECT_EQ(pool.find<Record>(id), nullptr);
}

TEST(IdPool, ChunksGrowAndKeepTheirEntries) {
  Pool pool;
  std::vector<int> ids;
  // All 19 entries are added before the first lookup, so growth that lost or mixed up earlier
  // entries would show.
  for (int i = 0; i < 19; ++i) ids.push_back(pool.acquire(entry(i), ObjectKind::Buffer));
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(ids[i], i);
    EXPECT_EQ(pool.lookup(i, ObjectKind::Buffer), &dummy[i]);
  }
}

TEST(IdPool, ConcurrentReleasesPushAnIdOnce) {
  // Repeated with a new pool each time, to give the four threads many chances to collide.
  for (int round = 0; round < 200; ++round) {
    Pool pool;
    int id = pool.acquire(entry(1), ObjectKind::Buffer);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] { released += pool.releaseWithoutWaiting(id, ObjectKind::Buffer); });
    for (auto& t : threads) t.join();
    ASSERT_EQ(released.load(), 1);
    // If the id had been pushed twice, both acquires would return it. One push gives id first and
    // then the fresh id + 1.
    EXPECT_EQ(pool.acquire(entry(2), ObjectKind::Buffer), id);
    EXPECT_EQ(pool.acquire(entry(3), ObjectKind::Buffer), id + 1);
  }
}

TEST(IdPool, ConcurrentAcquireAndReleaseKeepIdsUnique) {
  Pool pool;
  constexpr int kThreads = 6, kRounds = 2000;
  // Sized before the threads start, and each thread touches only its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<int>> held(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        held[t].push_back(pool.acquire(entry(t), ObjectKind::Buffer));
        // Every second round gives back the oldest id held, so releases mix with acquires. Each
        // thread ends with 2000 - 1000 = 1000 ids, 6000 in all, none shared.
        if (i % 2 == 1) {
          pool.releaseWithoutWaiting(held[t].front(), ObjectKind::Buffer);
          held[t].erase(held[t].begin());
        }
      }
    });
  for (auto& t : threads) t.join();
  std::set<int> unique;
  for (int t = 0; t < kThreads; ++t)
    for (int id : held[t]) {
      EXPECT_TRUE(unique.insert(id).second) << id;
      EXPECT_EQ(pool.lookup(id, ObjectKind::Buffer), &dummy[t]);
    }
}

}  // namespace
