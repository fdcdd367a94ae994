// The fake vendor OpenVG driver's entries that keep state or paint (FakeVgState.h): each records
// its call like the generated ones, then, unless a scripted failure is due (which reports its
// error and leaves the state alone), acts on the shared state and reports what OpenVG would.
#include <VG/openvg.h>

#include <vector>

#include "platform/vendor/FakeVg.h"
#include "platform/vendor/FakeVgState.h"
#include "platform/vendor/VendorRecorder.h"

namespace {

// Records the call; true when it goes ahead (the state is live, no scripted failure).
template <typename... T>
bool enter(const char* entry, T... args) {
  // The arguments are added from left to right, so the record shows them in the order of the
  // OpenVG signature. Recording comes before both tests, so calls that are refused still appear.
  vendorfake::Args a;
  (a.add(args), ...);
  vendorfake::record("vg", entry, a.text());
  // The scripted error has already been reported when this answers true, so the entry must return
  // without reporting another. Entries with a result then answer 0 or VG_INVALID_HANDLE.
  if (fakeVgScriptedFailure(entry)) return false;
  return vgfake::live();
}

// Bad arrays are ignored without an error of the fake's own (the stack's tracing checks them).
void setParam(VGParamType type, VGint count, const float* values) {
  // A count of 0 is let through even with a null array, since nothing would be read from it. A
  // negative count, or a null array with a count above 0, leaves the state alone.
  if (count < 0 || (count > 0 && values == nullptr)) return;
  vgfake::setParam(type, count, values);
}

}  // namespace

