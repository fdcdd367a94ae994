// Attribute lists, description and record equality, metric records (see SlFontDescription.h).
#include "src/fonts/SlFontDescription.h"

#include <cstring>

// ---- attribute lists --------------------------------------------------------------------------

void SlAttributeList::release(SlAttributeList** holder) {
  // The holder is cleared before the count drops, so the caller's pointer no longer refers to the
  // list if this was its last reference.
  SlAttributeList* list = *holder;
  *holder = nullptr;
  if (list != nullptr && --list->references_ == 0) delete list;
}

// The new list is filled completely before the old one is released, so `records` may even point
// into the list that the holder has now.
SlResult SlAttributeList::assign(SlAttributeList** holder, const SlAttributeRecord* records,
                                 int32_t count, double value) {
  // A negative count clears the holder as well, and clearing reports success;
  // slCreateAttributeList turns that outcome into an error.
  if (count <= 0 || records == nullptr) {
    release(holder);
    return kSlOk;
  }
  SlAttributeList* list = new SlAttributeList();
  if (list == nullptr) return kSlErrNoMemory;
  list->value_ = value;
  for (int32_t i = 0; i < count; ++i) {
    // Copied field by field over zeroed storage: the caller's padding is not ours to compare.
    SlAttributeRecord r;
    // Four doubles and three 32-bit integers take 44 bytes, so with 8-byte alignment 4 bytes of
    // tail padding need clearing.
    memset(&r, 0, sizeof r);
    r.x = records[i].x;
    r.y = records[i].y;
    r.third = records[i].third;
    r.extent = records[i].extent;
    r.kind = records[i].kind;
    r.value = records[i].value;
    r.present = records[i].present;
    // The partial list has no other holder yet, so it is deleted directly and *holder stays as it
    // was.
    if (list->records_.push(r) != kSlOk) {
      delete list;
      return kSlErrNoMemory;
    }
  }
  // This gives up one count only. Other holders of the old list keep it, so changing one
  // description leaves those that shared its list untouched.
  if (*holder != list) release(holder);
  *holder = list;
  return kSlOk;
}

// A null list equals only null. The pointer test comes first, so a list whose value is NaN still
// equals itself, while two separately built ones do not.
int32_t SlAttributeList::equals(const SlAttributeList* a, const SlAttributeList* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return a->records_.equals(b->records_) && a->value_ == b->value_ ? 1 : 0;
}

SlAttributeList* slCreateAttributeList(SlResult* error, const SlAttributeRecord* records,
                                       int32_t count, double value) {
  SlAttributeList* holder = nullptr;
  *error = SlAttributeList::assign(&holder, records, count, value);
  // assign succeeds with a null holder for an empty request; here that becomes an error, so a null
  // result always comes with one.
  if (*error == kSlOk && holder == nullptr) *error = kSlErrBadArgument;
  return holder;
}

namespace {
// Gives the setters zeros in the fields they leave unset.
SlAttributeRecord zeroed() {
  SlAttributeRecord r;
  memset(&r, 0, sizeof r);
  return r;
}
}  // namespace

// The number travels as the list's own value; the single record only marks the kind.
SlResult slSetAttributeValue(SlAttributeList** holder, double value) {
  SlAttributeRecord r = zeroed();
  r.kind = 2;
  r.present = 1;
  return SlAttributeList::assign(holder, &r, 1, value);
}

// `a` goes to the integer field and `b` to x, where a double holds any 32-bit integer exactly.
SlResult slSetAttributePair(SlAttributeList** holder, int32_t a, int32_t b, double value) {
  SlAttributeRecord r = zeroed();
  r.kind = 1;
  r.value = a;
  r.x = b;
  r.present = 1;
  return SlAttributeList::assign(holder, &r, 1, value);
}

// Both records keep kind 0 and are told apart by position. With a = 7, b = 9, x = -3, y = 5,
// extent = -1, the first holds (0, 5), extent 0 and value 9, the second only value 7.
SlResult slSetAttributePoint(SlAttributeList** holder, int32_t a, int32_t b, double x, double y,
                             double extent) {
  SlAttributeRecord r[2] = {zeroed(), zeroed()};
  r[0].x = x < 0 ? 0 : x;
  r[0].y = y < 0 ? 0 : y;
  r[0].extent = extent < 0 ? 0 : extent;
  r[0].value = b;
  r[0].present = 1;
  r[1].value = a;
  r[1].present = 1;
  return SlAttributeList::assign(holder, r, 2, 0);
}

// ---- descriptions -----------------------------------------------------------------------------

