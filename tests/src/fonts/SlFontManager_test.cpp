// The font manager over scripted faces: the provider chain, rings, roles, family lists, face
// selection and the face base's instance state.
#include "src/fonts/SlFontManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/sltext/ScriptedFontProvider.h"

namespace {

SlUtf16String text(const char* ascii) {
  SlUtf16String s;
  s.assignAscii(ascii);
  return s;
}

class Refuser : public SlFontProvider {
 public:
  explicit Refuser(SlResult answer) : answer_(answer) {}
  SlFontFile* openFont(SlResult* error, SlTextEngine*, SlStream*) override {
    ++calls;
    *error = answer_;
    return nullptr;
  }
  int32_t calls = 0;

 private:
  SlResult answer_;
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SlResult rc;
    manager_ = SlFontManager::create(&rc);
    ASSERT_NE(manager_, nullptr);
    engine_.fontManager = manager_;
    ASSERT_EQ(manager_->addProvider(new SlScriptedFontProvider(), nullptr), 0);
  }
  void TearDown() override { delete manager_; }

  SlFontFile* add(const std::string& faces, SlResult* result = nullptr,
                  const SlUtf16String* family = nullptr, bool hidden = false) {
    std::string data = std::string(kSlScriptedMagic) + "\n" + faces;
    SlFontSource source{};
    source.kind = kSlSourceMemory;
    source.data = reinterpret_cast<const uint8_t*>(data.data());
    source.size = static_cast<int32_t>(data.size());
    source.copy = 1;
    SlFontFile* font = nullptr;
    SlResult rc = manager_->addFont(&engine_, &source, &font, family, hidden, 0, 0, 7);
    if (result != nullptr) *result = rc;
    return font;
  }
  SlFontDescription request(const char* family, uint32_t style = 0) {
    SlFontDescription d;
    d.family.assignAscii(family);
    d.style = style;
    return d;
  }
  std::string familyOf(SlFontFace* face) {
    if (face == nullptr) return "(none)";
    std::string s;
    const SlUtf16String& f = face->description().family;
    for (int32_t i = 0; i < f.length(); ++i) s += static_cast<char>(f.data()[i]);
    const SlUtf16String* name = face->styleName();
    if (name != nullptr) {
      s += "/";
      for (int32_t i = 0; i < name->length(); ++i) s += static_cast<char>(name->data()[i]);
    }
    return s;
  }

  SlTextEngine engine_;
  SlFontManager* manager_ = nullptr;
};

TEST_F(ManagerTest, ProviderChainAnswers) {
  SlResult rc;
  // Not the scripted format: every provider declines, so nothing was found.
  SlFontSource source{};
  const uint8_t junk[] = "not a font";
  source.kind = kSlSourceMemory;
  source.data = junk;
  source.size = 10;
  auto* declines = new Refuser(kSlErrNotThisFormat);
  ASSERT_EQ(manager_->addProvider(declines, nullptr), 0);
  EXPECT_EQ(manager_->addFont(&engine_, &source, nullptr, nullptr, false, 0, 0, 0), kSlErrNotFound);
  EXPECT_EQ(declines->calls, 1);
  // Another provider's error ends the search with that error.
  auto* fails = new Refuser(kSlErrFontSection);
  SlFontProvider* handle = nullptr;
  ASSERT_EQ(manager_->addProvider(fails, &handle), 0);
  EXPECT_EQ(handle, fails);
  auto* never = new Refuser(kSlErrNotThisFormat);
  ASSERT_EQ(manager_->addProvider(never, nullptr), 0);
  EXPECT_EQ(manager_->addFont(&engine_, &source, nullptr, nullptr, false, 0, 0, 0),
            kSlErrFontSection);
  EXPECT_EQ(never->calls, 0);
  EXPECT_EQ(manager_->hasProvider(fails), fails);
  EXPECT_EQ(manager_->removeProvider(fails), 0);
  EXPECT_EQ(manager_->hasProvider(fails), nullptr);
  EXPECT_EQ(manager_->fontCount(), 0);
  // A malformed scripted font is the scripted provider's error.
  add("face family=A; style=zz\n", &rc);
  EXPECT_EQ(rc, kSlErrFontSection);
  // A manager without providers finds nothing.
  SlFontManager* bare = SlFontManager::create(&rc);
  EXPECT_EQ(bare->addFont(&engine_, &source, nullptr, nullptr, false, 0, 0, 0), kSlErrNotFound);
  delete bare;
}

