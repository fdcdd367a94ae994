// The public OpenVG and VGU entry points whose tracing goes beyond arguments and result: the
// error query, the array arguments (checked, and dumped only at full tracing), the path-data
// dump by the path's datatype, the string query, and the vendor's error hook vg_misc_seterror.
// No state of its own: the switches and the path datatypes live in egl/ApiTrace.
#include <VG/openvg.h>
#include <VG/vgu.h>

#include <cstdint>

#include "egl/ApiTrace.h"
#include "egl/EglLayer.h"
#include "egl/VgVendor.h"
#include "kd/kd.h"
#include "util/Log.h"

namespace {

// Levels 3 and above count as full tracing; level 2 does not. A relaxed load is enough because the
// value only decides how much gets logged, and nothing here depends on other memory being ordered
// with it.
bool fullTrace() { return _kdLogLevel.load(std::memory_order_relaxed) > 2; }

// The mask tests 4-byte alignment, the size of both element types used here, VGint and VGfloat: an
// address ending in 0x4 passes, one ending in 0x6 leaves 2 and is bad. A zero or negative count is
// bad too, so a caller that goes on to read has at least one element.
bool badArray(const void* p, VGint count) {
  return p == nullptr || (reinterpret_cast<uintptr_t>(p) & 3) != 0 || count <= 0;
}

// Logs at level 0 rather than at the group's level. The text covers all the causes badArray tests
// for, since its plain bool does not say which one applied, and it says "values" even when
// vguPolygon passes its points.
void complain(const char* function) {
  logMessage(0, "%s: (*values is NULL or unaligned) or (count <= 0)", function);
}

// Logs the arguments and checks and dumps an input array; the level of the dump lines is the
// group's (0 while tracing is on).
template <typename T>
void traceInput(const char* function, const T* values, VGint count) {
  // The check comes before the verbosity test, so a bad array is reported at any log level once
  // the caller has found tracing on. Returning here keeps the dump loop from reading through the
  // pointer; the caller still forwards the array to the vendor.
  if (badArray(values, count)) {
    complain(function);
    return;
  }
  // Below full tracing the contents are left out, and just the caller's argument line and any
  // complaint are logged.
  if (!fullTrace()) return;
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  for (VGint i = 0; i < count; ++i) {
    // Tells floating-point from integer element types at compile time: 0.5 stays 0.5 as a VGfloat
    // but truncates to 0 as a VGint. The branch not taken is discarded, so %f is paired with a
    // double and %d with an int.
    if constexpr (static_cast<T>(0.5) != 0)
      logMessage(level, "%s: values[%d] = %f", function, i, static_cast<double>(values[i]));
    else
      logMessage(level, "%s: values[%d] = %d", function, i, static_cast<int>(values[i]));
  }
}

// Counterpart of traceInput for the getters, called after the vendor has had its chance to fill
// the array. It stays silent on a bad array because the getter macros have already complained
// before the vendor call; a message here would report the same problem twice.
template <typename T>
void traceOutput(const char* function, const T* values, VGint count) {
  if (badArray(values, count) || !fullTrace()) return;
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  for (VGint i = 0; i < count; ++i) {
    if constexpr (static_cast<T>(0.5) != 0)
      logMessage(level, "%s returned: values[%d] = %f", function, i,
                 static_cast<double>(values[i]));
    else
      logMessage(level, "%s returned: values[%d] = %d", function, i, static_cast<int>(values[i]));
  }
}

// Indexed by command minus one, except that commands 0 and 1 both map to entry 0, since closing a
// path has no separate absolute and relative forms. Command 2 gives entry 1, VG_MOVE_TO_ABS, and
// the highest, 25, gives entry 24, the last. The trailing commas are part of the logged text.
const char* const kSegmentNames[] = {
    "VG_CLOSE_PATH,",     "VG_MOVE_TO_ABS,",    "VG_MOVE_TO_REL,",    "VG_LINE_TO_ABS,",
    "VG_LINE_TO_REL,",    "VG_HLINE_TO_ABS,",   "VG_HLINE_TO_REL,",   "VG_VLINE_TO_ABS,",
    "VG_VLINE_TO_REL,",   "VG_QUAD_TO_ABS,",    "VG_QUAD_TO_REL,",    "VG_CUBIC_TO_ABS,",
    "VG_CUBIC_TO_REL,",   "VG_SQUAD_TO_ABS,",   "VG_SQUAD_TO_REL,",   "VG_SCUBIC_TO_ABS,",
    "VG_SCUBIC_TO_REL,",  "VG_SCCWARC_TO_ABS,", "VG_SCCWARC_TO_REL,", "VG_SCWARC_TO_ABS,",
    "VG_SCWARC_TO_REL,",  "VG_LCCWARC_TO_ABS,", "VG_LCCWARC_TO_REL,", "VG_LCWARC_TO_ABS,",
    "VG_LCWARC_TO_REL,",
};
// Coordinates per segment type (command >> 1), by the OpenVG 1.1 rules.
const int kSegmentCoords[] = {0, 2, 2, 1, 1, 4, 6, 2, 4, 5, 5, 5, 5};

// Checks and dumps one of the two-element glyph vectors. The length is fixed at an x and a y, so
// there is no count to validate, and `what` puts the argument's name in the log. As in traceInput,
// a bad pointer is reported before the verbosity test and is never read.
void traceGlyphVector(const char* function, const char* what, const VGfloat* v) {
  if (v == nullptr || (reinterpret_cast<uintptr_t>(v) & 3) != 0) {
    logMessage(0, "%s: *%s is NULL or unaligned", function, what);
    return;
  }
  if (!fullTrace()) return;
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  for (int i = 0; i < 2; ++i)
    logMessage(level, "%s: %s[%d] = %f", function, what, i, static_cast<double>(v[i]));
}

}  // namespace

