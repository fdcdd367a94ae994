#include "src/base/SlHashMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string destroyed;

// A cached value keyed by one 32-bit word at a fixed offset.
class Item : public SlHashValue {
 public:
  Item(uint32_t key, int32_t bytes, int32_t pins = 0) : key(key), bytes(bytes), pins(pins) {}
  ~Item() override { destroyed += static_cast<char>('0' + key % 10); }
  int32_t size() const override { return bytes; }
  int32_t pinCount() const override { return pins; }
  int32_t keyEquals(const void* k) const override {
    return *static_cast<const uint32_t*>(k) == key;
  }
  SlListNode** chainLink() override { return &chain; }

  uint32_t key;
  int32_t bytes;
  int32_t pins;
  SlListNode* chain = nullptr;
};

// Where the key lies inside the value (the map hashes and compares those bytes).
const int32_t kKeyOffset = [] {
  Item probe(0, 0);
  const int32_t offset =
      static_cast<int32_t>(reinterpret_cast<char*>(&probe.key) - reinterpret_cast<char*>(&probe));
  destroyed.clear();
  return offset;
}();

std::string order(const SlHashMap& map) {
  std::string keys;
  SlListNode* node = map.list().head();
  for (int32_t i = 0; i < map.count(); ++i, node = node->next)
    keys += static_cast<char>('0' + static_cast<Item*>(node->value)->key % 10);
  return keys;
}

TEST(SlHashMap, BucketCounts) {
  const int32_t rows[][2] = {{1, 1},   {2, 3},   {7, 7},   {8, 9 + 2}, {9, 11},
                             {10, 11}, {25, 29}, {49, 53}, {121, 127}, {1000, 1009}};
  for (const auto& row : rows) {
    SlHashMap map(1000, 0, true);
    ASSERT_EQ(map.setBuckets(row[0], kKeyOffset, 4), kSlOk);
    EXPECT_EQ(map.bucketCount(), row[1]) << row[0];
    EXPECT_EQ(map.setBuckets(0, 0, 0), kSlOk);
    EXPECT_EQ(map.bucketCount(), 0);
  }
}

class SlHashMapTest : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override { destroyed.clear(); }
  // Parameter: bucket count, 0 for linear lookups.
  void configure(SlHashMap& map) {
    if (GetParam() != 0) {
      ASSERT_EQ(map.setBuckets(GetParam(), kKeyOffset, 4), kSlOk);
    }
  }
};

TEST_P(SlHashMapTest, FindMovesHitsToTheFront) {
  SlHashMap map(1000, 0, true);
  configure(map);
  for (uint32_t k = 1; k <= 4; ++k) ASSERT_EQ(map.insert(new Item(k, 10)), kSlOk);
  EXPECT_EQ(order(map), "4321");
  uint32_t key = 2;
  ASSERT_NE(map.find(&key), nullptr);
  EXPECT_EQ(order(map), "2431");
  key = 9;
  EXPECT_EQ(map.find(&key), nullptr);
  EXPECT_EQ(map.bytesInUse(), 40);
}

TEST_P(SlHashMapTest, EvictsColdestUnpinnedFirst) {
  SlHashMap map(30, 0, true);
  configure(map);
  map.insert(new Item(1, 10));
  map.insert(new Item(2, 10, 1));  // pinned
  map.insert(new Item(3, 10));
  uint32_t key = 1;
  map.find(&key);               // 1 becomes hot: order 1 3 2
  map.insert(new Item(4, 10));  // needs 10 bytes: 2 is pinned, 3 goes
  EXPECT_EQ(destroyed, "3");
  EXPECT_EQ(order(map), "412");
  key = 3;
  EXPECT_EQ(map.find(&key), nullptr);
  key = 2;
  EXPECT_NE(map.find(&key), nullptr);  // still reachable through its bucket
  EXPECT_EQ(map.bytesInUse(), 30);
}

TEST_P(SlHashMapTest, AllPinnedGrowsBeyondCapacity) {
  SlHashMap map(20, 0, true);
  configure(map);
  for (uint32_t k = 1; k <= 4; ++k) map.insert(new Item(k, 10, 1));
  EXPECT_EQ(map.count(), 4);
  EXPECT_EQ(map.bytesInUse(), 40);
  EXPECT_EQ(destroyed, "");
}

TEST_P(SlHashMapTest, MinimumCountLimitsEviction) {
  SlHashMap map(10, 2, true);
  configure(map);
  for (uint32_t k = 1; k <= 4; ++k) map.insert(new Item(k, 10));
  // Each insert beyond the capacity evicts, but never below two entries before the insert.
  EXPECT_EQ(map.count(), 3);
  EXPECT_EQ(destroyed, "1");
  EXPECT_EQ(map.evict(1000), 10);
  EXPECT_EQ(map.count(), 2);
  EXPECT_EQ(order(map), "43");
}

TEST_P(SlHashMapTest, EvictionKeepsBucketChainsIntact) {
  SlHashMap map(1 << 20, 0, true);
  configure(map);
  // Many keys share each bucket; evict from the cold end and check every survivor is found.
  for (uint32_t k = 0; k < 60; ++k) map.insert(new Item(k, 1));
  EXPECT_EQ(map.evict(25), 25);
  for (uint32_t k = 0; k < 60; ++k) {
    EXPECT_EQ(map.find(&k) != nullptr, k >= 25) << k;
  }
}