TEST_F(ManagerTest, EqualScoresGoToTheNameThatSortsFirstWithoutChangingTheScore) {
  // Zeta, Alpha, Beta: equal scores, except that Beta is 3 higher (fixed pitch agrees).
  add("face family=Zeta; style=0x40; ranges=20-7e; flags=1\n"
      "face family=Alpha; style=0x40; ranges=20-7e; flags=1\n"
      "face family=Beta; style=0x240; ranges=20-7e; flags=1\n");
  SlFontDescription r = request("Other", 0x240 | 0x100);
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, r, 0, 0)), "Beta");
  // Without Beta's advantage, Alpha wins the tie.
  r.style = 0x100;
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, r, 0, 0)), "Alpha");
  // Equal families: the style name decides; a face without one counts as empty.
  add("face family=Same; style=0x40; name=Italic; ranges=20-7e; flags=1\n"
      "face family=Same; style=0x40; name=Bold; ranges=20-7e; flags=1\n"
      "face family=Same; style=0x40; ranges=20-7e; flags=1\n");
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("same", 0x40), 0, 0)), "Same");
}

TEST_F(ManagerTest, NonAsciiNamesDoNotLeakIntoTheScore) {
  // CJK and supplementary family names: a tie must not push the score into the size bits or
  // the family class, so a face with a genuinely better style still wins.
  add("face family=\xE5\xAE\x8B; style=0x40; ranges=20-7e; flags=1\n"
      "face family=\xF0\xA0\x80\x80; style=0x40; ranges=20-7e; flags=1\n"
      "face family=\xE4\xB8\x80; style=0x40; ranges=20-7e; flags=1\n"
      "face family=Z; style=0x240; ranges=20-7e; flags=1\n");
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("x", 0x240), 0, 0)), "Z");
  SlFontFace* f = manager_->selectFace(&engine_, request("x", 0x40), 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->description().family.data()[0], 0x4E00);  // sorts first by code point
}

TEST_F(ManagerTest, FamilyStyleNamesCoverageAndHiddenFaces) {
  add("face family=Sans; style=0x40; name=Bold; ranges=20-7e; flags=1\n"
      "face family=Sans; style=0x40; name=Regular; ranges=20-7e; flags=1\n"
      "face family=Han; style=0x40; ranges=20-7e,4e00-9fff; flags=1\n");
  SlUtf16String secret = text("Secret");
  add("face family=Whatever; style=0x40; ranges=20-7e,e000-e0ff; flags=1\n", nullptr, &secret,
      true);
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("sans bold"), 0, 0)), "Sans/Bold");
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("SANS REGULAR"), 0, 0)),
            "Sans/Regular");
  // A face whose whole family is the text scores the same family class; the names decide.
  add("face family=Sans Bold; style=0x40; ranges=20-7e; flags=1\n");
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("sans bold"), 0, 0)), "Sans/Bold");
  // The character decides the face, and nothing covers U+0E01.
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("Sans"), 0x4E01, 0)), "Han");
  EXPECT_EQ(manager_->selectFace(&engine_, request("Sans"), 0x0E01, 0), nullptr);
  // Hidden: only an exact request without a character whose family names it.
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("Secret"), 0, 1)), "Secret");
  EXPECT_NE(familyOf(manager_->selectFace(&engine_, request("Secret"), 0, 0)), "Secret");
  EXPECT_EQ(manager_->selectFace(&engine_, request("Secret"), 0xE001, 1), nullptr);
  EXPECT_EQ(manager_->selectFace(&engine_, request("Other"), 0xE001, 0), nullptr);
  // Coverage masks from the probes.
  SlUtf16String hanName = text("han");
  SlUtf16StringView han = hanName.view();
  EXPECT_EQ(manager_->familyCoverage(&han, nullptr), 0x40000001u);
  uint32_t other = 0x41;
  EXPECT_EQ(manager_->familyCoverage(&han, &other), 0u);
  // A request covering a script only one face has.
  SlFontDescription cjk = request("Sans");
  cjk.coverage = 0x40000000;
  EXPECT_EQ(manager_->matchScore(manager_->font(0)->face(2), cjk) & 0x10000000, 0x10000000);
  EXPECT_EQ(manager_->matchScore(manager_->font(0)->face(0), cjk) & 0x10000000, 0);
}