extern "C" {

// Has no early exit on the tracing switch; both lines are simply logged at the group's level. The
// vendor is asked exactly once and the result kept, because in OpenVG reading the error also
// resets it: a second query for the log would take the value away from the application.
VG_API_CALL VGErrorCode VG_API_ENTRY vgGetError(void) {
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgGetError");
  VGErrorCode r = gVendorVg.vgGetError();
  logMessage(level, "vgGetError returned: %s (0x%04x)", vgErrorName(r), static_cast<unsigned>(r));
  return r;
}

// Not gated by the tracing switch: an actual error is logged at level 0, while VG_NO_ERROR passes
// without a line. When no vendor store function is set, the code itself is returned, so the caller
// still gets a meaningful value.
VGErrorCode vg_misc_seterror(void* context, VGErrorCode code) {
  if (code != VG_NO_ERROR)
    logMessage(0, "vg_misc_seterror set to : %s (0x%04x) from context: 0x%p", vgErrorName(code),
               static_cast<unsigned>(code), context);
  return gVendorVgErrorStore != nullptr ? gVendorVgErrorStore(context, code) : code;
}

// Generates a traced array setter. With tracing off it forwards straight away. With tracing on it
// logs the arguments, then checks and dumps the input, and only then calls the vendor, so the log
// already holds the values if the driver does not come back. The stringized name keeps the log
// text equal to the entry point, and the same name selects the vendor table member.
#define QJ_VG_SET_ARRAY(name, T)                                                             \
  VG_API_CALL void VG_API_ENTRY name(VGParamType type, VGint count, const T* values) {      \
    if (!apiTraceOn(gApiTraceSwitches.vg)) return gVendorVg.name(type, count, values);       \
    uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);                                    \
    logMessage(level, #name ": type: 0x%04x, count: %d, values: 0x%08x",                     \
               static_cast<unsigned>(type), count, eglLog32(values));                        \
    traceInput(#name, values, count);                                                        \
    gVendorVg.name(type, count, values);                                                     \
    logMessage(level, #name " returned");                                                    \
  }
// The element type must match the prototype in VG/openvg.h. These functions have C linkage and
// cannot be overloaded, so a different type would clash with that declaration instead of making a
// second function.
QJ_VG_SET_ARRAY(vgSetiv, VGint)
QJ_VG_SET_ARRAY(vgSetfv, VGfloat)

#define QJ_VG_GET_ARRAY(name, T)                                                             \
  VG_API_CALL void VG_API_ENTRY name(VGParamType type, VGint count, T* values) {            \
    if (!apiTraceOn(gApiTraceSwitches.vg)) return gVendorVg.name(type, count, values);       \
    uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);                                    \
    logMessage(level, #name ": type: 0x%04x, count: %d, values: 0x%08x",                     \
               static_cast<unsigned>(type), count, eglLog32(values));                        \
    if (badArray(values, count)) complain(#name);                                            \
    gVendorVg.name(type, count, values);                                                     \
    traceOutput(#name, values, count);                                                       \
    logMessage(level, #name " returned");                                                    \
  }
QJ_VG_GET_ARRAY(vgGetiv, VGint)
QJ_VG_GET_ARRAY(vgGetfv, VGfloat)

#define QJ_VG_SET_PARAM_ARRAY(name, T)                                                         \
  VG_API_CALL void VG_API_ENTRY name(VGHandle object, VGint paramType, VGint count,            \
                                     const T* values) {                                        \
    if (!apiTraceOn(gApiTraceSwitches.vg))                                                     \
      return gVendorVg.name(object, paramType, count, values);                                 \
    uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);                                      \
    logMessage(level, #name ": object: 0x%x, paramType: 0x%04x, count: %d, values: 0x%08x",    \
               static_cast<unsigned>(object), static_cast<unsigned>(paramType), count,         \
               eglLog32(values));                                                              \
    traceInput(#name, values, count);                                                          \
    gVendorVg.name(object, paramType, count, values);                                          \
    logMessage(level, #name " returned");                                                      \
  }
QJ_VG_SET_PARAM_ARRAY(vgSetParameteriv, VGint)
QJ_VG_SET_PARAM_ARRAY(vgSetParameterfv, VGfloat)

#define QJ_VG_GET_PARAM_ARRAY(name, T)                                                         \
  VG_API_CALL void VG_API_ENTRY name(VGHandle object, VGint paramType, VGint count, T* values) { \
    if (!apiTraceOn(gApiTraceSwitches.vg))                                                     \
      return gVendorVg.name(object, paramType, count, values);                                 \
    uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);                                      \
    logMessage(level, #name ": object: 0x%x, paramType: 0x%04x, count: %d, values: 0x%08x",    \
               static_cast<unsigned>(object), static_cast<unsigned>(paramType), count,         \
               eglLog32(values));                                                              \
    if (badArray(values, count)) complain(#name);                                              \
    gVendorVg.name(object, paramType, count, values);                                          \
    traceOutput(#name, values, count);                                                         \
    logMessage(level, #name " returned");                                                      \
  }
QJ_VG_GET_PARAM_ARRAY(vgGetParameteriv, VGint)
QJ_VG_GET_PARAM_ARRAY(vgGetParameterfv, VGfloat)

VGU_API_CALL VGUErrorCode VGU_API_ENTRY vguPolygon(VGPath path, const VGfloat* points, VGint count,
                                                   VGboolean closed) {
  // The untraced path hands over the arguments as received and does no checking of its own.
  if (!apiTraceOn(gApiTraceSwitches.vg)) return gVendorVg.vguPolygon(path, points, count, closed);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vguPolygon: path: 0x%x, points: 0x%08x, count: %d, closed: %d",
             static_cast<unsigned>(path), eglLog32(points), count, static_cast<int>(closed));
  // `count` points of two coordinates each.
  if (badArray(points, count))
    complain("vguPolygon");
  else if (fullTrace())
    for (VGint i = 0; i < 2 * count; ++i)
      logMessage(level, "vguPolygon: points[%d] = %f", i, static_cast<double>(points[i]));
  // Reached even after a complaint: the checks above only inform the log. The vendor judges the
  // arguments, and its status goes back to the caller unchanged.
  VGUErrorCode r = gVendorVg.vguPolygon(path, points, count, closed);
  // Success is logged at the group's level, a failure at level 0 with its name and number.
  if (r == VGU_NO_ERROR)
    logMessage(level, "vguPolygon returned:  VGU_NO_ERROR");
  else
    logMessage(0, "vguPolygon failed: %s (0x%04x)", vguErrorName(r), static_cast<unsigned>(r));
  return r;
}

VG_API_CALL void VG_API_ENTRY vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path,
                                               VGboolean isHinted, const VGfloat* glyphOrigin,
                                               const VGfloat* escapement) {
  // Returning a void call from a void function is valid C++; it forwards the call and leaves in
  // one statement.
  if (!apiTraceOn(gApiTraceSwitches.vg))
    return gVendorVg.vgSetGlyphToPath(font, glyphIndex, path, isHinted, glyphOrigin, escapement);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgSetGlyphToPath: font: 0x%x, glyphIndex: %u, path: 0x%x, isHinted: %d",
             static_cast<unsigned>(font), glyphIndex, static_cast<unsigned>(path),
             static_cast<int>(isHinted));
  logMessage(level, "vgSetGlyphToPath: glyphOrigin: 0x%08x, escapement: 0x%08x",
             eglLog32(glyphOrigin), eglLog32(escapement));
  // Both vectors are examined before the vendor call and independently of each other, so a bad
  // origin does not hide a bad escapement.
  traceGlyphVector("vgSetGlyphToPath", "glyphOrigin", glyphOrigin);
  traceGlyphVector("vgSetGlyphToPath", "escapement", escapement);
  gVendorVg.vgSetGlyphToPath(font, glyphIndex, path, isHinted, glyphOrigin, escapement);
  logMessage(level, "vgSetGlyphToPath returned");
}

VG_API_CALL void VG_API_ENTRY vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image,
                                                const VGfloat* glyphOrigin,
                                                const VGfloat* escapement) {
  if (!apiTraceOn(gApiTraceSwitches.vg))
    return gVendorVg.vgSetGlyphToImage(font, glyphIndex, image, glyphOrigin, escapement);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgSetGlyphToImage: font: 0x%x, glyphIndex: %u, image: 0x%x",
             static_cast<unsigned>(font), glyphIndex, static_cast<unsigned>(image));
  logMessage(level, "vgSetGlyphToImage: glyphOrigin: 0x%08x, escapement: 0x%08x",
             eglLog32(glyphOrigin), eglLog32(escapement));
  // Same order as in vgSetGlyphToPath: origin, then escapement, then the vendor call, whatever the
  // checks found.
  traceGlyphVector("vgSetGlyphToImage", "glyphOrigin", glyphOrigin);
  traceGlyphVector("vgSetGlyphToImage", "escapement", escapement);
  gVendorVg.vgSetGlyphToImage(font, glyphIndex, image, glyphOrigin, escapement);
  logMessage(level, "vgSetGlyphToImage returned");
}

VG_API_CALL VGPath VG_API_ENTRY vgCreatePath(VGint pathFormat, VGPathDatatype datatype,
                                             VGfloat scale, VGfloat bias,
                                             VGint segmentCapacityHint, VGint coordCapacityHint,
                                             VGbitfield capabilities) {
  if (!apiTraceOn(gApiTraceSwitches.vg))
    return gVendorVg.vgCreatePath(pathFormat, datatype, scale, bias, segmentCapacityHint,
                                  coordCapacityHint, capabilities);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgCreatePath: pathFormat: %d, datatype: %d, scale: %f", pathFormat,
             static_cast<int>(datatype), static_cast<double>(scale));
  logMessage(level,
             "vgCreatePath: segmentCapacityHint: %d, cordCapacityHint: %d, capabilities: 0x%x, "
             "bias: %f",
             segmentCapacityHint, coordCapacityHint, capabilities, static_cast<double>(bias));
  VGPath r = gVendorVg.vgCreatePath(pathFormat, datatype, scale, bias, segmentCapacityHint,
                                    coordCapacityHint, capabilities);
  // Keyed by the new handle, so this has to follow the vendor call; a failed creation has no
  // handle to remember. vgAppendPathData gets the untyped coordinate data without a datatype and
  // relies on this entry. A path created while tracing is off gets none, and its coordinates are
  // not dumped.
  if (r != VG_INVALID_HANDLE) apiTraceRememberPath(r, datatype);
  logMessage(level, "vgCreatePath returned: 0x%X", static_cast<unsigned>(r));
  return r;
}

VG_API_CALL void VG_API_ENTRY vgDestroyPath(VGPath path) {
  if (!apiTraceOn(gApiTraceSwitches.vg)) return gVendorVg.vgDestroyPath(path);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgDestroyPath: path: 0x%x", static_cast<unsigned>(path));
  // Forgotten before the vendor destroys it: from then on the handle number may be given to a new
  // path, and a later removal could drop the entry just recorded for that one.
  apiTraceForgetPath(path);
  gVendorVg.vgDestroyPath(path);
  logMessage(level, "vgDestroyPath returned");
}

VG_API_CALL void VG_API_ENTRY vgAppendPathData(VGPath dstPath, VGint numSegments,
                                               const VGubyte* pathSegments,
                                               const void* pathData) {
  if (!apiTraceOn(gApiTraceSwitches.vg))
    return gVendorVg.vgAppendPathData(dstPath, numSegments, pathSegments, pathData);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgAppendPathData: dstPath: 0x%x, numSegments: %d, pathSegments: 0x%08x, "
             "pathData: 0x%08x",
             static_cast<unsigned>(dstPath), numSegments, eglLog32(pathSegments),
             eglLog32(pathData));
  // Without the segment list the number of coordinates cannot be worked out, so the pathData
  // checks are skipped as well. The call is still forwarded below.
  if (pathSegments == nullptr) {
    logMessage(0, "vgAppendPathData: pathSegments is NULL ");
  } else if (_kdLogLevel.load(std::memory_order_relaxed) != 0) {
    // Sums the coordinates that the segments call for, as pathData comes without a length. For the
    // commands 2, 5 and 0 (move absolute, line relative, close) the types are 1, 2 and 0, the
    // names come from entries 1, 4 and 0, and the total is 2 + 2 + 0 = 4.
    int coords = 0;
    for (VGint i = 0; i < numSegments; ++i) {
      unsigned command = pathSegments[i];
      unsigned type = command >> 1;
      // VG_LCWARC_TO_REL is the highest defined command, 25, so this bound keeps the index within
      // both tables: at most 24 for the names and 12 for the coordinate counts.
      if (command <= VG_LCWARC_TO_REL) {
        logMessage(level, "vgAppendPathData: %s", kSegmentNames[command < 2 ? 0 : command - 1]);
        coords += kSegmentCoords[type];
      } else {
        // An undefined command is shown as a number and adds nothing to the total, which therefore
        // covers the recognized segments only.
        logMessage(level, "vgAppendPathData: 0x%x", command);
      }
    }
    // Coordinates are dumped only for a path whose datatype is known (made while tracing),
    // by that datatype's size: an 8- or 16-bit path is never read as 32-bit values.
    int32_t datatype = -1;
    // The initial -1 lies outside the range 0 to 3 tested below, so it can never select an element
    // size.
    bool known = apiTracePathDatatype(dstPath, &datatype);
    static const int kSize[] = {1, 2, 4, 4};
    // Required alignment equals the element size, a power of two, so align - 1 works as a mask.
    // With 8-bit data the mask is 0 and only NULL fails; an address ending in 0x2 passes for
    // 16-bit data (mask 1) but not for 32-bit data (mask 3). An unknown datatype is held to 4
    // bytes.
    uintptr_t align = known && datatype >= 0 && datatype <= 3 ? kSize[datatype] : 4;
    if (pathData == nullptr || (reinterpret_cast<uintptr_t>(pathData) & (align - 1)) != 0) {
      logMessage(0, "vgAppendPathData: pathData is NULL or unaligned, expected %d entries",
                 coords);
    } else if (fullTrace() && known && datatype >= 0 && datatype <= 3) {
      for (int i = 0; i < coords; ++i) {
        switch (datatype) {
          case VG_PATH_DATATYPE_S_8:
            logMessage(level, "vgAppendPathData: pathData[%d] = %d", i,
                       static_cast<const int8_t*>(pathData)[i]);
            break;
          case VG_PATH_DATATYPE_S_16:
            logMessage(level, "vgAppendPathData: pathData[%d] = %d", i,
                       static_cast<const int16_t*>(pathData)[i]);
            break;
          case VG_PATH_DATATYPE_S_32:
            logMessage(level, "vgAppendPathData: pathData[%d] = %d", i,
                       static_cast<const int32_t*>(pathData)[i]);
            break;
          // Only VG_PATH_DATATYPE_F gets here, because the enclosing condition admits just the
          // values 0 to 3 and the other three have their own cases.
          default:
            logMessage(level, "vgAppendPathData: pathData[%d] = %f", i,
                       static_cast<double>(static_cast<const VGfloat*>(pathData)[i]));
        }
      }
    }
  }
  gVendorVg.vgAppendPathData(dstPath, numSegments, pathSegments, pathData);
  logMessage(level, "vgAppendPathData returned");
}

VG_API_CALL const VGubyte* VG_API_ENTRY vgGetString(VGStringID name) {
  if (!apiTraceOn(gApiTraceSwitches.vg)) return gVendorVg.vgGetString(name);
  uint32_t level = apiTraceLevel(gApiTraceSwitches.vg);
  logMessage(level, "vgGetString: name: 0x%04x", static_cast<unsigned>(name));
  const VGubyte* r = gVendorVg.vgGetString(name);
  // NULL is handled apart so that it never reaches the %s conversion. The precision limits the log
  // line to 40 characters; the caller still receives the vendor's full string.
  if (r == nullptr)
    logMessage(0, "vgGetString failed:  NULL returned");
  else
    logMessage(level, "vgGetString returned: (string) %.40s", reinterpret_cast<const char*>(r));
  return r;
}

}  // extern "C"