SlFontDescription::SlFontDescription(const SlFontDescription& other)
    : style(other.style), coverage(other.coverage), family(other.family) {
  // The instance still has its default null list here, so setInstance releases nothing and just
  // adds a count to the other's list.
  setInstance(other.instance);
}

SlFontDescription& SlFontDescription::operator=(const SlFontDescription& other) {
  if (this != &other) {
    style = other.style;
    coverage = other.coverage;
    family = other.family;
    setInstance(other.instance);
  }
  return *this;
}

SlFontDescription::~SlFontDescription() { SlAttributeList::release(&instance.extra); }

void SlFontDescription::setInstance(const SlFontInstancePart& part) {
  // Sharing before releasing keeps the list alive when `part` carries the list already held here,
  // perhaps with a count of one.
  SlAttributeList* extra = SlAttributeList::share(part.extra);
  SlAttributeList::release(&instance.extra);
  // The plain copy brings over an uncounted pointer, or the null left by release when `part` is
  // this very instance; the next line puts the counted one in its place.
  instance = part;
  instance.extra = extra;
}

bool slInstanceEquals(const SlFontInstancePart& a, const SlFontInstancePart& b) {
  return a.size == b.size && a.verticalFactor == b.verticalFactor && a.oblique == b.oblique &&
         a.renderFlags == b.renderFlags && a.colour == b.colour &&
         a.backgroundColour == b.backgroundColour && a.renderMode == b.renderMode &&
         a.transform.equals(b.transform) && SlAttributeList::equals(a.extra, b.extra) != 0;
}

int32_t SlFontDescription::equals(const SlFontDescription& a, const SlFontDescription& b) {
  if (a.style != b.style || a.coverage != b.coverage) return 0;
  if (a.family.length() != b.family.length()) return 0;
  // Lengths are equal by now, and each UTF-16 unit takes two bytes. Empty names skip memcmp, so
  // their data pointer is not used.
  if (a.family.length() > 0 &&
      memcmp(a.family.data(), b.family.data(), static_cast<size_t>(a.family.length()) * 2) != 0) {
    return 0;
  }
  return slInstanceEquals(a.instance, b.instance) ? 1 : 0;
}

// Negative weights are ignored too, and 0 clears the byte. For example, style 0x140 with weight
// 200 becomes 0x1C8.
void slSetWeightByte(uint32_t* style, int32_t weight) {
  if (weight < 0 || weight > 255) return;
  *style = (*style & ~0xffu) | static_cast<uint32_t>(weight);
}

int32_t slTextRecordEquals(const SlTextRecord& a, const SlTextRecord& b) {
  if (a.header[0] != b.header[0] || a.header[1] != b.header[1] || a.length != b.length) return 0;
  // A length that does not fit both texts cannot bound the memcmp, so the whole texts are compared
  // instead. Otherwise only the first `length` units count: with length 3, "abcX" equals "abcY".
  if (a.length < 0 || a.length > a.text.length() || a.length > b.text.length()) {
    return a.text.view().equals(b.text.view(), false) ? 1 : 0;
  }
  return a.length == 0 ||
                 memcmp(a.text.data(), b.text.data(), static_cast<size_t>(a.length) * 2) == 0
             ? 1
             : 0;
}

void slClearMetrics(SlMetricRecord* record) { memset(record, 0, sizeof *record); }

void slMergeMetrics(SlMetricRecord* record, const SlMetricRecord& other) {
  int32_t* f = record->field;
  const int32_t* g = other.field;
  // The ends are taken before the loop overwrites origins and extents, in 64 bits so that the sums
  // cannot overflow.
  int64_t end7 = static_cast<int64_t>(f[1]) + f[7];
  int64_t otherEnd7 = static_cast<int64_t>(g[1]) + g[7];
  int64_t end8 = static_cast<int64_t>(f[3]) + f[8];
  int64_t otherEnd8 = static_cast<int64_t>(g[3]) + g[8];
  for (int32_t i = 0; i < 12; ++i) {
    if (g[i] > f[i]) f[i] = g[i];
  }
  // The extent is measured again from the merged origin. Origin 10 with extent 4 and origin 12
  // with extent 1 end at 14 and 13, giving origin 12 and extent 2; the plain maximum of 4 would
  // reach 16.
  f[7] = static_cast<int32_t>((end7 > otherEnd7 ? end7 : otherEnd7) - f[1]);
  f[8] = static_cast<int32_t>((end8 > otherEnd8 ? end8 : otherEnd8) - f[3]);
}