TEST_P(SlHashMapTest, ClearDestroysOwnedValues) {
  {
    SlHashMap map(100, 0, true);
    configure(map);
    map.insert(new Item(1, 5));
    map.insert(new Item(2, 5));
    map.clear();
    EXPECT_EQ(map.count(), 0);
    EXPECT_EQ(map.bytesInUse(), 0);
    EXPECT_EQ(destroyed.size(), 2u);
    map.insert(new Item(3, 5));
  }
  EXPECT_EQ(destroyed.size(), 3u);
  Item kept(7, 5);
  {
    SlHashMap borrowed(100, 0, false);
    borrowed.insert(&kept);
  }
  EXPECT_EQ(destroyed.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Lookup, SlHashMapTest, ::testing::Values(0, 1, 3, 11));

TEST(SlList, InsertBeforeAndFront) {
  SlListNode a{}, b{}, c{}, d{};
  SlList list;
  list.insertBefore(&a, nullptr);
  list.insertBefore(&b, nullptr);  // appends at the tail
  EXPECT_EQ(list.head(), &a);
  EXPECT_EQ(list.tail(), &b);
  list.insertBefore(&c, &a);  // before the head but not the head
  EXPECT_EQ(list.head(), &a);
  EXPECT_EQ(list.tail(), &c);
  list.insertFront(&d, &a);
  EXPECT_EQ(list.head(), &d);
  EXPECT_EQ(list.count(), 4);
  list.remove(&d);
  list.remove(&a);
  EXPECT_EQ(list.head(), &b);
  list.remove(&b);
  list.remove(&c);
  EXPECT_EQ(list.head(), nullptr);
  EXPECT_EQ(list.count(), 0);
}

// Moving the head, the tail or a middle node to the front, in lists of one to four nodes: the
// order follows, and every link agrees with its neighbour's both ways round.
TEST(SlList, MoveToFrontKeepsBothDirections) {
  for (int32_t count = 1; count <= 4; ++count) {
    for (int32_t moved = 0; moved < count; ++moved) {
      SlListNode nodes[4] = {};
      SlList list;
      for (int32_t i = 0; i < count; ++i) list.insertBefore(&nodes[i], nullptr);
      list.moveToFront(&nodes[moved]);
      std::vector<SlListNode*> want = {&nodes[moved]};
      for (int32_t i = 0; i < count; ++i)
        if (i != moved) want.push_back(&nodes[i]);
      ASSERT_EQ(list.head(), want[0]) << count << " " << moved;
      ASSERT_EQ(list.tail(), want.back()) << count << " " << moved;
      for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(want[i]->next, want[(i + 1) % count]) << count << " " << moved << " " << i;
        EXPECT_EQ(want[(i + 1) % count]->previous, want[i]) << count << " " << moved << " " << i;
      }
    }
  }
}

}  // namespace

namespace {

// A value keyed by two 32-bit words, as the glyph maps key their glyphs.
class PairItem : public SlHashValue {
 public:
  PairItem(uint32_t a, uint32_t b) : key{a, b} {}
  int32_t size() const override { return 1; }
  int32_t pinCount() const override { return 0; }
  int32_t keyEquals(const void*) const override { return 0; }
  SlListNode** chainLink() override { return &chain; }
  uint32_t key[2];
  SlListNode* chain = nullptr;
};

TEST(SlHashMap, PairLookupsFindWhatTheGenericLookupFinds) {
  PairItem probe(0, 0);
  const int32_t offset =
      static_cast<int32_t>(reinterpret_cast<char*>(&probe.key) -
                           reinterpret_cast<char*>(static_cast<SlHashValue*>(&probe)));
  SlHashMap map(1 << 20, 0, true);
  ASSERT_EQ(map.setBuckets(3167, offset, 8), kSlOk);
  // Keys at the ends of the word range and around multiples of the bucket count, so that the
  // remainder is checked where it wraps.
  const uint32_t words[] = {0,
                            1,
                            3166,
                            3167,
                            3168,
                            0x7fffffff,
                            0x80000000,
                            0xfffffffe,
                            0xffffffff,
                            3167u * 1356217u,
                            3167u * 1356217u - 1};
  std::vector<PairItem*> items;
  for (uint32_t a : words)
    for (uint32_t b : {0u, 1u, 0xffffffffu}) {
      items.push_back(new PairItem(a, b));
      ASSERT_EQ(map.insert(items.back()), kSlOk);
    }
  for (PairItem* item : items) {
    EXPECT_EQ(map.find(item->key), item);
    EXPECT_EQ(map.findPair(item->key), item);
    EXPECT_EQ(map.list().head()->value, item);  // a hit moves to the front
  }
  const uint32_t missing[2] = {2, 2};
  EXPECT_EQ(map.findPair(missing), nullptr);
  EXPECT_EQ(map.find(missing), nullptr);
}

}  // namespace