TEST_F(ManagerTest, RolesAndFamilyFlags) {
  add("face family=Latin; style=0x40; ranges=20-7e; flags=1\n"
      "face family=Cjk; style=0x40; ranges=20-7e,4e00-9fff; flags=1\n"
      "face family=Cjk2; style=0x40; ranges=20-7e,4e00-9fff; flags=1\n");
  ASSERT_EQ(manager_->setFamilyFlags(text("Y").view(), 3), 0);
  ASSERT_EQ(manager_->setFamilyFlags(text("x").view(), 1), 0);
  ASSERT_EQ(manager_->roleCount(), 2);
  EXPECT_EQ(manager_->role(0).bits, 2u);
  EXPECT_EQ(manager_->role(1).bits, 1u);
  ASSERT_EQ(manager_->setFamilyFlags(text("y").view(), 0), 0);
  EXPECT_EQ(manager_->roleCount(), 1);
  // The role of the Han script prefers Cjk2 over the earlier Cjk.
  ASSERT_EQ(manager_->setFamilyFlags(text("CJK2").view(), 0x40000000), 0);
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("Latin"), 0x4E00, 0)), "Cjk2");
  SlFontFace* latin = manager_->selectFace(&engine_, request("Latin"), 'a', 0);
  EXPECT_EQ(familyOf(latin), "Latin");
  uint32_t g = manager_->generation();
  manager_->setFamilyFlags(text("x").view(), 0);
  EXPECT_EQ(manager_->generation(), g + 1);
}

TEST_F(ManagerTest, FamilyListsParseAndScaleTheSubstitutes) {
  add("face family=C; style=0x40; ranges=20-7e; flags=1\n"
      "face family=B; style=0x40; ranges=20-7e; flags=1\n");
  ASSERT_EQ(manager_->setFamilyList(text("A,B{h=0.9},C").view()), 0);
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("a"), 0, 0)), "B");
  SlFontInstancePart part;
  manager_->applyFamilyScale(&part, text("A").view(), text("B").view());
  EXPECT_EQ(part.transform.xx, slDoubleToFixed(0.9));
  EXPECT_EQ(part.transform.yy, slDoubleToFixed(0.9));
  EXPECT_EQ(part.verticalFactor, kSlFixedOne);
  // Braces, blanks, repeated keys (the leftmost wins), unknown keys, other locales' commas.
  ASSERT_EQ(manager_->setFamilyList(
                text(" , a ,  C {w=1.25}{h=2}{w=3} ,B{x=1}{h=0,5}, , D Sans {h=.5} ").view()),
            0);
  // "a " is not "A": a second list.
  ASSERT_EQ(manager_->listCount(), 2);
  const SlFamilyList& l = manager_->list(1);
  ASSERT_EQ(l.count(), 5);
  // The comma inside "{h=0,5}" ends the name early, so its groups are not groups.
  const char* names[] = {"a ", "C ", "B{x=1}{h=0", "5}", "D Sans "};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(l[i]->family.view().equals(text(names[i]).view(), false)) << i;
  }
  EXPECT_EQ(l[1]->w, 1.25);
  EXPECT_EQ(l[1]->h, 2.0);
  EXPECT_EQ(l[2]->h, 1.0);
  EXPECT_EQ(l[4]->h, 0.5);
  // A list for A replaces A's; the single name removes it.
  EXPECT_EQ(manager_->setFamilyList(text("a,C").view()), 0);
  EXPECT_EQ(manager_->listCount(), 2);
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("A"), 0, 0)), "C");
  EXPECT_EQ(manager_->setFamilyList(text("A").view()), 0);
  EXPECT_EQ(manager_->listCount(), 1);
}

SlFontManager* hookManager = nullptr;
int32_t hookCalls = 0;
std::string hookFaces;

void installOnDemand(SlTextEngine* engine, const SlFontDescription&) {
  ++hookCalls;
  if (hookFaces.empty()) return;
  std::string data = std::string(kSlScriptedMagic) + "\n" + hookFaces;
  SlFontSource source{};
  source.kind = kSlSourceMemory;
  source.data = reinterpret_cast<const uint8_t*>(data.data());
  source.size = static_cast<int32_t>(data.size());
  source.copy = 1;
  // Enough fonts that the font array grows while the selection scans it.
  for (int32_t i = 0; i < 40; ++i) {
    ASSERT_EQ(hookManager->addFont(engine, &source, nullptr, nullptr, false, 0, 0, 0), 0);
  }
}

