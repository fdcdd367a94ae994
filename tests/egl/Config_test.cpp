// The built-in configurations: listing, attribute queries (with vendor forwarding), choosing
// against a reference matcher and sort, and the matcher of vendor configurations.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "tests/egl/EglFixture.h"

namespace egltest {
namespace {

// ---- Reference: EGL 1.4 matching as the layer applies it, then a lexicographic sort. ----

enum Rule { kAtLeast, kPass, kMask, kExact };

// Gives the comparison rule for one attribute. The range checks rely on the EGL numbering: buffer,
// alpha, blue, green, red, depth and stencil size are consecutive, as are the three pbuffer
// limits. What no branch names, such as the config id or the caveat, must match exactly.
Rule ruleOf(EGLint a) {
  if ((a >= EGL_BUFFER_SIZE && a <= EGL_STENCIL_SIZE) || a == EGL_SAMPLES ||
      a == EGL_SAMPLE_BUFFERS || a == EGL_LUMINANCE_SIZE || a == EGL_ALPHA_MASK_SIZE)
    return kAtLeast;
  if ((a >= EGL_MAX_PBUFFER_HEIGHT && a <= EGL_MAX_PBUFFER_WIDTH) || a == EGL_NATIVE_VISUAL_ID ||
      a == 0x3030 || a == 0x3038 || a == EGL_MATCH_NATIVE_PIXMAP || a == EGL_CONFORMANT)
    return kPass;
  if (a == EGL_SURFACE_TYPE || a == EGL_RENDERABLE_TYPE) return kMask;
  return kExact;
}

// Ids count from 1 and records from 0, so id 5 reads gEglConfigRecords[4]; ids outside the table
// must not be passed.
EGLint value(int id, EGLint a) { return gEglConfigRecords[id - 1].attribute(a); }

// Builds the sort key of a configuration; std::array compares element by element, smaller first.
// The id comes last, so two configurations never tie and the order is fully determined.
std::array<int64_t, 11> keys(int id) {
  auto v = [id](EGLint a) { return static_cast<int64_t>(value(id, a)); };
  // Alpha is left out for RGB: 5650 counts 16 bits and 8888 counts 24. Luminance configurations
  // add it.
  int64_t colour = v(EGL_COLOR_BUFFER_TYPE) == EGL_RGB_BUFFER
                       ? v(EGL_RED_SIZE) + v(EGL_GREEN_SIZE) + v(EGL_BLUE_SIZE)
                       : v(EGL_LUMINANCE_SIZE) + v(EGL_ALPHA_SIZE);
  return {v(EGL_CONFIG_CAVEAT), v(EGL_COLOR_BUFFER_TYPE), colour, v(EGL_BUFFER_SIZE),
          v(EGL_SAMPLE_BUFFERS), v(EGL_SAMPLES), v(EGL_DEPTH_SIZE), v(EGL_STENCIL_SIZE),
          v(EGL_ALPHA_MASK_SIZE), v(EGL_NATIVE_VISUAL_TYPE), static_cast<int64_t>(id)};
}

// Computes the expected ids by brute force. The list holds attribute and value pairs without a
// terminator, with names from 0x3020 to 0x3042, because they index the array directly.
std::vector<uintptr_t> reference(const std::vector<EGLint>& list) {
  EGLint requested[35];
  // The 35 entries cover 0x3020 to 0x3042; attributes the list does not name keep the layer's own
  // defaults.
  std::memcpy(requested, gEglLayerState.chooseDefaults, sizeof requested);
  // A repeated attribute overwrites the earlier one, so its last value counts.
  for (size_t i = 0; i + 1 < list.size(); i += 2) requested[list[i] - 0x3020] = list[i + 1];
  std::vector<uintptr_t> out;
  for (int id = 1; id <= 12; ++id) {
    bool ok = true;
    for (EGLint a = 0x3020; a <= 0x3042 && ok; ++a) {
      EGLint want = requested[a - 0x3020], have = value(id, a);
      // Has to come before the rules: EGL_DONT_CARE is -1, which an exact comparison would take as
      // a real value to find.
      if (want == EGL_DONT_CARE) continue;
      switch (ruleOf(a)) {
        case kAtLeast: ok = have >= want; break;
        case kPass: break;
        // All requested bits must be present, others may be too: want 0x4 passes with have 0x5,
        // want 0x5 fails with have 0x4.
        case kMask: ok = (have & want) == want; break;
        case kExact: ok = have == want; break;
      }
    }
    if (ok) out.push_back(static_cast<uintptr_t>(id));
  }
  std::sort(out.begin(), out.end(), [](uintptr_t a, uintptr_t b) {
    return keys(static_cast<int>(a)) < keys(static_cast<int>(b));
  });
  return out;
}

// Runs eglChooseConfig, expects success and returns the ids in the order given. The local array
// has 12 places, so size must not exceed 12. If the call fails without writing n, it stays -1 and
// the result is empty.
std::vector<uintptr_t> choose(EGLDisplay dpy, const EGLint* list, EGLint size = 12) {
  EGLConfig configs[12] = {};
  EGLint n = -1;
  EXPECT_EQ(eglChooseConfig(dpy, list, configs, size, &n), EGL_TRUE);
  std::vector<uintptr_t> out;
  for (EGLint i = 0; i < n; ++i) out.push_back(idOf(configs[i]));
  return out;
}

TEST_F(EglTest, GetConfigsCountsAndWritesAtMostTheArray) {
  EGLDisplay dpy = startDisplay();
  struct Case {
    bool array;
    EGLint size;
    EGLint count;
  };
  // Counting without an array stops at a positive size; an array takes at most max(size, 0).
  const Case cases[] = {{false, 0, 12}, {false, -1, 12}, {false, 5, 5}, {false, 40, 12},
                        {true, 5, 5},   {true, 12, 12},  {true, 40, 12}, {true, 0, 0},
                        {true, -3, 0}};
  for (const Case& c : cases) {
    EGLConfig buffer[16];
    // The marker 0xdead shows which slots the call wrote; 16 slots leave room to notice a write
    // past the 12 configurations.
    for (EGLConfig& b : buffer) b = config(0xdead);
    EGLint n = -1;
    EXPECT_EQ(eglGetConfigs(dpy, c.array ? buffer : nullptr, c.size, &n), EGL_TRUE);
    EXPECT_EQ(n, c.count) << "size " << c.size;
    for (int i = 0; i < 16; ++i) {
      // For {true, 5, 5} slots 0 to 4 must hold ids 1 to 5 and slots 5 to 15 the marker. Without
      // an array every slot keeps it.
      uintptr_t want = c.array && i < c.count ? static_cast<uintptr_t>(i + 1) : 0xdead;
      EXPECT_EQ(idOf(buffer[i]), want) << "size " << c.size << " index " << i;
    }
  }
  EXPECT_EQ(eglGetConfigs(dpy, nullptr, 0, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
  EXPECT_TRUE(logged(0, "eglGetConfigs : num_config is NULL"));
}

TEST_F(EglTest, ChooseConfigEdgeCases) {
  EGLDisplay dpy = startDisplay();
  // The matches in sorted order, not id order. Ids 9 and 10 are missing because they are the
  // luminance configurations, which the default colour buffer type leaves out.
  const std::vector<uintptr_t> all = {1, 2, 5, 7, 3, 4, 6, 8, 11, 12};
  const EGLint empty[] = {EGL_NONE};
  EXPECT_EQ(choose(dpy, nullptr), all);
  EXPECT_EQ(choose(dpy, empty), all);
  const EGLint es2[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EXPECT_EQ(choose(dpy, es2), (std::vector<uintptr_t>{7, 8, 12}));
  const EGLint lum[] = {EGL_COLOR_BUFFER_TYPE, EGL_LUMINANCE_BUFFER, EGL_NONE};
  EXPECT_EQ(choose(dpy, lum), (std::vector<uintptr_t>{10, 9}));
  const EGLint id[] = {EGL_CONFIG_ID, 4, EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_NONE};
  EXPECT_EQ(choose(dpy, id), (std::vector<uintptr_t>{4}));
  // No record has 32 depth bits. Finding nothing is still a success with a count of 0, since
  // choose() expects EGL_TRUE.
  const EGLint nothing[] = {EGL_DEPTH_SIZE, 32, EGL_NONE};
  EXPECT_EQ(choose(dpy, nothing), std::vector<uintptr_t>{});
  EXPECT_TRUE(logged(3, "No matching configs found"));
  // The size cuts the list; a size of 0 or less writes nothing.
  EXPECT_EQ(choose(dpy, nullptr, 3), (std::vector<uintptr_t>{1, 2, 5}));
  EGLConfig canary[2] = {config(0xdead), config(0xdead)};
  EGLint n = -1;
  EXPECT_EQ(eglChooseConfig(dpy, nullptr, canary, -1, &n), EGL_TRUE);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(idOf(canary[0]), 0xdeadu);
  // Without an array and with size 0 the call counts all matches, whereas the array with size -1
  // above gave 0.
  EXPECT_EQ(eglChooseConfig(dpy, nullptr, nullptr, 0, &n), EGL_TRUE);
  EXPECT_EQ(n, 10);

  // EGL_CONFORMANT cannot be asked for, but is answered.
  const EGLint conformant[] = {EGL_CONFORMANT, 0, EGL_NONE};
  EXPECT_EQ(eglChooseConfig(dpy, conformant, canary, 2, &n), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  // 0x301F lies just below EGL_BUFFER_SIZE, the first attribute.
  const EGLint below[] = {0x301F, 0, EGL_NONE};
  EXPECT_EQ(eglChooseConfig(dpy, below, canary, 2, &n), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_ATTRIBUTE);
  EXPECT_EQ(eglChooseConfig(dpy, nullptr, canary, 2, nullptr), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_PARAMETER);
}

TEST_F(EglTest, ChooseConfigWithoutMemoryFailsCleanly) {
  EGLDisplay dpy = startDisplay();
  // Every allocation now returns null. Even a pure count, without an array to fill, needs working
  // memory and so must fail.
  kdRegisterMallocZel([](KDsize) -> void* { return nullptr; });
  EGLint n = -1;
  EXPECT_EQ(eglChooseConfig(dpy, nullptr, nullptr, 0, &n), EGL_FALSE);
  kd::resetForTesting();
  EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
  EXPECT_TRUE(logged(0, "eglChooseConfig : unable to alloc 2520 bytes"));
}

TEST_F(EglTest, ChooseConfigAgreesWithTheReferenceOnRandomLists) {
  EGLDisplay dpy = startDisplay();
  setLogLevel(0);  // thousands of lists: keep the trace lines out
  // A fixed seed makes the lists the same on each run, so the round number in a failure message is
  // enough to find the list again.
  std::mt19937 random(20261226);
  // Values that occur in the table, and a few around them.
  const EGLint values[] = {EGL_DONT_CARE, 0, 1, 2, 4, 5, 6, 8, 12, 16, 24, 32, 0x5, 0x80, 0x85,
                           0x400, EGL_NONE, EGL_RGB_BUFFER, EGL_LUMINANCE_BUFFER};
  for (int round = 0; round < 3000; ++round) {
    std::vector<EGLint> list;
    // Zero to four pairs; an empty list tests the defaults alone.
    int pairs = static_cast<int>(random() % 5);
    for (int p = 0; p < pairs; ++p) {
      // 34 values stop at 0x3041, which leaves out EGL_CONFORMANT (0x3042), since choosing by it
      // is refused.
      EGLint a = 0x3020 + static_cast<EGLint>(random() % 34);  // 0x3020..0x3041
      if (a == EGL_NONE) continue;  // 0x3038 ends the list
      EGLint v = values[random() % (sizeof values / sizeof values[0])];
      // An id outside 1 to 12 could match nothing under the exact rule, so ids are drawn from that
      // range to keep the rounds meaningful.
      if (a == EGL_CONFIG_ID && v != EGL_DONT_CARE) v = 1 + static_cast<EGLint>(random() % 12);
      list.push_back(a);
      list.push_back(v);
    }
    std::vector<uintptr_t> want = reference(list);
    list.push_back(EGL_NONE);
    // Compares order as well as content, and stops at the first round that differs.
    ASSERT_EQ(choose(dpy, list.data()), want) << "round " << round;
  }
}

TEST_F(EglTest, GetConfigAttribRefusalsAndAnswers) {
  EGLDisplay dpy = startDisplay();
  EGLint v = -1;
  struct Case {
    uintptr_t config;
    EGLint attribute;
    // False passes a null pointer for the answer.
    bool value;
    EGLint error;
  };
  // Ids 0 and 13 lie just outside the table. The third row is id 1 with the pointer's top bit set,
  // which would pass for config 1 if the handle were cut to 32 bits on a 64-bit platform. 0x301F
  // and 0x3043 lie just outside the attribute range, while 0x3038 and 0x3030 are gaps inside it.
  const Case refusals[] = {
      {13, EGL_RED_SIZE, true, EGL_BAD_CONFIG},
      {0, EGL_RED_SIZE, true, EGL_BAD_CONFIG},
      {static_cast<uintptr_t>(1) | (static_cast<uintptr_t>(1) << (sizeof(void*) * 8 - 1)),
       EGL_RED_SIZE, true, EGL_BAD_CONFIG},
      {1, 0x3038, true, EGL_BAD_ATTRIBUTE},
      {1, 0x3030, true, EGL_BAD_ATTRIBUTE},
      {1, 0x301F, true, EGL_BAD_ATTRIBUTE},
      {1, 0x3043, true, EGL_BAD_ATTRIBUTE},
      {1, EGL_RED_SIZE, false, EGL_BAD_PARAMETER},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(eglGetConfigAttrib(dpy, config(c.config), c.attribute, c.value ? &v : nullptr),
              EGL_FALSE);
    EXPECT_EQ(eglGetError(), c.error) << c.config << " " << c.attribute;
  }
  EXPECT_TRUE(logged(0, "eglGetConfigAttrib : invalid config"));
  EXPECT_TRUE(logged(0, "eglGetConfigAttrib : egl bad attribute"));
  // The same attribute that eglChooseConfig refuses is answered here.
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(9), EGL_CONFORMANT, &v), EGL_TRUE);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(10), EGL_BUFFER_SIZE, &v), EGL_TRUE);
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(logged(3, "Getting attribute 0x3020 for config 10"));
}

TEST_F(EglTest, GetConfigAttribForwardsToTheVendorConfiguration) {
  EGLDisplay dpy = startDisplay();
  EGLint v = -1;
  // Config 5 has vendor configuration 0x105, whose pbuffer width is 2048 and whose renderable
  // type is 0x5; the record has 0 and 1.
  vendorfake::clearCalls();
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(5), EGL_MAX_PBUFFER_WIDTH, &v), EGL_TRUE);
  EXPECT_EQ(v, 2048);
  std::vector<vendorfake::Call> calls = vendorfake::callsOf("egl");
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, "verevGetConfigAttrib");
  // The recorded arguments show the vendor's handle, not the layer's id 5, and the attribute in
  // decimal: 12332 is 0x302C, EGL_MAX_PBUFFER_WIDTH.
  EXPECT_NE(calls[0].args.find(",0x105,12332,"), std::string::npos) << calls[0].args;
  EXPECT_TRUE(logged(3, "Vndr eglGetConfigAttrib"));
  // These come from the layer's record even for a configuration with a vendor counterpart. For
  // EGL_RENDERABLE_TYPE that means 1, not the vendor's 0x5.
  const EGLint fromRecord[] = {EGL_SURFACE_TYPE, EGL_CONFIG_ID, EGL_LEVEL, EGL_NATIVE_RENDERABLE,
                               EGL_BIND_TO_TEXTURE_RGB, EGL_BIND_TO_TEXTURE_RGBA,
                               EGL_RENDERABLE_TYPE};
  for (EGLint a : fromRecord) {
    // Cleared for each attribute, so a recorded call can only come from the query that follows.
    vendorfake::clearCalls();
    EXPECT_EQ(eglGetConfigAttrib(dpy, config(5), a, &v), EGL_TRUE);
    EXPECT_EQ(v, gEglConfigRecords[4].attribute(a)) << a;
    EXPECT_TRUE(vendorfake::callsOf("egl").empty()) << a;
  }
  // A layer-rendered configuration answers from its record.
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(1), EGL_MAX_PBUFFER_WIDTH, &v), EGL_TRUE);
  EXPECT_EQ(v, 0);
  // The vendor's error comes through.
  vendorfake::failNext("verevGetConfigAttrib", 1, EGL_BAD_CONFIG);
  EXPECT_EQ(eglGetConfigAttrib(dpy, config(5), EGL_RED_SIZE, &v), EGL_FALSE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
}

