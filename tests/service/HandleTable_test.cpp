/*
 * Drives a HandleTable of plain objects through inserting, looking up, removing and growing, and
 * checks the exact handle bits it gives out. A handle carries the table's tag in its top 8 bits
 * and a slot index below, and it resolves only when tag, slot and client id all fit. The table is
 * given addresses of objects that the tests own, so results are compared by pointer. Calls to
 * remove are made with the table's mutex held, whereas insert, lookup and removeAllFor are called
 * without it.
 */
#include "service/HandleTable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Object {
  int id;
};

using Table = HandleTable<Object>;

// Tags from 128 up set bit 31, so handles are compared as unsigned values; tag 200 with slot 1
// gives 0xC8000001.
uint32_t bits(Handle h) { return static_cast<uint32_t>(h); }

Handle insertOk(Table& table, int32_t client, Object* object) {
  Handle h = -1;
  // ASSERT macros return no value, so a function that returns a Handle can only use the non-fatal
  // EXPECT.
  EXPECT_TRUE(table.insert(client, object, &h));
  return h;
}

TEST(HandleTableTest, HandlesCarryTheTagAndTheLowestFreeSlot) {
  struct Case {
    uint8_t tag;
  };
  // The tags straddle bit 31: 127 gives 0x7F000000 and 128 gives 0x80000000. Tag 0 makes 0 itself
  // a valid first handle.
  for (Case c : {Case{0}, Case{5}, Case{127}, Case{128}, Case{200}, Case{255}}) {
    SCOPED_TRACE(static_cast<int>(c.tag));
    Table table(c.tag);
    Object a{1}, b{2};
    Handle ha = insertOk(table, 8, &a);
    Handle hb = insertOk(table, 8, &b);
    EXPECT_EQ(bits(ha), static_cast<uint32_t>(c.tag) << 24);
    EXPECT_EQ(bits(hb), (static_cast<uint32_t>(c.tag) << 24) | 1u);
    EXPECT_EQ(table.lookup(8, ha), &a);
    EXPECT_EQ(table.lookup(8, hb), &b);
    EXPECT_EQ(table.liveCount(), 2);
  }
}

