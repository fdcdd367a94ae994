// The Thai stage of the shaping chain: consonant clusters for fonts without OpenType Thai
// rules.
//
// A cluster is a consonant with at most three vowels and tone marks that the attachment rows
// allow after one another; SARA AM splits into NIKHAHIT and SARA AA; marks get placement codes
// and font-unit offsets that keep them clear of tall consonants and of each other. Reads stay
// inside the run's text. The stage keeps no alternative.
#include "src/text/SlShaperStages.h"
#include "src/text/SlShaperText.h"

namespace {

constexpr int32_t kSaraAa = 0x0E32;
constexpr int32_t kSaraAm = 0x0E33;
constexpr int32_t kNikhahit = 0x0E4D;

// Classes of U+0E31..U+0E4E.
constexpr int8_t kMarkClasses[0x0E4E - 0x0E31 + 1] = {
    10, 0, 0, 9, 11, 10, 11, 2, 3, 4, 0, 0, 0, 0, 0,  // U+0E31
    0,  0, 0, 0, 0,  0,  0,  7, 5, 5, 5, 5, 6, 6, 8,  // U+0E40
};

// Which classes may follow a class in one cluster (bit n: class n).
constexpr uint16_t kFollowers[12] = {
    0,                      // 0
    0x0FFC,                 // consonant: 2..11
    (1u << 5) | (1u << 6),  // 2
    1u << 5,                // 3
    0,
    0,
    0,
    0,
    0,                      // 4..8
    (1u << 5) | (1u << 6),  // 9
    1u << 5,                // 10
    (1u << 5) | (1u << 7),  // 11
};

struct Item {
  uint16_t codePoint;
  int8_t thaiClass;
  uint8_t flag;
};

bool isMarkClass(int32_t c) { return c >= 2; }
bool isAboveClass(int32_t c) { return c >= 5 && c <= 11; }

// Consonants whose marks move left (units of 16 font units).
int32_t consonantShift(int32_t c) {
  switch (c) {
    case 0x0E09:
    case 0x0E0A:
    case 0x0E0B:
    case 0x0E13:
    case 0x0E19:
    case 0x0E28:
    case 0x0E2A:
    case 0x0E2E:
      return 8;
    case 0x0E18:
      return 6;
    case 0x0E23:
      return 11;
    case 0x0E29:
      return 18;
    case 0x0E2C:
      return 16;
    default:
      return 0;
  }
}

// Marks with their own rightward offset (units of 16 font units).
int32_t markShift(int32_t c) {
  switch (c) {
    case 0x0E31:
      return 18;
    case 0x0E49:
    case 0x0E4B:
      return 6;
    case 0x0E4A:
    case 0x0E4C:
      return 5;
    default:
      return 0;
  }
}

bool isTallConsonant(int32_t c) { return c == 0x0E1B || c == 0x0E1D || c == 0x0E1F; }
bool hasMarksMovedLeft(int32_t c) {
  return c == 0x0E09 || c == 0x0E13 || c == 0x0E19 || c == 0x0E29 || c == 0x0E2C;
}

class ThaiStage final : public SlShaperStage {
 public:
  int32_t takeCluster(const uint16_t** position, const SlShaperRun& run, SlGlyphCluster* cluster,
                      SlResult*) override {
    const uint16_t* p = *position;
    if (*p < 0x0E00 || *p > 0x0E7F) return 0;
    Item items[4] = {};
    int32_t count = 0;
    while (p < run.textEnd) {
      const uint16_t* q = p;
      int32_t c = *q++;
      if (c == kSaraAa && q < run.textEnd && *q == kNikhahit) {
        c = kSaraAm;
        ++q;
      }
      const int32_t thaiClass = slThaiClass(c);
      if (c == kSaraAm && count >= 1 && count <= 2 && items[0].thaiClass == 1) {
        for (int32_t i = count; i > 1; --i) items[i] = items[i - 1];
        items[1] = Item{kNikhahit, 6, 0};
        items[count + 1] = Item{kSaraAa, 0, 0};
        count += 2;
        p = q;
        break;
      }
      if (count > 0 &&
          (count >= 4 || !(kFollowers[items[count - 1].thaiClass] & (1u << thaiClass))))
        break;
      items[count++] = Item{static_cast<uint16_t>(c), static_cast<int8_t>(thaiClass), 0};
      p = q;
    }
    if (count == 1 && isMarkClass(items[0].thaiClass) && *position > run.textBegin) {
      items[1] = items[0];
      items[0] = Item{0x0020, 0, 0};
      count = 2;
    }
    if (count == 1) {
      cluster->count = 1;
      cluster->codePoints[0] = items[0].codePoint;
      cluster->placements[0] = SlMarkPlacement{kSlPlaceAbove, 0.0, 0.0, 0};
    } else {
      setFlags(items, count);
      place(items, count, cluster);
    }
    *position = p;
    return kSlTakenAlone;
  }
  int32_t alternative(SlGlyphCluster*) override { return 0; }