// ---- The vendor-configuration matcher, through fake query functions. ----

struct FakeVendorConfig {
  EGLint red, green, blue, alpha, depth, stencil, renderable, buffer;
};
// The fake vendor's configurations; entry i has the handle 0x200 + i. These globals outlive a
// test, so each test sets what it relies on.
std::vector<FakeVendorConfig> gFake;
bool gFailFirst = false;
std::vector<uintptr_t> gReleased;

// Follows the two-step use of eglGetConfigs: a null array asks for the count, a second call
// fetches the handles. With gFailFirst set it fails before writing anything.
EGLBoolean fakeGetConfigs(EGLDisplay, EGLConfig* configs, EGLint size, EGLint* num) {
  if (gFailFirst) return EGL_FALSE;
  EGLint n = static_cast<EGLint>(gFake.size());
  if (configs == nullptr) {
    *num = n;
    return EGL_TRUE;
  }
  *num = std::min(n, size);
  for (EGLint i = 0; i < *num; ++i) configs[i] = config(0x200 + i);
  return EGL_TRUE;
}

// Turns the handle back into an index without a check, so it accepts only handles from
// fakeGetConfigs.
EGLBoolean fakeGetConfigAttrib(EGLDisplay, EGLConfig c, EGLint a, EGLint* v) {
  const FakeVendorConfig& f = gFake[idOf(c) - 0x200];
  switch (a) {
    case EGL_RED_SIZE: *v = f.red; break;
    case EGL_GREEN_SIZE: *v = f.green; break;
    case EGL_BLUE_SIZE: *v = f.blue; break;
    case EGL_ALPHA_SIZE: *v = f.alpha; break;
    case EGL_DEPTH_SIZE: *v = f.depth; break;
    case EGL_STENCIL_SIZE: *v = f.stencil; break;
    case EGL_RENDERABLE_TYPE: *v = f.renderable; break;
    case EGL_BUFFER_SIZE: *v = f.buffer; break;
    case EGL_SURFACE_TYPE: *v = EGL_WINDOW_BIT | EGL_PBUFFER_BIT; break;
    case EGL_COLOR_BUFFER_TYPE: *v = EGL_RGB_BUFFER; break;
    case EGL_CONFIG_CAVEAT: case EGL_TRANSPARENT_TYPE: case EGL_NATIVE_VISUAL_TYPE:
      *v = EGL_NONE;
      break;
    // Attributes the fakes do not model, such as the sample counts, answer 0.
    default: *v = 0;
  }
  return EGL_TRUE;
}

