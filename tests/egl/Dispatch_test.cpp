// The OpenGL ES dispatch: every public entry under pipelines 0, 1 and 2 reaches the driver of
// that version with its arguments unchanged, or does nothing; the EGLImage entries.
#include <GLES2/gl2.h>
// Must come before gl2ext.h, which declares extension functions such as
// glEGLImageTargetTexture2DOES only when this macro is set.
#define GL_GLEXT_PROTOTYPES 1
#include <GLES2/gl2ext.h>

#include "egl/GlDispatch.h"
#include "tests/egl/EglFixture.h"
#include "tests/egl/GlCallTable.h"

namespace egltest {
namespace {

class DispatchTest : public EglTest {
 protected:
  // Sets the current context straight through the layer's internal setter, so no display, surface
  // or vendor context is needed. Pipeline 0 is expressed as a null context; 1 and 2 point the
  // layer at context_, which is rebuilt on each call so nothing carries over from the previous
  // pipeline.
  void makeCurrent(uint32_t pipeline) {
    context_ = EglContextRecord{};
    context_.pipelineId = pipeline;
    eglIntSetCurrentContext(pipeline == 0 ? nullptr : &context_);
  }
  // The layer holds a pointer into this fixture, so it is cleared before the base class resets the
  // layer and before context_ is destroyed.
  void TearDown() override {
    eglIntSetCurrentContext(nullptr);
    EglTest::TearDown();
  }
  EglContextRecord context_{};
};

TEST_F(DispatchTest, EveryEntryReachesTheDriverOfItsPipeline) {
  ASSERT_EQ(glCallTable().size(), 240u);
  eglInitZel();
  for (uint32_t pipeline : {0u, 1u, 2u}) {
    makeCurrent(pipeline);
    EXPECT_EQ(eglIntGetCurrentApiSlot(), pipeline);
    for (const GlCallRow& row : glCallTable()) {
      vendorfake::clearCalls();
      row.call();
      std::vector<vendorfake::Call> calls = vendorfake::calls();
      // Pipeline 1 tests bit 0 and pipeline 2 tests bit 1: a row with served = 2 gives 2 & 1 = 0
      // under pipeline 1 and 2 & 2 = 2 under pipeline 2. The pipeline != 0 test must stay first,
      // since the unsigned pipeline - 1 would wrap and make the shift invalid.
      bool served = pipeline != 0 && (row.served & (1 << (pipeline - 1))) != 0;
      if (!served) {
        EXPECT_TRUE(calls.empty()) << row.name << " under pipeline " << pipeline;
        continue;
      }
      // An ASSERT, because the lines below read calls[0].
      ASSERT_EQ(calls.size(), 1u) << row.name << " under pipeline " << pipeline;
      EXPECT_EQ(calls[0].library, pipeline == 1 ? "gles1" : "gles2") << row.name;
      EXPECT_EQ(calls[0].entry, row.name);
      EXPECT_EQ(calls[0].args, row.args()) << row.name;
    }
  }
}

TEST_F(DispatchTest, CallsBeforeStartUpAndWithoutAContextAnswerZero) {
  // Before eglInitZel every table holds its no-ops.
  makeCurrent(2);
  EXPECT_EQ(glCreateShader(GL_VERTEX_SHADER), 0u);
  EXPECT_EQ(glGetError(), 0u);
  EXPECT_EQ(glGetString(GL_VENDOR), nullptr);
  EXPECT_TRUE(vendorfake::calls().empty());
  eglInitZel();
  makeCurrent(0);
  EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), 0u);
  glLineWidth(2.5f);
  EXPECT_TRUE(vendorfake::calls().empty());
  // A context of a layer-rendered configuration has pipeline 0 too.
  makeCurrent(1);
  // Leaving a live pipeline has to bring the no-ops back, not just start with them.
  makeCurrent(0);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_TRUE(vendorfake::calls().empty());
}

TEST_F(DispatchTest, ReleaseThreadSendsLaterCallsToTheNoOpTable) {
  eglInitZel();
  makeCurrent(2);
  glFlush();
  EXPECT_EQ(vendorfake::calls().size(), 1u);
  vendorfake::clearCalls();
  EXPECT_EQ(eglReleaseThread(), EGL_TRUE);
  EXPECT_EQ(eglIntGetCurrentApiSlot(), 0u);
  glFlush();
  // The release itself may be recorded after clearCalls, so the check is that nothing came from
  // the gles2 library, not that the list is empty.
  for (const vendorfake::Call& c : vendorfake::calls()) EXPECT_NE(c.library, "gles2");
}

TEST_F(DispatchTest, ImageTargetsNeedAnOpenGlEs2Context) {
  eglInitZel();
  auto* image = reinterpret_cast<GLeglImageOES>(0x1234);
  makeCurrent(1);
  glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
  EXPECT_TRUE(logged(0, "glEGLImageTargetTexture2DOES: no vendor function"));
  glEGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, image);
  EXPECT_TRUE(logged(0, "glEGLImageTargetRenderbufferStorageOES: no vendor function"));
  EXPECT_TRUE(vendorfake::calls().empty());
  makeCurrent(2);
  glEGLImageTargetTexture2DOES(GL_TEXTURE_2D, image);
  std::vector<vendorfake::Call> calls = vendorfake::calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].entry, "glEGLImageTargetTexture2DOES");
  EXPECT_EQ(calls[0].args, vendorfake::Args().add(GLenum{GL_TEXTURE_2D}).add(image).text());
}

TEST_F(DispatchTest, MissingDriverEntriesKeepTheirNoOps) {
  setenv("GPU_VENDOR_GLES2", "/nonexistent/libgles2.so", 1);
  eglInitZel();
  // The variable belongs to the whole process; left set, it would redirect the driver for later
  // tests too.
  unsetenv("GPU_VENDOR_GLES2");
  makeCurrent(2);
  EXPECT_EQ(glCreateProgram(), 0u);
  EXPECT_TRUE(vendorfake::calls().empty());
  EXPECT_TRUE(capture.contains("Vendor library /nonexistent/libgles2.so: "
                               "/nonexistent/libgles2.so: cannot open shared object file: No such "
                               "file or directory"));
}

}  // namespace
}  // namespace egltest