extern "C" {

// The scalar setters pass their value as an array of one, so all four setters share the checks in
// setParam.
VG_API_CALL void VG_API_ENTRY vgSetf(VGParamType type, VGfloat value) {
  if (enter("vgSetf", type, value)) setParam(type, 1, &value);
}

VG_API_CALL void VG_API_ENTRY vgSeti(VGParamType type, VGint value) {
  if (!enter("vgSeti", type, value)) return;
  // The state takes parameters as floats, so integers are converted before they are stored.
  const float f = static_cast<float>(value);
  setParam(type, 1, &f);
}

VG_API_CALL void VG_API_ENTRY vgSetfv(VGParamType type, VGint count, const VGfloat* values) {
  if (enter("vgSetfv", type, count, values)) setParam(type, count, values);
}

VG_API_CALL void VG_API_ENTRY vgSetiv(VGParamType type, VGint count, const VGint* values) {
  if (!enter("vgSetiv", type, count, values)) return;
  std::vector<float> f;
  // The guard keeps a negative count from forming a reversed range. The integers 1, 2 become 1.0,
  // 2.0.
  if (values != nullptr && count > 0) f.assign(values, values + count);
  // A null array is passed on as null and the count unchanged, so setParam judges the caller's
  // arguments and not the temporary copy.
  setParam(type, count, values == nullptr ? nullptr : f.data());
}

VG_API_CALL VGfloat VG_API_ENTRY vgGetf(VGParamType type) {
  if (!enter("vgGetf", type)) return 0;
  // Starts at 0, so the answer is defined even if the state writes nothing for this parameter.
  float v = 0;
  vgfake::getParam(type, 1, &v);
  return v;
}

VG_API_CALL VGint VG_API_ENTRY vgGeti(VGParamType type) {
  if (!enter("vgGeti", type)) return 0;
  // Read as a float, the form in which the state gives parameters, and converted only for the
  // answer.
  float v = 0;
  vgfake::getParam(type, 1, &v);
  return static_cast<VGint>(v);
}

VG_API_CALL void VG_API_ENTRY vgGetfv(VGParamType type, VGint count, VGfloat* values) {
  if (!enter("vgGetfv", type, count, values)) return;
  // Unlike the setters, the array getters report bad arguments. The test follows enter, so a
  // scripted failure takes precedence over it, and the caller's array is not written.
  if (count <= 0 || values == nullptr) {
    fakeVgReport(VG_ILLEGAL_ARGUMENT_ERROR);
    return;
  }
  vgfake::getParam(type, count, values);
}

VG_API_CALL void VG_API_ENTRY vgGetiv(VGParamType type, VGint count, VGint* values) {
  if (!enter("vgGetiv", type, count, values)) return;
  if (count <= 0 || values == nullptr) {
    fakeVgReport(VG_ILLEGAL_ARGUMENT_ERROR);
    return;
  }
  // The count is known to be positive here; a negative one would turn into a huge vector size.
  // Values the state does not write come out as 0.
  std::vector<float> f(count, 0.0f);
  vgfake::getParam(type, count, f.data());
  for (VGint i = 0; i < count; ++i) values[i] = static_cast<VGint>(f[i]);
}

VG_API_CALL VGint VG_API_ENTRY vgGetParameteri(VGHandle object, VGint paramType) {
  if (!enter("vgGetParameteri", object, paramType)) return 0;
  int32_t error;
  // error has no initial value and is reported without a condition, so objectParam has to set it
  // on success as well, to VG_NO_ERROR, for which fakeVgReport does nothing.
  const int32_t v = vgfake::objectParam(object, paramType, &error);
  fakeVgReport(error);
  return v;
}

VG_API_CALL void VG_API_ENTRY vgSetParameterfv(VGHandle object, VGint paramType, VGint count,
                                               const VGfloat* values) {
  if (!enter("vgSetParameterfv", object, paramType, count, values)) return;
  // Only the paint colour reaches the state; other parameters are recorded and have no further
  // effect or error.
  if (paramType == VG_PAINT_COLOR) {
    fakeVgReport(vgfake::setPaintColor(object, count, values));
  }
}

VG_API_CALL void VG_API_ENTRY vgLoadIdentity(void) {
  if (!enter("vgLoadIdentity")) return;
  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Replaces the current matrix, whereas vgTranslate and vgScale multiply onto it.
  vgfake::loadMatrix(id);
}

VG_API_CALL void VG_API_ENTRY vgLoadMatrix(const VGfloat* m) {
  if (!enter("vgLoadMatrix", m)) return;
  // The matrix has nine floats and no count, so null is the only bad argument that can be detected
  // here.
  if (m == nullptr) {
    fakeVgReport(VG_ILLEGAL_ARGUMENT_ERROR);
    return;
  }
  vgfake::loadMatrix(m);
}

VG_API_CALL void VG_API_ENTRY vgGetMatrix(VGfloat* m) {
  if (!enter("vgGetMatrix", m)) return;
  // On this or any earlier return the caller's nine floats are left as they were.
  if (m == nullptr) {
    fakeVgReport(VG_ILLEGAL_ARGUMENT_ERROR);
    return;
  }
  vgfake::getMatrix(m);
}

VG_API_CALL void VG_API_ENTRY vgMultMatrix(const VGfloat* m) {
  if (!enter("vgMultMatrix", m)) return;
  if (m == nullptr) {
    fakeVgReport(VG_ILLEGAL_ARGUMENT_ERROR);
    return;
  }
  vgfake::multMatrix(m);
}

VG_API_CALL void VG_API_ENTRY vgTranslate(VGfloat tx, VGfloat ty) {
  if (!enter("vgTranslate", tx, ty)) return;
  // OpenVG matrices are stored column by column, so the offsets sit in elements 6 and 7.
  // vgTranslate(5, 7) multiplies by 1 0 0, 0 1 0, 5 7 1, which moves the point (1, 1) to (6, 8).
  const float t[9] = {1, 0, 0, 0, 1, 0, tx, ty, 1};
  vgfake::multMatrix(t);
}

VG_API_CALL void VG_API_ENTRY vgScale(VGfloat sx, VGfloat sy) {
  if (!enter("vgScale", sx, sy)) return;
  // The factors sit on the diagonal, elements 0 and 4; vgScale(2, 3) takes the point (1, 1) to (2,
  // 3).
  const float t[9] = {sx, 0, 0, 0, sy, 0, 0, 0, 1};
  vgfake::multMatrix(t);
}

VG_API_CALL VGPath VG_API_ENTRY vgCreatePath(VGint pathFormat, VGPathDatatype datatype,
                                             VGfloat scale, VGfloat bias, VGint segmentCapacityHint,
                                             VGint coordCapacityHint, VGbitfield capabilities) {
  if (!enter("vgCreatePath", pathFormat, datatype, scale, bias, segmentCapacityHint,
             coordCapacityHint, capabilities))
    return VG_INVALID_HANDLE;
  // Checked before anything is created, so a refused format leaves no path behind.
  if (pathFormat != VG_PATH_FORMAT_STANDARD) {
    fakeVgReport(VG_UNSUPPORTED_PATH_FORMAT_ERROR);
    return VG_INVALID_HANDLE;
  }
  int32_t error;
  // The datatype is given here because vgAppendPathData has no parameter for it. Scale, bias and
  // the capacity hints are recorded but not handed to the state.
  const VGPath p = vgfake::createPath(datatype, static_cast<int32_t>(capabilities), &error);
  fakeVgReport(error);
  return p;
}

VG_API_CALL void VG_API_ENTRY vgClearPath(VGPath path, VGbitfield capabilities) {
  if (enter("vgClearPath", path, capabilities))
    fakeVgReport(vgfake::clearPath(path, static_cast<int32_t>(capabilities)));
}

VG_API_CALL void VG_API_ENTRY vgDestroyPath(VGPath path) {
  if (enter("vgDestroyPath", path)) fakeVgReport(vgfake::destroyPath(path));
}

// pathData is untyped: how its coordinates are read depends on the datatype the path was created
// with, so the caller's array must match it.
VG_API_CALL void VG_API_ENTRY vgAppendPathData(VGPath dstPath, VGint numSegments,
                                               const VGubyte* pathSegments, const void* pathData) {
  if (enter("vgAppendPathData", dstPath, numSegments, pathSegments, pathData))
    fakeVgReport(vgfake::appendPath(dstPath, numSegments, pathSegments, pathData));
}

// Paints into the surface that the fake EGL's verevMakeCurrent last handed to the shared state.
VG_API_CALL void VG_API_ENTRY vgDrawPath(VGPath path, VGbitfield paintModes) {
  if (enter("vgDrawPath", path, paintModes)) fakeVgReport(vgfake::drawPath(path, paintModes));
}

VG_API_CALL VGPaint VG_API_ENTRY vgCreatePaint(void) {
  if (!enter("vgCreatePaint")) return VG_INVALID_HANDLE;
  // Takes no arguments that could be wrong, so there is no error to report.
  return vgfake::createPaint();
}

VG_API_CALL void VG_API_ENTRY vgDestroyPaint(VGPaint paint) {
  if (enter("vgDestroyPaint", paint)) fakeVgReport(vgfake::destroyPaint(paint));
}

VG_API_CALL void VG_API_ENTRY vgSetPaint(VGPaint paint, VGbitfield paintModes) {
  if (enter("vgSetPaint", paint, paintModes)) fakeVgReport(vgfake::setPaint(paint, paintModes));
}

// The colour is packed as OpenVG defines it, with red in the top byte and alpha in the lowest:
// 0xFF0000FF is opaque red. vgSetParameterfv sets the same thing from separate floats.
VG_API_CALL void VG_API_ENTRY vgSetColor(VGPaint paint, VGuint rgba) {
  if (enter("vgSetColor", paint, rgba)) fakeVgReport(vgfake::setColor(paint, rgba));
}

VG_API_CALL VGImage VG_API_ENTRY vgCreateImage(VGImageFormat format, VGint width, VGint height,
                                               VGbitfield allowedQuality) {
  if (!enter("vgCreateImage", format, width, height, allowedQuality)) return VG_INVALID_HANDLE;
  int32_t error;
  // The allowed quality is recorded but not handed to the state.
  const VGImage image = vgfake::createImage(format, width, height, &error);
  fakeVgReport(error);
  return image;
}

VG_API_CALL void VG_API_ENTRY vgDestroyImage(VGImage image) {
  if (enter("vgDestroyImage", image)) fakeVgReport(vgfake::destroyImage(image));
}

VG_API_CALL void VG_API_ENTRY vgImageSubData(VGImage image, const void* data, VGint dataStride,
                                             VGImageFormat dataFormat, VGint x, VGint y,
                                             VGint width, VGint height) {
  if (enter("vgImageSubData", image, data, dataStride, dataFormat, x, y, width, height))
    fakeVgReport(vgfake::imageSubData(image, data, dataStride, dataFormat, x, y, width, height));
}

VG_API_CALL void VG_API_ENTRY vgDrawImage(VGImage image) {
  if (enter("vgDrawImage", image)) fakeVgReport(vgfake::drawImage(image));
}

VG_API_CALL VGFont VG_API_ENTRY vgCreateFont(VGint glyphCapacityHint) {
  if (!enter("vgCreateFont", glyphCapacityHint)) return VG_INVALID_HANDLE;
  // A hint of 0 is valid and only a negative one is refused. The hint is not handed to the state.
  if (glyphCapacityHint < 0) {
    fakeVgReport(VG_ILLEGAL_ARGUMENT_ERROR);
    return VG_INVALID_HANDLE;
  }
  return vgfake::createFont();
}

VG_API_CALL void VG_API_ENTRY vgDestroyFont(VGFont font) {
  if (enter("vgDestroyFont", font)) fakeVgReport(vgfake::destroyFont(font));
}

VG_API_CALL void VG_API_ENTRY vgSetGlyphToPath(VGFont font, VGuint glyphIndex, VGPath path,
                                               VGboolean isHinted, const VGfloat* glyphOrigin,
                                               const VGfloat* escapement) {
  // isHinted appears in the record only; the state gets the path, origin and escapement.
  if (enter("vgSetGlyphToPath", font, glyphIndex, path, isHinted, glyphOrigin, escapement))
    fakeVgReport(vgfake::setGlyphToPath(font, glyphIndex, path, glyphOrigin, escapement));
}

VG_API_CALL void VG_API_ENTRY vgSetGlyphToImage(VGFont font, VGuint glyphIndex, VGImage image,
                                                const VGfloat* glyphOrigin,
                                                const VGfloat* escapement) {
  if (enter("vgSetGlyphToImage", font, glyphIndex, image, glyphOrigin, escapement))
    fakeVgReport(vgfake::setGlyphToImage(font, glyphIndex, image, glyphOrigin, escapement));
}

VG_API_CALL void VG_API_ENTRY vgClearGlyph(VGFont font, VGuint glyphIndex) {
  if (enter("vgClearGlyph", font, glyphIndex)) fakeVgReport(vgfake::clearGlyph(font, glyphIndex));
}

VG_API_CALL void VG_API_ENTRY vgDrawGlyphs(VGFont font, VGint glyphCount,
                                           const VGuint* glyphIndices, const VGfloat* adjustments_x,
                                           const VGfloat* adjustments_y, VGbitfield paintModes,
                                           VGboolean allowAutoHinting) {
  // allowAutoHinting is recorded but not handed to the state. The index and adjustment arrays go
  // on unchecked, so judging null or a bad count is left to drawGlyphs, whose error is reported
  // here.
  if (enter("vgDrawGlyphs", font, glyphCount, glyphIndices, adjustments_x, adjustments_y,
            paintModes, allowAutoHinting))
    fakeVgReport(vgfake::drawGlyphs(font, glyphCount, glyphIndices, adjustments_x, adjustments_y,
                                    paintModes));
}

}  // extern "C"
