/*
 * Runs the bounded string functions over tables of sizes, counts and texts. Buffer supplies the
 * destination and a guard byte, so a case can check the result, the text left within the size and
 * that nothing was written just past it. Two kinds of refusal differ: text that does not fit
 * empties the destination, while a null pointer or a size of 0 leaves it alone.
 */
#include <cstring>
#include <memory>
#include <string>

#include "tests/kd/KdFixture.h"

namespace {

// A heap buffer of `size` bytes and one guard byte '#' after them (a read that runs past the
// guard leaves the block, which the address sanitizer reports). It starts as `initial`,
// unterminated when that has `size` characters.
class Buffer {
 public:
  Buffer(size_t size, const std::string& initial) : size_(size), bytes_(new char[size + 1]) {
    std::memset(bytes_.get(), '#', size + 1);
    // At most `size` bytes are copied, terminator included if there is room. "abcd" in a size of 4
    // therefore has no terminator, and "zz" in a size of 1 leaves a single z.
    std::memcpy(bytes_.get(), initial.c_str(), std::min(size, initial.size() + 1));
  }
  char* data() { return size_ == 0 ? nullptr : bytes_.get(); }
  // The text within the size ("" when the first byte is 0).
  std::string text() const { return std::string(bytes_.get(), strnlen(bytes_.get(), size_)); }
  // Whether the byte just past the size is untouched.
  bool guardIntact() const { return bytes_[size_] == '#'; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

// One row for the copy functions: a result of 0 means copied and 1 means refused, and `text` is
// what the buffer must hold afterwards.
struct CopyCase {
  size_t size;
  const char* source;
  size_t count;  // ignored by kdStrcpy_s
  int result;
  const char* text;
};

TEST(KdStrings, StrcpyS) {
  // The terminator counts towards the size: "abc" needs 4 bytes and fits in 4, while "abcd" needs
  // 5 and is refused.
  const CopyCase cases[] = {
      {4, "abc", 0, 0, "abc"}, {4, "abcd", 0, 1, ""}, {4, "", 0, 0, ""},
      {1, "", 0, 0, ""},       {1, "a", 0, 1, ""},    {64, "hello", 0, 0, "hello"},
  };
  for (const CopyCase& c : cases) {
    // The buffer starts with other text, so an empty result shows that the call really wrote a
    // terminator.
    Buffer b(c.size, "zz");
    EXPECT_EQ(kdStrcpy_s(b.data(), c.size, c.source), c.result) << c.source << " " << c.size;
    EXPECT_EQ(b.text(), c.text) << c.source << " " << c.size;
    EXPECT_TRUE(b.guardIntact()) << c.source << " " << c.size;
  }
}

TEST(KdStrings, StrncpySCopiesUpToCountMinusOne) {
  // The count includes the terminator, so "abc" with count 3 gives "ab", and counts 1 and 0 both
  // give an empty text with success. With size 3 and count 4, three characters and a terminator
  // need 4 bytes, so the copy is refused instead of shortened to fit.
  const CopyCase cases[] = {
      {64, "abc", 3, 0, "ab"},   {64, "ab", 100, 0, "ab"}, {64, "abc", 1, 0, ""},
      {64, "abc", 0, 0, ""},     {3, "abc", 3, 0, "ab"},   {3, "abc", 4, 1, ""},
      {3, "abcdef", 100, 1, ""}, {1, "abc", 1, 0, ""},     {4, "ab", 3, 0, "ab"},
  };
  for (const CopyCase& c : cases) {
    Buffer b(c.size, "zz");
    EXPECT_EQ(kdStrncpy_s(b.data(), c.size, c.source, c.count), c.result)
        << c.source << " size " << c.size << " count " << c.count;
    EXPECT_EQ(b.text(), c.text) << c.source << " size " << c.size << " count " << c.count;
    EXPECT_TRUE(b.guardIntact()) << c.source << " size " << c.size << " count " << c.count;
  }
}

TEST(KdStrings, StrncatSAppendsWithinTheBuffer) {
  struct Case {
    size_t size;
    const char* initial;
    const char* source;
    size_t count;
    int result;
    const char* text;
  };
  // Up to count minus one characters are appended. "ab" plus "cdefgh" needs 9 bytes and is refused
  // at size 8, but count 6 takes just "cdefg", and 2 + 5 + 1 fills the 8 exactly.
  const Case cases[] = {
      {8, "ab", "cd", 100, 0, "abcd"},
      {8, "ab", "cdefg", 100, 0, "abcdefg"},
      {8, "ab", "cdefgh", 100, 1, ""},
      {8, "ab", "cdefgh", 6, 0, "abcdefg"},
      {8, "ab", "cd", 0, 0, "ab"},
      {8, "ab", "cd", 1, 0, "ab"},
      {3, "ab", "", 5, 0, "ab"},
      {3, "ab", "c", 5, 1, ""},
      // The buffer holds no terminator within its size: nothing is read past it.
      {4, "abcd", "e", 5, 1, ""},
      {4, "abcd", "", 5, 1, ""},
  };
  for (const Case& c : cases) {
    Buffer b(c.size, c.initial);
    EXPECT_EQ(kdStrncat_s(b.data(), c.size, c.source, c.count), c.result)
        << c.initial << "+" << c.source << " size " << c.size << " count " << c.count;
    EXPECT_EQ(b.text(), c.text) << c.initial << "+" << c.source << " size " << c.size << " count "
                                << c.count;
    EXPECT_TRUE(b.guardIntact()) << c.initial << "+" << c.source;
  }
}

TEST(KdStrings, SizeZeroOrNullWritesNothing) {
  char one[1] = {'x'};
  EXPECT_EQ(kdStrcpy_s(one, 0, "a"), 1);
  EXPECT_EQ(kdStrncpy_s(one, 0, "a", 2), 1);
  EXPECT_EQ(kdStrncat_s(one, 0, "a", 2), 1);
  EXPECT_EQ(one[0], 'x');
  EXPECT_EQ(kdStrcpy_s(nullptr, 4, "a"), 1);
  EXPECT_EQ(kdStrncpy_s(nullptr, 4, "a", 2), 1);
  EXPECT_EQ(kdStrncat_s(nullptr, 4, "a", 2), 1);
  // Here the destination is usable and the source is null. The x must stay, unlike the overflow
  // cases, where the first byte becomes 0.
  EXPECT_EQ(kdStrcpy_s(one, 1, nullptr), 1);
  EXPECT_EQ(kdStrncpy_s(one, 1, nullptr, 2), 1);
  EXPECT_EQ(kdStrncat_s(one, 1, nullptr, 2), 1);
  EXPECT_EQ(one[0], 'x');
}

TEST(KdStrings, StrnlenStopsAtItsBound) {
  // The array has no terminator, so the bound alone ends the scan.
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(kdStrnlen(unterminated, 3), 3u);
  EXPECT_EQ(kdStrnlen(unterminated, 2), 2u);
  EXPECT_EQ(kdStrnlen("ab", 10), 2u);
  EXPECT_EQ(kdStrnlen("ab", 0), 0u);
}

}  // namespace