// Encodes the renderable type in the handle, so the test can tell that the converted handle was
// stored and with which type: 0x202 with EGL_OPENGL_ES2_BIT (4) becomes 0x4202.
EGLConfig convertConfig(EGLConfig c, EGLint renderable) {
  return config(idOf(c) + 0x1000 * static_cast<uintptr_t>(renderable));
}
void releaseConfig(EGLConfig c) { gReleased.push_back(idOf(c)); }

TEST_F(EglTest, GenericVendorChooserMatchesAndSortsVendorConfigurations) {
  startDisplay();
  // Marks every entry as free, since a display that has started may already hold vendor
  // configurations and a taken entry is not chosen again.
  for (int i = 0; i < 12; ++i) gEglDisplay.vendorConfigMap[i].vendorConfigAvail = 0;
  gFake = {
      {8, 8, 8, 8, 24, 8, EGL_OPENGL_ES2_BIT, 32},  // 0x200: too deep for 8
      {8, 8, 8, 8, 16, 0, EGL_OPENGL_ES2_BIT, 32},  // 0x201: config 8's best
      {5, 6, 5, 0, 24, 8, EGL_OPENGL_ES2_BIT, 16},  // 0x202: config 7's best (16-bit first)
      {8, 8, 8, 0, 24, 8, EGL_OPENGL_ES_BIT, 24},   // 0x203: ES 1.x only
  };
  gFailFirst = false;
  gReleased.clear();
  // Asks for the records' colour, depth and stencil sizes, for OpenGL ES 2.0.
  const EGLint list[] = {EGL_RED_SIZE, 0, EGL_GREEN_SIZE, 0, EGL_BLUE_SIZE, 0, EGL_DEPTH_SIZE, 0,
                         EGL_STENCIL_SIZE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  // The zeros in the list stand for each record's own sizes. Taken literally they would let 0x202,
  // with the fewest colour bits, win for config 8 too, instead of 0x201.
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, list, nullptr, &fakeGetConfigs,
                                         &fakeGetConfigAttrib, &convertConfig, &releaseConfig),
            EGL_TRUE);
  // Indexed by id minus 1, so map[6] belongs to config 7.
  const EglConfigMapEntry* map = gEglDisplay.vendorConfigMap;
  // 7 (565, depth 24, stencil 8): 0x200 and 0x202 meet "at least"; 0x202 has fewer colour bits.
  EXPECT_EQ(map[6].vendorConfigAvail, 1u);
  EXPECT_EQ(idOf(map[6].vendorConfig), 0x202u + 0x4000u);
  // 8 (8888, depth 16): 0x200 and 0x201 meet it; equal colour and buffer, 0x201 less deep.
  EXPECT_EQ(idOf(map[7].vendorConfig), 0x201u + 0x4000u);
  // 12 (8888, depth 24, stencil 8): only 0x200.
  EXPECT_EQ(idOf(map[11].vendorConfig), 0x200u + 0x4000u);
  // ES 1.x records do not meet the list's renderable bits.
  EXPECT_EQ(map[4].vendorConfigAvail, 0u);
  EXPECT_TRUE(logged(3, "RGBA = 5650"));

  // Choosing again succeeds and only logs. The release check further down finds each handle once,
  // so this call released nothing.
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, list, nullptr, &fakeGetConfigs,
                                         &fakeGetConfigAttrib, &convertConfig, &releaseConfig),
            EGL_TRUE);
  EXPECT_TRUE(logged(3, "Already have a vendor config for 7 - choosing twice for same client API?"));

  // Out of memory: the stored vendor configurations are released and cleared.
  kdRegisterMallocZel([](KDsize) -> void* { return nullptr; });
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, list, nullptr, &fakeGetConfigs,
                                         &fakeGetConfigAttrib, &convertConfig, &releaseConfig),
            EGL_FALSE);
  kd::resetForTesting();
  EXPECT_TRUE(logged(0, "eglGenericChooseConfigVendor : failed dynamic allocs"));
  // Unlike eglChooseConfig, which reports EGL_BAD_ALLOC, the vendor chooser leaves
  // EGL_NOT_INITIALIZED when memory runs out.
  EXPECT_EQ(eglIntPeekError(), EGL_NOT_INITIALIZED);
  // Sorted first, because the order of release does not matter; one entry each for configs 12, 8
  // and 7.
  std::sort(gReleased.begin(), gReleased.end());
  EXPECT_EQ(gReleased, (std::vector<uintptr_t>{0x4200, 0x4201, 0x4202}));
  EXPECT_EQ(map[6].vendorConfigAvail, 0u);
  EXPECT_EQ(map[6].vendorConfig, nullptr);
}