TEST(HandleTableTest, StaleForeignAndOutOfRangeHandlesResolveToNull) {
  Table table(200);
  Object a{1};
  Handle h = insertOk(table, 8, &a);
  struct Case {
    const char* what;
    int32_t client;
    uint32_t handle;
  };
  // Only slot 0 is taken and the capacity is 100, so slot 99 is the last in range and 100 the
  // first outside it. The first two rows keep slot 0 and change just the client or just the tag.
  const Case cases[] = {
      {"another client", 7, bits(h)},
      {"another tag", 8, (5u << 24) | 0u},
      {"tag 0", 8, 0u},
      {"slot beyond the capacity", 8, (200u << 24) | 256u},
      {"slot at the capacity", 8, (200u << 24) | 100u},
      {"free slot in range", 8, (200u << 24) | 3u},
      {"all bits set", 8, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(table.lookup(c.client, static_cast<Handle>(c.handle)), nullptr);
  }
  // The real handle must still resolve, which shows that the nulls above did not come from a lost
  // entry.
  EXPECT_EQ(table.lookup(8, h), &a);
}

TEST(HandleTableTest, LookupsNeverChangeTheTable) {
  Table table(5);
  Object a{1}, b{2};
  insertOk(table, 8, &a);
  Handle hb = insertOk(table, 9, &b);
  for (uint32_t value : {0x05000000u, 0x05000001u, 0x05000002u, 0x050000FFu, 0x06000000u,
                         0xFFFFFFFFu, 0x05FFFFFFu}) {
    for (int32_t client : {7, 8, 9}) table.lookup(client, static_cast<Handle>(value));
  }
  // A lookup that created an entry for an unknown key, as operator[] on a map does, would push
  // this count above 2.
  EXPECT_EQ(table.ownerCount(), 2u);
  EXPECT_EQ(table.liveCount(), 2);
  EXPECT_EQ(table.capacity(), 100u);
  EXPECT_EQ(table.lookup(9, hb), &b);
  Object c{3};
  EXPECT_EQ(bits(insertOk(table, 8, &c)), 0x05000002u);
}

TEST(HandleTableTest, TheHundredAndFirstObjectGrowsTheTableByTen) {
  Table table(5);
  // Sized once, because a vector that grew later would move the objects whose addresses the table
  // holds.
  std::vector<Object> objects(111);
  for (int i = 0; i < 100; ++i) insertOk(table, 1, &objects[i]);
  EXPECT_EQ(table.capacity(), 100u);
  Handle h = insertOk(table, 1, &objects[100]);
  // 0x64 is 100, the first slot after the initial 0 to 99.
  EXPECT_EQ(bits(h), 0x05000064u);
  EXPECT_EQ(table.capacity(), 110u);
  // Old slots survive the copy; the new ones are free.
  EXPECT_EQ(table.lookup(1, 0x05000000), &objects[0]);
  EXPECT_EQ(table.lookup(1, 0x05000063), &objects[99]);
  EXPECT_EQ(table.lookup(1, h), &objects[100]);
  // Nine of these ten objects fill slots 101 to 109; the tenth finds all 110 slots taken and makes
  // the table grow again.
  for (int i = 101; i < 111; ++i) insertOk(table, 1, &objects[i]);
  EXPECT_EQ(table.capacity(), 120u);
  EXPECT_EQ(table.liveCount(), 111);
}

TEST(HandleTableTest, RemoveFreesTheSlotOnceForItsOwnerOnly) {
  Table table(5);
  Object a{1};
  Handle h = insertOk(table, 8, &a);
  {
    MutexLock lock(table.mutex());
    EXPECT_EQ(table.remove(7, h), nullptr);  // another client's handle
    // Slot 500 lies far past the capacity of 100, so remove must check the range before it reads a
    // slot.
    EXPECT_EQ(table.remove(8, static_cast<Handle>(0x05000000u | 500u)), nullptr);
    EXPECT_EQ(table.remove(8, h), &a);
    EXPECT_EQ(table.remove(8, h), nullptr);  // no owner entry any more
  }
  EXPECT_EQ(table.liveCount(), 0);
  EXPECT_EQ(table.ownerCount(), 0u);
  EXPECT_EQ(table.lookup(8, h), nullptr);
}

TEST(HandleTableTest, AReissuedHandleResolvesOnlyForItsNewOwner) {
  Table table(5);
  Object a{1}, b{2};
  Handle first = insertOk(table, 8, &a);
  {
    MutexLock lock(table.mutex());
    table.remove(8, first);
  }
  Handle second = insertOk(table, 7, &b);
  // Slot 0 is again the lowest free one, so the same handle value comes out. Only the client id
  // keeps the former owner from reaching the new object.
  EXPECT_EQ(second, first);
  EXPECT_EQ(table.lookup(8, first), nullptr);
  EXPECT_EQ(table.lookup(7, second), &b);
}

TEST(HandleTableTest, ANullObjectIsOwnedButItsSlotStaysFree) {
  Table table(5);
  Handle empty = insertOk(table, 8, nullptr);
  EXPECT_EQ(bits(empty), 0x05000000u);
  EXPECT_EQ(table.liveCount(), 0);
  EXPECT_EQ(table.ownerCount(), 1u);
  EXPECT_EQ(table.lookup(8, empty), nullptr);
  // The next insertion takes the same slot and the owner record of the new issue.
  Object a{1};
  Handle h = insertOk(table, 9, &a);
  EXPECT_EQ(h, empty);
  EXPECT_EQ(table.lookup(8, empty), nullptr);
  EXPECT_EQ(table.lookup(9, h), &a);
  EXPECT_EQ(table.ownerCount(), 1u);
  EXPECT_EQ(table.liveCount(), 1);
}

TEST(HandleTableTest, RemoveAllForTakesTheClientsHandlesInAscendingOrder) {
  for (uint8_t tag : {uint8_t{5}, uint8_t{200}}) {
    SCOPED_TRACE(static_cast<int>(tag));
    Table table(tag);
    Object o[5] = {{0}, {1}, {2}, {3}, {4}};
    insertOk(table, 3, &o[0]);
    insertOk(table, 4, &o[1]);
    insertOk(table, 3, nullptr);  // owned, slot 2 stays free
    insertOk(table, 3, &o[3]);    // takes slot 2 again, replacing the owner record
    insertOk(table, 3, &o[4]);
    std::vector<Object*> removed;
    ASSERT_TRUE(table.removeAllFor(3, &removed));
    // Client 3 ends up with slots 0, 2 and 3. The null put in slot 2 was replaced by o[3], so it
    // does not appear in the list.
    EXPECT_EQ(removed, (std::vector<Object*>{&o[0], &o[3], &o[4]}));
    EXPECT_EQ(table.liveCount(), 1);
    EXPECT_EQ(table.ownerCount(), 1u);
    EXPECT_EQ(table.lookup(4, static_cast<Handle>((static_cast<uint32_t>(tag) << 24) | 1u)), &o[1]);
    removed.clear();
    // A client that owns nothing is no failure: the call returns true and adds nothing.
    ASSERT_TRUE(table.removeAllFor(3, &removed));
    EXPECT_TRUE(removed.empty());
  }
}

TEST(HandleTableTest, RemoveAllForKeepsAnOwnedNullObject) {
  Table table(1);
  insertOk(table, 3, nullptr);
  std::vector<Object*> removed;
  ASSERT_TRUE(table.removeAllFor(3, &removed));
  // The owned null comes back as a null element, so code that walks the list must expect one.
  EXPECT_EQ(removed, (std::vector<Object*>{nullptr}));
  EXPECT_EQ(table.ownerCount(), 0u);
}

TEST(HandleTableTest, ClientsInsertAndLookUpConcurrently) {
  Table table(9);
  constexpr int kPerThread = 300;
  std::vector<Object> objects(4 * kPerThread);
  std::vector<std::thread> threads;
  std::vector<std::vector<Handle>> handles(4);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it. Each thread appends only to its own
    // handles[t], so that vector needs no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        Object* o = &objects[t * kPerThread + i];
        Handle h = -1;
        ASSERT_TRUE(table.insert(t, o, &h));
        handles[t].push_back(h);
        ASSERT_EQ(table.lookup(t, h), o);
        // For threads 0 to 2 this is another running client; for thread 3 it is client 4, which
        // owns nothing.
        ASSERT_EQ(table.lookup(t + 1, h), nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(table.liveCount(), 4 * kPerThread);
  EXPECT_GE(table.capacity(), static_cast<uint32_t>(4 * kPerThread));
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // Going from 100 slots to 1200 in steps of ten takes 110 growths, and handles issued before
      // them must still resolve.
      EXPECT_EQ(table.lookup(t, handles[t][i]), &objects[t * kPerThread + i]);
    }
  }
}

}  // namespace