TEST_F(ManagerTest, TheFontMissingHookInstallsFontsThatAreScanned) {
  add("face family=Base; style=0x40; ranges=20-7e; flags=1\n");
  hookManager = manager_;
  hookCalls = 0;
  hookFaces = "face family=Wanted; style=0x40; ranges=20-7e; flags=1\n";
  engine_.fontMissingHook = installOnDemand;
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("wanted"), 0, 0)), "Wanted");
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(manager_->fontCount(), 41);
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("wanted"), 0, 0)), "Wanted");
  EXPECT_EQ(hookCalls, 1);  // found without the hook
  hookFaces.clear();
  EXPECT_EQ(familyOf(manager_->selectFace(&engine_, request("nobody"), 0, 0)), "Base");
  EXPECT_EQ(hookCalls, 2);  // once per selection, and nothing added
  engine_.fontMissingHook = nullptr;
}

TEST_F(ManagerTest, RingsFollowAddAndRemove) {
  SlFontFile* a = add("face family=R; style=0x40; ranges=20-7e; flags=1\n");
  SlFontFile* b =
      add("face family=R; style=0x40; ranges=4e00-9fff; flags=1\n"
          "face family=R; style=0x41; ranges=20-7e; flags=1\n");
  SlFontFile* c = add("face family=R; style=0x40; ranges=e00-e7f; flags=1\n");
  SlFontFace* fa = a->face(0);
  SlFontFace* fb = b->face(0);
  SlFontFace* fc = c->face(0);
  EXPECT_EQ(fa->ringNext(), fc);  // inserted right after the first face of the ring
  EXPECT_EQ(fc->ringNext(), fb);
  EXPECT_EQ(fb->ringNext(), fa);
  EXPECT_EQ(b->face(1)->ringNext(), b->face(1));
  // copyMetrics applies the instance over the ring and merges.
  SlFontDescription r = request("R", 0x40);
  r.instance.size = 20;
  SlMetricRecord m;
  ASSERT_EQ(fa->copyMetrics(&engine_, r, 77, &m, nullptr), 0);
  EXPECT_EQ(fb->instanceId(), 77u);
  EXPECT_EQ(fc->instanceId(), 77u);
  EXPECT_EQ(m.field[kSlMetricPixelSize], 20);
  uint32_t id = fb->id();
  EXPECT_EQ(manager_->faceById(id), fb);
  EXPECT_EQ(manager_->removeFont(b), 0);
  EXPECT_EQ(manager_->removeFont(b), kSlErrNotFound);
  EXPECT_EQ(manager_->faceById(id), nullptr);
  EXPECT_EQ(fa->ringNext(), fc);
  EXPECT_EQ(fc->ringNext(), fa);
  EXPECT_EQ(manager_->hasFont(b), nullptr);
  EXPECT_EQ(manager_->hasFont(c), c);
  SlFamilyNames names(0);
  add("face family=alpha; style=0x40; ranges=20\nface family=ALPHA; style=1; ranges=20\n"
      "face family=Beta; style=0x40; ranges=20\n");
  ASSERT_EQ(manager_->listFamilies(&names), 0);
  ASSERT_EQ(names.count(), 3);
  EXPECT_TRUE(names[0]->view().equals(text("alpha").view(), false));
  EXPECT_TRUE(names[1]->view().equals(text("Beta").view(), false));
  EXPECT_TRUE(names[2]->view().equals(text("R").view(), false));
  slClearFamilyNames(&names);
}

TEST_F(ManagerTest, BitmapFacesScoreBySizeCloseness) {
  add("face family=Bits; style=0x40; ranges=20-7e; sizes=12,24\n"
      "face family=Bits; style=0x40; ranges=20-7e; sizes=15\n"
      "face family=Outline; style=0x40; ranges=20-7e; flags=1\n");
  SlFontDescription r = request("Bits", 0x40);
  r.instance.size = 16;
  SlFontFace* f = manager_->selectFace(&engine_, r, 0, 0);
  ASSERT_NE(f, nullptr);
  SlFontInstancePart used;
  f->adjustInstance(r.instance, &used);
  EXPECT_EQ(used.size, 15);
  r.instance.size = 24;
  f = manager_->selectFace(&engine_, r, 0, 0);
  f->adjustInstance(r.instance, &used);
  EXPECT_EQ(used.size, 24);
}