 private:
  static void setFlags(Item* items, int32_t count) {
    for (int32_t i = 0; i < count; ++i) items[i].flag = 0;
    const int32_t base = items[0].codePoint;
    if (isTallConsonant(base)) {
      if (isAboveClass(items[1].thaiClass)) items[1].flag = 2;
      if (count > 2 && isAboveClass(items[2].thaiClass))
        items[2].flag = isAboveClass(items[1].thaiClass) ? 1 : 2;
    } else if ((base == 0x0E0D || base == 0x0E10) && items[1].thaiClass >= 2 &&
               items[1].thaiClass <= 4) {
      items[0].flag = 2;
    }
  }

  static void place(const Item* items, int32_t count, SlGlyphCluster* cluster) {
    const int32_t base = items[0].codePoint;
    int32_t glyph = base;
    if (items[0].flag == 2 && base == 0x0E10) glyph = 0xF700;
    if (items[0].flag == 2 && base == 0x0E0D) glyph = 0xF70F;
    cluster->count = count;
    cluster->codePoints[0] = static_cast<uint32_t>(glyph);
    cluster->placements[0] = SlMarkPlacement{kSlPlaceAbove, 0.0, 0.0, 0};
    const int32_t shift = -16 * consonantShift(base);
    for (int32_t i = 1; i < count; ++i) {
      const int32_t mark = items[i].codePoint;
      cluster->codePoints[i] = static_cast<uint32_t>(mark);
      if (mark == kSaraAa) {
        // A spacing vowel: set after the consonant with its own advance.
        cluster->placements[i] = SlMarkPlacement{kSlPlaceAbove, 0.0, 0.0, 0};
        continue;
      }
      double dx = shift, dy = 0;
      if (hasMarksMovedLeft(base) &&
          ((mark >= 0x0E34 && mark <= 0x0E3A) || (mark >= 0x0E47 && mark <= 0x0E4E)))
        dx += mark == 0x0E4B ? 84 : -212;
      if (count == 3 && mark >= 0x0E48 && mark <= 0x0E4E) dy += 128;
      const uint32_t code =
          isAboveClass(items[i].thaiClass) ? kSlPlaceAboveRight : kSlPlaceBelowRight;
      if (items[i].flag != 0) {
        dx -= 320;
        if (items[i].flag == 2) dy = 496;
      } else {
        dx += 16 * markShift(mark);
      }
      cluster->placements[i] = SlMarkPlacement{code, dx, dy, 0};
    }
  }
};

}  // namespace

int32_t slThaiClass(int32_t c) {
  if (c >= 0x0E01 && c <= 0x0E2E) return (c == 0x0E24 || c == 0x0E26) ? 0 : 1;
  if (c >= 0x0E31 && c <= 0x0E4E) return kMarkClasses[c - 0x0E31];
  return 0;
}

SlShaperStage* slCreateThaiStage() { return new ThaiStage; }
