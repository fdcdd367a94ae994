// Attribute lists, description equality, text records and metric records.
#include "src/fonts/SlFontDescription.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the value types that describe a font: attribute lists shared by reference count,
// descriptions compared field by field, and small text and metric records. The list tests follow a
// holder through sharing, replacement and release, and then compare lists built by different
// routes. The description test changes one field at a time on a fresh copy, and the last test
// works through record arithmetic with small numbers.
TEST(SlAttributeList, SharedListsSurviveTheOtherHoldersRelease) {
  SlAttributeList* a = nullptr;
  ASSERT_EQ(slSetAttributePair(&a, 3, 4, 1.5), 0);
  SlAttributeList* b = SlAttributeList::share(a);
  EXPECT_EQ(a->references(), 2);
  // Assigning no records and a zero value leaves the holder null and gives up its reference, so
  // the count on the shared list drops from 2 to 1.
  ASSERT_EQ(SlAttributeList::assign(&b, nullptr, 0, 0), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(a->references(), 1);
  EXPECT_EQ(a->record(0).value, 3);
  // Replacing the list of a holder that shares it leaves the other holder's list.
  b = SlAttributeList::share(a);
  ASSERT_EQ(slSetAttributeValue(&b, 2.0), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->references(), 1);
  EXPECT_EQ(b->references(), 1);
  SlAttributeList::release(&a);
  SlAttributeList::release(&b);
}

TEST(SlAttributeList, EqualityIsBytewiseOverZeroedRecordsAndValue) {
  SlAttributeList* a = nullptr;
  SlAttributeList* b = nullptr;
  // This list must equal the one assembled by hand below, whose records hold 10.0 and zeros, so
  // neither negative argument may leave a trace in the records.
  ASSERT_EQ(slSetAttributePoint(&a, 1, 2, 10.0, -3.0, -1.0), 0);
  // Records built by a caller with garbage in the padding still compare equal.
  SlAttributeRecord r[2];
  memset(r, 0xEE, sizeof r);
  r[0] = {10.0, 0.0, 0.0, 0.0, 0, 2, 1};
  r[1] = {0.0, 0.0, 0.0, 0.0, 0, 1, 1};
  unsigned char* bytes = reinterpret_cast<unsigned char*>(r);
  // Four doubles and three 32-bit integers take 44 bytes, so with 8-byte alignment bytes 44 to 47
  // are padding. They are filled again here because the assignment above may have overwritten
  // them.
  for (size_t i = 44; i < sizeof(SlAttributeRecord); ++i) bytes[i] = 0xEE;
  ASSERT_EQ(SlAttributeList::assign(&b, r, 2, 0), 0);
  EXPECT_EQ(SlAttributeList::equals(a, b), 1);
  SlAttributeList* c = nullptr;
  ASSERT_EQ(SlAttributeList::assign(&c, r, 2, 0.5), 0);
  EXPECT_EQ(SlAttributeList::equals(a, c), 0);  // differs only in the floating value
  EXPECT_EQ(SlAttributeList::equals(a, nullptr), 0);
  EXPECT_EQ(SlAttributeList::equals(nullptr, nullptr), 1);
  SlResult rc;
  SlAttributeList* d = slCreateAttributeList(&rc, r, 2, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(SlAttributeList::equals(b, d), 1);
  // Each handle holds its own reference, so all four are released.
  for (SlAttributeList** h : {&a, &b, &c, &d}) SlAttributeList::release(h);
}

TEST(SlFontDescription, EqualityCoversEveryField) {
  SlFontDescription base;
  ASSERT_EQ(base.family.assignAscii("Sans"), 0);
  struct Change {
    const char* what;
    void (*apply)(SlFontDescription*);
  } changes[] = {
      {"style", [](SlFontDescription* d) { d->style ^= 1; }},
      {"coverage", [](SlFontDescription* d) { d->coverage ^= 1; }},
      {"family", [](SlFontDescription* d) { d->family.assignAscii("sans"); }},
      {"family length", [](SlFontDescription* d) { d->family.assignAscii("Sans "); }},
      {"size", [](SlFontDescription* d) { d->instance.size++; }},
      {"factor", [](SlFontDescription* d) { d->instance.verticalFactor++; }},
      {"oblique", [](SlFontDescription* d) { d->instance.oblique = 1; }},
      {"flags", [](SlFontDescription* d) { d->instance.renderFlags |= 0x100; }},
      {"colour", [](SlFontDescription* d) { d->instance.colour = 5; }},
      {"mode", [](SlFontDescription* d) { d->instance.renderMode = 1; }},
      {"transform", [](SlFontDescription* d) { d->instance.transform.scale(0x20000, 0x10000); }},
      {"attributes", [](SlFontDescription* d) { slSetAttributeValue(&d->instance.extra, 1.0); }},
  };
  for (const auto& c : changes) {
    SlFontDescription other(base);
    // Equality before the change shows that the copy is complete, so the mismatch afterwards can
    // only come from the field just changed.
    EXPECT_EQ(SlFontDescription::equals(base, other), 1) << c.what;
    c.apply(&other);
    EXPECT_EQ(SlFontDescription::equals(base, other), 0) << c.what;
  }
  SlFontDescription a(base);
  SlFontDescription b(base);
  slSetAttributeValue(&a.instance.extra, 1.0);
  slSetAttributeValue(&b.instance.extra, 2.0);
  EXPECT_EQ(SlFontDescription::equals(a, b), 0);
  // Both lists now hold 1.0 but were set separately, so equality has to look at their content.
  slSetAttributeValue(&b.instance.extra, 1.0);
  EXPECT_EQ(SlFontDescription::equals(a, b), 1);
}

TEST(SlFontRecords, WeightTextAndMetrics) {
  uint32_t style = 0x1234;
  slSetWeightByte(&style, 255);
  EXPECT_EQ(style, 0x12ffu);
  // 256 does not fit in the low byte, so the call leaves the style as it was.
  slSetWeightByte(&style, 256);
  EXPECT_EQ(style, 0x12ffu);

  SlTextRecord a{{1, 2}, {}, 3};
  SlTextRecord b{{1, 2}, {}, 3};
  a.text.assignAscii("abcX");
  b.text.assignAscii("abcY");
  EXPECT_EQ(slTextRecordEquals(a, b), 1);  // only `length` units count
  b.header[1] = 3;
  EXPECT_EQ(slTextRecordEquals(a, b), 0);

  SlMetricRecord m;
  SlMetricRecord n;
  slClearMetrics(&m);
  slClearMetrics(&n);
  m.field[1] = 10;
  m.field[7] = 5;
  n.field[1] = 12;
  n.field[7] = 1;
  m.field[3] = 4;
  m.field[8] = 1;
  n.field[3] = 2;
  n.field[8] = 9;
  m.field[0] = 7;
  n.field[11] = 9;
  slMergeMetrics(&m, n);
  EXPECT_EQ(m.field[1], 12);
  // Fields 1 and 7 merge as a start and an extent: the larger start is 12, the farther end is
  // max(10 + 5, 12 + 1) = 15, and 15 - 12 leaves 3.
  EXPECT_EQ(m.field[7], 3);
  EXPECT_EQ(m.field[3], 4);
  // By the same rule the start is max(4, 2) = 4 and the end max(4 + 1, 2 + 9) = 11, which leaves
  // 7.
  EXPECT_EQ(m.field[8], 7);
  EXPECT_EQ(m.field[0], 7);
  // Set only in the second record, so the merge has to carry it over the cleared value in the
  // first.
  EXPECT_EQ(m.field[11], 9);
}

}  // namespace