TEST_F(ManagerTest, SetInstanceSynthesisesAndSplitsTheTransform) {
  SlFontFile* font = add("face family=Face; style=0x40; ranges=20-7e; flags=1\n");
  SlFontFace* face = font->face(0);
  SlFontDescription r = request("Face", 0x1a0 | 0x200 | 0x80000 | 0x1400);
  r.coverage = 0x40000000;
  r.instance.size = 10;
  r.instance.transform.setFromDoubles(0, 2.0, -2.0, 0, 0, 0);  // 90 degrees, twice the size
  ASSERT_EQ(face->setInstance(&engine_, r, 5), 0);
  const SlFontInstancePart& applied = face->description().instance;
  EXPECT_EQ(applied.oblique, 1);
  EXPECT_EQ(applied.renderFlags & 0xff, 0xa0u);
  EXPECT_EQ(applied.renderFlags & 0x10000, 0x10000u);
  EXPECT_EQ(applied.renderFlags & 0x80000, 0x80000u);
  EXPECT_EQ(applied.renderFlags & 0x4000, 0x4000u);
  EXPECT_EQ((applied.renderFlags >> 20) & 0xf, 5u);
  EXPECT_EQ(face->direction(), 1);
  EXPECT_EQ(face->scaling().xx, 2 * kSlFixedOne);
  EXPECT_EQ(face->pixelSizeX(), 20 * kSlFixedOne);
  EXPECT_EQ(face->instanceId(), 5u);
  // The same instance under a new id keeps the old id; a new one recomputes.
  ASSERT_EQ(face->setInstance(&engine_, r, 6), 0);
  EXPECT_EQ(face->instanceId(), 5u);
  SlFontDescription plain = request("Face", 0x40);
  plain.instance.size = 30;
  plain.instance.transform.setFromDoubles(1.002, 0, 0.0004, 1, 0, 0);
  ASSERT_EQ(face->setInstance(&engine_, plain, 7), 0);
  EXPECT_EQ(face->direction(), 0);
  EXPECT_EQ(face->scaling().xx, kSlFixedOne);  // within 1/256 of 1.0
  EXPECT_EQ(face->scaling().xy, 0);            // tiny shear dropped
  EXPECT_EQ(face->description().instance.oblique, 0);
  EXPECT_EQ(face->metricWords()[kSlMetricPixelSize], 30);
  // Leading below is raised so that the underline fits: 3 + 2 - 6 < 0 keeps 0; with a size
  // extra the mapped leading is stored.
  EXPECT_GE(face->metricWords()[kSlMetricLeadingBelow], 0);
  SlFontDescription mapped = plain;
  mapped.instance.renderFlags = 0x40000;
  ASSERT_EQ(face->setInstance(&engine_, mapped, 8), 0);
  EXPECT_EQ(face->description().instance.renderFlags >> 24, 0u);  // extra 0 equals the leading
}

TEST(SlFontFaceHelpers, BitmapRankCountAndKeepApart) {
  const uint8_t bits[] = {0xA0, 0x0F, 0x80};
  SlDataReader reader(bits, 3);
  EXPECT_EQ(slCountBits(reader, 3), 7);
  EXPECT_EQ(slBitmapRank(reader, 0), 0);
  EXPECT_EQ(slBitmapRank(reader, 1), -1);
  EXPECT_EQ(slBitmapRank(reader, 2), 1);
  EXPECT_EQ(slBitmapRank(reader, 12), 2);
  EXPECT_EQ(slBitmapRank(reader, 15), 5);
  EXPECT_EQ(slBitmapRank(reader, 16), 6);
  EXPECT_EQ(slBitmapRank(reader, 40), -1);
  EXPECT_EQ(reader.position(), 0);
  struct Case {
    int32_t point, neighbour, low, high, gap, wantPoint, wantNeighbour;
  } cases[] = {
      {1, 50, 0, 100, 4, 4, 50},    // pushed off the low end
      {98, 50, 0, 100, 4, 96, 50},  // and off the high end
      {1, 2, 0, 100, 4, 4, 4},      // the neighbour moves along rather than being passed
      {99, 97, 0, 100, 4, 96, 96}, {0, 50, 0, 100, 4, 0, 50},  // not strictly inside: unchanged
      {50, 60, 0, 100, 4, 50, 60},                             // far from both ends
  };
  for (const auto& c : cases) {
    int32_t p = c.point;
    int32_t n = c.neighbour;
    slKeepApart(&p, &n, c.low, c.high, c.gap);
    EXPECT_EQ(p, c.wantPoint) << &c - cases;
    EXPECT_EQ(n, c.wantNeighbour) << &c - cases;
  }
}

}  // namespace
