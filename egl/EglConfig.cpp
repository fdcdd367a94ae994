// The twelve built-in configurations and the configuration calls: eglGetConfigs,
// eglGetConfigAttrib, eglChooseConfig with its matching rules and multi-key sort, and the
// matcher of vendor configurations through caller-given vendor functions. No lock: the records
// are read-only, the display's configuration map changes only in eglInitialize and
// eglTerminate, and the work tables are per call.
#include <cstring>

#include "egl/EglLayer.h"
#include "util/Log.h"

namespace {

// One table row in compact form. The kColumns initialisers are positional, so the order of these
// members must match the column order there.
struct ConfigColumn {
  int buffer, alpha, blue, green, red, depth, stencil;
  int nativeRenderable, samples, sampleBuffers, surfaceType, bindRgb, bindRgba, luminance,
      alphaMask, colorBufferType, renderableType;
  // Bit n makes the configuration available on the display with index n. The first row has 0x3,
  // for displays 0 and 1; the others have 0x1.
  uint32_t displayMask;
};

// Expands a row into the full attribute array at compile time. Attributes not set here, such as
// EGL_LEVEL and EGL_CONFORMANT, stay 0.
constexpr EglConfigRecord makeRecord(int id, const ConfigColumn& c) {
  EglConfigRecord r{};
  r.displayMask = c.displayMask;
  // The word index is the attribute's distance from 0x3020, so EGL_RED_SIZE, 0x3024, lands in word
  // 4.
  auto set = [&r](EGLint attribute, EGLint value) { r.words[attribute - 0x3020] = value; };
  set(EGL_BUFFER_SIZE, c.buffer);
  set(EGL_ALPHA_SIZE, c.alpha);
  set(EGL_BLUE_SIZE, c.blue);
  set(EGL_GREEN_SIZE, c.green);
  set(EGL_RED_SIZE, c.red);
  set(EGL_DEPTH_SIZE, c.depth);
  set(EGL_STENCIL_SIZE, c.stencil);
  set(EGL_CONFIG_CAVEAT, EGL_NONE);
  set(EGL_CONFIG_ID, id);
  set(EGL_NATIVE_RENDERABLE, c.nativeRenderable);
  set(EGL_NATIVE_VISUAL_TYPE, EGL_NONE);
  set(EGL_SAMPLES, c.samples);
  set(EGL_SAMPLE_BUFFERS, c.sampleBuffers);
  set(EGL_SURFACE_TYPE, c.surfaceType);
  set(EGL_TRANSPARENT_TYPE, EGL_NONE);
  set(EGL_BIND_TO_TEXTURE_RGB, c.bindRgb);
  set(EGL_BIND_TO_TEXTURE_RGBA, c.bindRgba);
  set(EGL_LUMINANCE_SIZE, c.luminance);
  set(EGL_ALPHA_MASK_SIZE, c.alphaMask);
  set(EGL_COLOR_BUFFER_TYPE, c.colorBufferType);
  set(EGL_RENDERABLE_TYPE, c.renderableType);
  set(EGL_MATCH_NATIVE_PIXMAP, c.renderableType);
  return r;
}

constexpr int RGB = EGL_RGB_BUFFER;
constexpr int LUM = EGL_LUMINANCE_BUFFER;

// buffer, a, b, g, r, depth, stencil, native, samples, sample buffers, surface, tex RGB,
// tex RGBA, luminance, alpha mask, colour buffer, renderable, displays
constexpr ConfigColumn kColumns[kEglConfigCount] = {
    {16, 0, 5, 6, 5, 0, 0, 1, 0, 0, 0x487, 0, 0, 0, 0, RGB, 0, 0x3},
    {16, 0, 5, 6, 5, 0, 0, 1, 0, 0, 0x87, 0, 0, 0, 8, RGB, 2, 0x1},
    {32, 8, 8, 8, 8, 0, 0, 1, 0, 0, 0x485, 0, 0, 0, 0, RGB, 0, 0x1},
    {32, 8, 8, 8, 8, 0, 0, 1, 0, 0, 0x87, 0, 0, 0, 8, RGB, 2, 0x1},
    {16, 0, 5, 6, 5, 24, 8, 0, 0, 0, 0x5, 1, 0, 0, 0, RGB, 1, 0x1},
    {32, 8, 8, 8, 8, 16, 0, 0, 0, 0, 0x5, 0, 1, 0, 0, RGB, 1, 0x1},
    {16, 0, 5, 6, 5, 24, 8, 0, 0, 0, 0x5, 1, 0, 0, 0, RGB, 4, 0x1},
    {32, 8, 8, 8, 8, 16, 0, 0, 0, 0, 0x5, 0, 1, 0, 0, RGB, 4, 0x1},
    {16, 8, 0, 0, 0, 0, 0, 1, 4, 1, 0x85, 0, 0, 8, 8, LUM, 0, 0x1},
    {12, 4, 0, 0, 0, 0, 0, 1, 4, 1, 0x85, 0, 0, 8, 4, LUM, 0, 0x1},
    {32, 8, 8, 8, 8, 24, 8, 0, 0, 0, 0x5, 0, 1, 0, 0, RGB, 1, 0x1},
    {32, 8, 8, 8, 8, 24, 8, 0, 0, 0, 0x5, 0, 1, 0, 0, RGB, 4, 0x1},
};

bool traceOn() { return getLogLevel() >= 3; }

// Needs a bool named trace in the calling scope. The message arguments are not evaluated while it
// is false, and the do-while form lets the macro stand as a single statement in an unbraced if or
// for.
#define EGL_TRACE(...)                                \
  do {                                                \
    if (trace) logMessage(3, __VA_ARGS__);            \
  } while (0)

// How a requested value is compared: the row has at least that much, the attribute is ignored, the
// row contains all requested bits, or the values are equal.
enum class Rule { kAtLeast, kPass, kMask, kExact };

Rule ruleOf(EGLint attribute) {
  switch (attribute) {
    case EGL_BUFFER_SIZE: case EGL_ALPHA_SIZE: case EGL_BLUE_SIZE: case EGL_GREEN_SIZE:
    case EGL_RED_SIZE: case EGL_DEPTH_SIZE: case EGL_STENCIL_SIZE: case EGL_SAMPLES:
    case EGL_SAMPLE_BUFFERS: case EGL_LUMINANCE_SIZE: case EGL_ALPHA_MASK_SIZE:
      return Rule::kAtLeast;
    // These never reject a row. 0x3030 and 0x3038 are the two codes in the range that
    // eglGetConfigAttrib refuses, so their words hold nothing to compare.
    case EGL_MAX_PBUFFER_HEIGHT: case EGL_MAX_PBUFFER_PIXELS: case EGL_MAX_PBUFFER_WIDTH:
    case EGL_NATIVE_VISUAL_ID: case 0x3030: case 0x3038: case EGL_MATCH_NATIVE_PIXMAP:
    case EGL_CONFORMANT:
      return Rule::kPass;
    case EGL_SURFACE_TYPE: case EGL_RENDERABLE_TYPE:
      return Rule::kMask;
    // Attributes not listed above, such as EGL_CONFIG_ID and EGL_LEVEL, must match exactly unless
    // the request says EGL_DONT_CARE.
    default:
      return Rule::kExact;
  }
}

// True when `row` (35 attribute words) meets every requested value.
bool matches(const EGLint* requested, const EGLint* row, bool trace) {
  // The first failed attribute rejects the row. A request for 16 depth bits, for instance, accepts
  // a row with 24 and rejects one with 0.
  for (int w = 0; w < kEglAttributeWords; ++w) {
    EGLint attribute = kEglFirstAttribute + w;
    EGLint want = requested[w];
    if (want == EGL_DONT_CARE) {
      EGL_TRACE("Ignoring DONT_CARE attribute %d", attribute);
      continue;
    }
    EGLint have = row[w];
    switch (ruleOf(attribute)) {
      case Rule::kAtLeast:
        if (have < want) {
          EGL_TRACE("Failed AtLeast attribute %d 0x%x", attribute, attribute);
          return false;
        }
        break;
      case Rule::kPass:
        break;
      case Rule::kMask:
        EGL_TRACE("Attribute = 0x%x, value = %d", attribute, want);
        // Every requested bit must be present, while extra bits in the row do no harm: a surface
        // type of 0x5 satisfies a request for 0x4 but not one for 0x2. A request of 0 always
        // passes.
        if ((have & want) != want) {
          EGL_TRACE("Failed Mask attribute %d", attribute);
          return false;
        }
        break;
      case Rule::kExact:
        if (have != want) {
          EGL_TRACE("Failed Exact attribute %d 0x%x", attribute, attribute);
          return false;
        }
        break;
    }
  }
  return true;
}

// A sort key for the total number of colour bits, which no single attribute holds. The number is
// that of EGL_NONE, so it cannot clash with a real attribute.
constexpr EGLint kColourBits = 0x3038;

// Is row p1 greater than row p2 at this sort key?
bool greater(const EGLint* p1, const EGLint* p2, EGLint key) {
  if (key == kColourBits) {
    if (p1 == nullptr || p2 == nullptr) {
      logMessage(0, "colComp invalid ptrs: p1=0x%08x p2=0x%08x", eglLog32(p1), eglLog32(p2));
      return false;
    }
    // RGB rows count red, green and blue without alpha, so 5-6-5 gives 16 and 8-8-8-8 gives 24.
    // Luminance rows do count alpha: 8 + 8 gives 16.
    auto bits = [](const EGLint* r) {
      auto at = [r](EGLint a) { return static_cast<uint32_t>(r[a - kEglFirstAttribute]); };
      if (r[EGL_COLOR_BUFFER_TYPE - kEglFirstAttribute] == EGL_RGB_BUFFER)
        return at(EGL_RED_SIZE) + at(EGL_GREEN_SIZE) + at(EGL_BLUE_SIZE);
      return at(EGL_LUMINANCE_SIZE) + at(EGL_ALPHA_SIZE);
    };
    return bits(p1) > bits(p2);
  }
  if (p1 == nullptr || p2 == nullptr) {
    logMessage(0, "genComp invalid ptrs: p1=0x%08x p2=0x%08x", eglLog32(p1), eglLog32(p2));
    return false;
  }
  return p1[key - kEglFirstAttribute] > p2[key - kEglFirstAttribute];
}

// Equality is derived from the strict comparison, so it also holds for the computed colour-bits
// key.
bool sameKey(const EGLint* a, const EGLint* b, EGLint key) {
  return !greater(a, b, key) && !greater(b, a, key);
}

// Sorts list[low..high] (indexes into rows) by the key of this depth, then each run of equal
// keys by the next depth.
void sortConfigsByAttribute(const EGLint* const* rows, int* list, int low, int high, int depth,
                            bool trace) {
  // Keys 0 to 10 are used. The test comes before sortKeys is read, and rows still tied after the
  // last key keep the order they have.
  if (depth > 10) {
    EGL_TRACE("Configs cannot be sorted by this attribute");
    return;
  }
  EGLint key = gEglLayerState.sortKeys[depth];
  EGL_TRACE("Sorting by attribute 0x%04x", key);
  EGL_TRACE("Index %d to %d", low, high);
  if (low >= high) return;
  // Quicksort with the last element as pivot.
  struct Range {
    int low, high;
  };
  Range stack[kEglConfigCount * 2 + 2];
  int top = 0;
  stack[top++] = {low, high};
  while (top > 0) {
    Range r = stack[--top];
    if (r.low >= r.high) continue;
    // Only the indexes in list are swapped and the rows stay in place, so this pointer remains
    // valid during the partition.
    const EGLint* pivot = rows[list[r.high]];
    int store = r.low;
    // Moves rows not greater than the pivot to the front, which sorts in ascending order. Keys 24,
    // 16, 32, 16 become 16, 16, 32, 24 with the pivot at position 1, leaving positions 0 to 0 and
    // 2 to 3 to sort.
    for (int i = r.low; i < r.high; ++i) {
      if (!greater(rows[list[i]], pivot, key)) {
        int t = list[i];
        list[i] = list[store];
        list[store] = t;
        ++store;
      }
    }
    int t = list[r.high];
    list[r.high] = list[store];
    list[store] = t;
    stack[top++] = {r.low, store - 1};
    stack[top++] = {store + 1, r.high};
  }
  // Finds each run of equal keys and sorts only that run by the next key, so a later key never
  // disturbs the order set by an earlier one. A row without a tie needs no further key.
  for (int start = low; start <= high;) {
    int end = start;
    while (end + 1 <= high && sameKey(rows[list[start]], rows[list[end + 1]], key)) ++end;
    if (end > start) sortConfigsByAttribute(rows, list, start, end, depth + 1, trace);
    start = end + 1;
  }
}

bool onDisplay(const EglConfigRecord& r, const EglDisplayContext* d) {
  // The index test comes first because shifting a 32-bit value by 32 or more is undefined.
  return d->index < 32 && (r.displayMask & (1u << d->index)) != 0;
}

constexpr int kWorkRows = 18;

}  // namespace