TEST_F(EglTest, GenericVendorChooserRefusals) {
  startDisplay();
  const EGLint good[] = {EGL_RED_SIZE, 0, EGL_NONE};
  // The first pair is valid, so the message must name index 2, where the unknown 0x3043 (12355)
  // stands.
  const EGLint bad[] = {EGL_RED_SIZE, 0, 0x3043, 1, EGL_NONE};
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, nullptr, nullptr, &fakeGetConfigs,
                                         &fakeGetConfigAttrib, nullptr, nullptr),
            EGL_FALSE);
  EXPECT_TRUE(logged(0, "eglGenericChooseConfigVendor : no attrib list?"));
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, bad, nullptr, &fakeGetConfigs,
                                         &fakeGetConfigAttrib, nullptr, nullptr),
            EGL_FALSE);
  EXPECT_TRUE(logged(0, "eglGenericChooseConfigVendor : bad attribs, attrib_list[2]=12355"));
  // One missing query function is enough for a refusal, even though the other is given.
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, good, nullptr, nullptr,
                                         &fakeGetConfigAttrib, nullptr, nullptr),
            EGL_FALSE);
  EXPECT_TRUE(logged(0, "eglGenericChooseConfigVendor : no config func pointers?!"));
  // Makes the counting call fail; the flag is global and is set back right after the call.
  gFailFirst = true;
  EXPECT_EQ(eglGenericChooseConfigVendor(&gEglDisplay, good, nullptr, &fakeGetConfigs,
                                         &fakeGetConfigAttrib, nullptr, nullptr),
            EGL_FALSE);
  gFailFirst = false;
  EXPECT_TRUE(logged(0, "eglGenericChooseConfigVendor : failed (1st) vendor get configs"));
}

}  // namespace
}  // namespace egltest