// The record at index i has config id i + 1. The calls below use that id as the EGLConfig handle,
// so handles run from 1 to 12 and a null handle is never valid. Keep ids and positions in step
// when adding a row.
const EglConfigRecord gEglConfigRecords[kEglConfigCount] = {
    makeRecord(1, kColumns[0]),  makeRecord(2, kColumns[1]),   makeRecord(3, kColumns[2]),
    makeRecord(4, kColumns[3]),  makeRecord(5, kColumns[4]),   makeRecord(6, kColumns[5]),
    makeRecord(7, kColumns[6]),  makeRecord(8, kColumns[7]),   makeRecord(9, kColumns[8]),
    makeRecord(10, kColumns[9]), makeRecord(11, kColumns[10]), makeRecord(12, kColumns[11]),
};

namespace EglLayer {

EGLBoolean eglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint size, EGLint* num) {
  eglIntSetError(EGL_SUCCESS);
  if (num == nullptr) {
    logMessage(0, "eglGetConfigs : num_config is NULL");
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglGetConfigs");
  if (d == nullptr) return EGL_FALSE;
  const bool trace = traceOn();
  EGLint count = 0;
  for (int i = 0; i < kEglConfigCount; ++i) {
    if (!onDisplay(gEglConfigRecords[i], d)) continue;
    if (configs != nullptr) {
      // An array takes at most `size` handles (none for a size of 0 or less).
      if (count >= size) break;
      configs[count] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(i + 1));
    }
    EGL_TRACE("Selecting config %d for display %d", i + 1, d->index);
    ++count;
    if (count == size) break;
  }
  *num = count;
  return EGL_TRUE;
}

// Answers from the built-in record or, once a vendor configuration is mapped to this one, mostly
// from the vendor. Handle, attribute, pointer and display are checked in that order, and the first
// failure decides the EGL error.
EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute,
                              EGLint* value) {
  eglIntSetError(EGL_SUCCESS);
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglGetConfigAttrib");
  if (d == nullptr) return EGL_FALSE;
  uintptr_t id = reinterpret_cast<uintptr_t>(config);
  // The handle is compared as an unsigned number, so null is rejected as 0 and a stray pointer as
  // too large.
  if (id < 1 || id > kEglConfigCount) {
    logMessage(0, "eglGetConfigAttrib : invalid config");
    eglIntSetError(EGL_BAD_CONFIG);
    return EGL_FALSE;
  }
  if (attribute < kEglFirstAttribute || attribute > kEglLastAttribute || attribute == 0x3038 ||
      attribute == 0x3030) {
    logMessage(0, "eglGetConfigAttrib : egl bad attribute");
    eglIntSetError(EGL_BAD_ATTRIBUTE);
    return EGL_FALSE;
  }
  if (value == nullptr) {
    logMessage(0, "eglGetConfigAttrib : egl bad value (0x%x)", eglLog32(value));
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  const EglConfigRecord& rec = gEglConfigRecords[id - 1];
  if (!onDisplay(rec, d)) {
    logMessage(0, "eglGetConfigAttrib : egl bad display");
    eglIntSetError(EGL_BAD_DISPLAY);
    return EGL_FALSE;
  }
  logMessage(3, "Getting attribute 0x%04x for config %d", attribute, static_cast<int>(id));
  const EglConfigMapEntry& entry = d->vendorConfigMap[id - 1];
  bool fromRecord = true;
  // With a vendor configuration mapped, the listed attributes still come from the record, so
  // callers see this layer's own id, surface types and client APIs instead of the vendor's.
  if (entry.vendorConfigAvail) {
    switch (attribute) {
      case EGL_SURFACE_TYPE: case EGL_CONFIG_ID: case EGL_LEVEL: case EGL_NATIVE_RENDERABLE:
      case EGL_BIND_TO_TEXTURE_RGB: case EGL_BIND_TO_TEXTURE_RGBA: case EGL_RENDERABLE_TYPE:
        break;
      default:
        fromRecord = false;
    }
  }
  if (fromRecord) {
    *value = rec.attribute(attribute);
    return EGL_TRUE;
  }
  logMessage(3, "Vndr eglGetConfigAttrib");
  EGLBoolean r =
      gVendorEglTable.getConfigAttrib(d->vendorDisplay, entry.vendorConfig, attribute, value);
  eglIntCopyVendorError();
  return r;
}

// Starts from the default request, overlays the caller's list, filters the built-in records and
// sorts what remains. Finding no match is a success with *num at 0.
EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attribList, EGLConfig* configs,
                           EGLint size, EGLint* num) {
  eglIntSetError(EGL_SUCCESS);
  if (num == nullptr) {
    logMessage(0, "eglChooseConfig : num_config is NULL");
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  EglDisplayContext* d = eglIntCheckDisplay(dpy, "eglChooseConfig");
  if (d == nullptr) return EGL_FALSE;
  // 18 rows of 35 four-byte words make 2520 bytes. Returns after the allocation must free the
  // table, as the bad-attribute path does.
  const int bytes = kWorkRows * kEglAttributeWords * static_cast<int>(sizeof(EGLint));
  auto* table = static_cast<EGLint*>(kdMalloc(bytes));
  if (table == nullptr) {
    logMessage(0, "eglChooseConfig : unable to alloc %d bytes", bytes);
    eglIntSetError(EGL_BAD_ALLOC);
    return EGL_FALSE;
  }
  const bool trace = traceOn();
  EGL_TRACE("eglChooseConfig is trying to match attribute list to our own config");
  *num = 0;
  EGLint requested[kEglAttributeWords];
  std::memcpy(requested, gEglLayerState.chooseDefaults, sizeof requested);
  // A null list leaves the defaults in force, and an attribute given twice takes its last value.
  // The range check keeps the index inside requested.
  for (const EGLint* a = attribList; a != nullptr && a[0] != EGL_NONE; a += 2) {
    if (a[0] < kEglFirstAttribute || a[0] > EGL_MATCH_NATIVE_PIXMAP) {
      logMessage(0, "eglChooseConfig : bad attribute 0x%x", a[0]);
      eglIntSetError(EGL_BAD_ATTRIBUTE);
      kdFree(table);
      return EGL_FALSE;
    }
    requested[a[0] - kEglFirstAttribute] = a[1];
  }
  // Rows are indexed by config id, so rows[0] stays null. An entry in list thus serves both as a
  // row index for the sort and as the handle returned to the caller.
  const EGLint* rows[kWorkRows] = {};
  for (int i = 0; i < kEglConfigCount; ++i) {
    EGLint* row = table + (i + 1) * kEglAttributeWords;
    std::memcpy(row, gEglConfigRecords[i].words, sizeof gEglConfigRecords[i].words);
    rows[i + 1] = row;
  }
  int list[kEglConfigCount];
  int count = 0;
  for (int id = 1; id <= kEglConfigCount; ++id) {
    if (!onDisplay(gEglConfigRecords[id - 1], d)) continue;
    EGL_TRACE("Parsing config %d", id);
    if (!matches(requested, rows[id], trace)) continue;
    EGL_TRACE("Found matching EGL config %d", id);
    list[count++] = id;
  }
  if (count == 0) {
    EGL_TRACE("No matching configs found");
    *num = 0;
  } else {
    sortConfigsByAttribute(rows, list, 0, count - 1, 0, trace);
    EGL_TRACE("Configs sorted in the following order");
    for (int i = 0; i < count; ++i) EGL_TRACE("Config #%d", list[i]);
    *num = count;
    if (configs != nullptr) {
      // A zero or negative size writes nothing. With an array, *num becomes the number of handles
      // written; without one it stays at the number of matches.
      int n = count < size ? count : (size > 0 ? size : 0);
      for (int i = 0; i < n; ++i)
        configs[i] = reinterpret_cast<EGLConfig>(static_cast<uintptr_t>(list[i]));
      *num = n;
    }
  }
  kdFree(table);
  return EGL_TRUE;
}

}  // namespace EglLayer

// Maps built-in configurations to vendor ones and records the result in display->vendorConfigMap,
// where eglGetConfigAttrib finds it. It reads all vendor attributes into a table first, then
// searches that table for each built-in record sharing a client API with the request.
EGLBoolean eglGenericChooseConfigVendor(EglDisplayContext* display, const EGLint* attribList,
                                        EGLDisplay vendorDisplay,
                                        EglVendorGetConfigsFn getConfigs,
                                        EglVendorGetConfigAttribFn getConfigAttrib,
                                        EglVendorConvertFn convert, EglVendorReleaseFn release) {
  const bool trace = traceOn();
  EGL_TRACE("eglGenericChooseConfigVendor is trying to match attribute list to our own config");
  if (attribList == nullptr) {
    logMessage(0, "eglGenericChooseConfigVendor : no attrib list?");
    eglIntSetError(EGL_BAD_ATTRIBUTE);
    return EGL_FALSE;
  }
  // The whole list is checked before anything is allocated, so the later loops can index requested
  // without a further test.
  for (int i = 0; attribList[i] != EGL_NONE; i += 2) {
    if (attribList[i] < kEglFirstAttribute || attribList[i] > kEglLastAttribute) {
      logMessage(0, "eglGenericChooseConfigVendor : bad attribs, attrib_list[%d]=%d", i,
                 attribList[i]);
      eglIntSetError(EGL_BAD_ATTRIBUTE);
      return EGL_FALSE;
    }
  }
  if (getConfigs == nullptr || getConfigAttrib == nullptr) {
    logMessage(0, "eglGenericChooseConfigVendor : no config func pointers?!");
    eglIntSetError(EGL_BAD_PARAMETER);
    return EGL_FALSE;
  }
  EGLint total = 0;
  // The first call passes no array and only learns how many configurations exist; the second fills
  // an array of that size.
  if (!getConfigs(vendorDisplay, nullptr, 0, &total) || total < 0) {
    logMessage(0, "eglGenericChooseConfigVendor : failed (1st) vendor get configs");
    return EGL_FALSE;
  }
  EGLConfig* handles = nullptr;
  EGLint* vrows = nullptr;
  const EGLint** rowOf = nullptr;
  int* list = nullptr;
  if (total > 0) {
    handles = static_cast<EGLConfig*>(kdMalloc(total * sizeof(EGLConfig)));
    vrows = static_cast<EGLint*>(kdMalloc(total * kEglAttributeWords * sizeof(EGLint)));
    rowOf = static_cast<const EGLint**>(kdMalloc(total * sizeof(EGLint*)));
    list = static_cast<int*>(kdMalloc(total * sizeof(int)));
  }
  EGLBoolean result = EGL_TRUE;
  EGLint got = 0;
  if (total > 0 && (handles == nullptr || vrows == nullptr || rowOf == nullptr || list == nullptr)) {
    logMessage(0, "eglGenericChooseConfigVendor : failed dynamic allocs");
    eglIntSetError(EGL_BAD_ALLOC);
  } else if (total > 0 && (!getConfigs(vendorDisplay, handles, total, &got) || got < 0)) {
    logMessage(0, "eglGenericChooseConfigVendor : failed (2nd) vendor get configs");
    result = EGL_FALSE;
  } else {
    // The vendor may report more the second time, but the arrays hold only total entries.
    if (got > total) got = total;
    for (EGLint k = 0; k < got; ++k) {
      EGLint* row = vrows + k * kEglAttributeWords;
      // Starts each row at 0, so an attribute that the vendor function leaves unwritten has a
      // defined value.
      std::memset(row, 0, kEglAttributeWords * sizeof(EGLint));
      for (EGLint a = kEglFirstAttribute; a <= kEglLastAttribute; ++a) {
        if (a == 0x3030 || a == 0x3038 || a == EGL_MATCH_NATIVE_PIXMAP) continue;
        getConfigAttrib(vendorDisplay, handles[k], a, &row[a - kEglFirstAttribute]);
      }
      rowOf[k] = row;
    }
    // If the list does not name EGL_RENDERABLE_TYPE this stays 0, and then no built-in record
    // passes the bit test below.
    EGLint listRenderable = 0;
    for (int i = 0; attribList[i] != EGL_NONE; i += 2)
      if (attribList[i] == EGL_RENDERABLE_TYPE) listRenderable = attribList[i + 1];
    for (int c = 0; c < kEglConfigCount; ++c) {
      const EglConfigRecord& rec = gEglConfigRecords[c];
      if (!onDisplay(rec, display)) continue;
      EGLint recRenderable = rec.attribute(EGL_RENDERABLE_TYPE);
      // One shared bit is enough. A request for bit 4, OpenGL ES 2, considers configurations 7, 8
      // and 12; records with a renderable type of 0 are never mapped.
      if ((listRenderable & recRenderable) == 0) continue;
      EGLint requested[kEglAttributeWords];
      std::memcpy(requested, gEglLayerState.chooseDefaults, sizeof requested);
      // The caller's list selects which attributes count, but their values come from the built-in
      // record. Naming EGL_DEPTH_SIZE asks for 24 bits when matching configuration 7 and 16 for
      // configuration 8, whatever number was passed. Only EGL_CONFORMANT keeps the caller's value.
      for (int i = 0; attribList[i] != EGL_NONE; i += 2) {
        EGLint a = attribList[i];
        requested[a - kEglFirstAttribute] =
            a == EGL_CONFORMANT ? attribList[i + 1] : rec.attribute(a);
      }
      int count = 0;
      for (EGLint k = 0; k < got; ++k)
        if (matches(requested, rowOf[k], trace)) list[count++] = k;
      if (count == 0) {
        EGL_TRACE("No vendor config to match our %d (conf. bits = 0x%0x)", c + 1, recRenderable);
        continue;
      }
      // Sorting puts the preferred match first, so list[0] is the one taken. The same array is
      // refilled for the next built-in record.
      sortConfigsByAttribute(rowOf, list, 0, count - 1, 0, trace);
      EglConfigMapEntry& entry = display->vendorConfigMap[c];
      // An earlier mapping stays in place, so its vendor configuration is not replaced without
      // being released.
      if (entry.vendorConfigAvail) {
        EGL_TRACE("Already have a vendor config for %d - choosing twice for same client API?",
                  c + 1);
        continue;
      }
      const EGLint* best = rowOf[list[0]];
      EGL_TRACE("Found vendor config %d (0x%x) to match our %d", list[0],
                eglLog32(handles[list[0]]), c + 1);
      // The entry holds the converted handle when a convert function is given, and that handle is
      // what release later receives.
      entry.vendorConfigAvail = 1;
      entry.vendorConfig =
          convert != nullptr ? convert(handles[list[0]], recRenderable) : handles[list[0]];
      EGL_TRACE("RGBA = %d%d%d%d", best[EGL_RED_SIZE - kEglFirstAttribute],
                best[EGL_GREEN_SIZE - kEglFirstAttribute],
                best[EGL_BLUE_SIZE - kEglFirstAttribute],
                best[EGL_ALPHA_SIZE - kEglFirstAttribute]);
    }
  }
  // Tests the pending EGL error instead of result, so an EGL_BAD_ALLOC set during a callback
  // counts like a failed allocation above. The whole map is then undone, including entries from
  // earlier calls, and the caller sees EGL_NOT_INITIALIZED.
  if (eglIntPeekError() == EGL_BAD_ALLOC) {
    eglIntSetError(EGL_NOT_INITIALIZED);
    for (int c = 0; c < kEglConfigCount; ++c) {
      EglConfigMapEntry& entry = display->vendorConfigMap[c];
      if (entry.vendorConfigAvail && release != nullptr) release(entry.vendorConfig);
      entry.vendorConfigAvail = 0;
      entry.vendorConfig = nullptr;
    }
    result = EGL_FALSE;
  }
  kdFree(handles);
  kdFree(vrows);
  kdFree(rowOf);
  kdFree(list);
  return result;
}
