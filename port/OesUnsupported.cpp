// OpenGL ES 1.1 OES entry points the vendor's driver links against and this device does not
// offer: each logs that it was called and does nothing (those with a result answer 0). The
// prototypes are the Khronos headers' own.
#define GL_GLEXT_PROTOTYPES 1
#include <GLES/gl.h>
#include <GLES/glext.h>

#include "util/Log.h"

// Gives the linker a body for each framebuffer, renderbuffer, blend, mipmap, texgen and point-size
// entry defined below, so driver code that refers to them links and a call leaves a trace in the
// log. Every body goes through this one macro, whose # operator turns the argument into text, so
// the logged name must be the plain function name. No state passes between the entries and none
// records a GL error, so a caller can notice the refusal only by a zero result or an untouched
// output.
#define UNSUPPORTED(name) logMessage(0, "Unsupported function: %s", #name)

extern "C" {

GL_API void GL_APIENTRY glBindFramebufferOES(GLenum, GLuint) { UNSUPPORTED(glBindFramebufferOES); }
GL_API void GL_APIENTRY glBindRenderbufferOES(GLenum, GLuint) {
  UNSUPPORTED(glBindRenderbufferOES);
}
GL_API void GL_APIENTRY glBlendEquationOES(GLenum) { UNSUPPORTED(glBlendEquationOES); }
GL_API void GL_APIENTRY glBlendEquationSeparateOES(GLenum, GLenum) {
  UNSUPPORTED(glBlendEquationSeparateOES);
}
GL_API void GL_APIENTRY glBlendFuncSeparateOES(GLenum, GLenum, GLenum, GLenum) {
  UNSUPPORTED(glBlendFuncSeparateOES);
}
// Zero differs from GL_FRAMEBUFFER_COMPLETE_OES, so a caller that checks completeness before
// drawing sees a framebuffer it cannot use.
GL_API GLenum GL_APIENTRY glCheckFramebufferStatusOES(GLenum) {
  UNSUPPORTED(glCheckFramebufferStatusOES);
  return 0;
}
GL_API void GL_APIENTRY glDeleteFramebuffersOES(GLsizei, const GLuint*) {
  UNSUPPORTED(glDeleteFramebuffersOES);
}
GL_API void GL_APIENTRY glDeleteRenderbuffersOES(GLsizei, const GLuint*) {
  UNSUPPORTED(glDeleteRenderbuffersOES);
}
GL_API void GL_APIENTRY glFramebufferRenderbufferOES(GLenum, GLenum, GLenum, GLuint) {
  UNSUPPORTED(glFramebufferRenderbufferOES);
}
GL_API void GL_APIENTRY glFramebufferTexture2DOES(GLenum, GLenum, GLenum, GLuint, GLint) {
  UNSUPPORTED(glFramebufferTexture2DOES);
}
// The name array is not written: a caller that asks for three names finds its three elements
// exactly as they were before the call.
GL_API void GL_APIENTRY glGenFramebuffersOES(GLsizei, GLuint*) {
  UNSUPPORTED(glGenFramebuffersOES);
}
GL_API void GL_APIENTRY glGenRenderbuffersOES(GLsizei, GLuint*) {
  UNSUPPORTED(glGenRenderbuffersOES);
}
GL_API void GL_APIENTRY glGenerateMipmapOES(GLenum) { UNSUPPORTED(glGenerateMipmapOES); }
// Here and in the other queries below, the output parameter keeps the caller's earlier value.
GL_API void GL_APIENTRY glGetFramebufferAttachmentParameterivOES(GLenum, GLenum, GLenum, GLint*) {
  UNSUPPORTED(glGetFramebufferAttachmentParameterivOES);
}
GL_API void GL_APIENTRY glGetRenderbufferParameterivOES(GLenum, GLenum, GLint*) {
  UNSUPPORTED(glGetRenderbufferParameterivOES);
}
GL_API void GL_APIENTRY glGetTexGenfvOES(GLenum, GLenum, GLfloat*) {
  UNSUPPORTED(glGetTexGenfvOES);
}
GL_API void GL_APIENTRY glGetTexGenivOES(GLenum, GLenum, GLint*) { UNSUPPORTED(glGetTexGenivOES); }
GL_API void GL_APIENTRY glGetTexGenxvOES(GLenum, GLenum, GLfixed*) {
  UNSUPPORTED(glGetTexGenxvOES);
}
// Zero is GL_FALSE for whatever name is passed, which agrees with the generate calls above handing
// out none.
GL_API GLboolean GL_APIENTRY glIsFramebufferOES(GLuint) {
  UNSUPPORTED(glIsFramebufferOES);
  return 0;
}
GL_API GLboolean GL_APIENTRY glIsRenderbufferOES(GLuint) {
  UNSUPPORTED(glIsRenderbufferOES);
  return 0;
}
GL_API void GL_APIENTRY glPointSizePointerOES(GLenum, GLsizei, const void*) {
  UNSUPPORTED(glPointSizePointerOES);
}
GL_API void GL_APIENTRY glRenderbufferStorageOES(GLenum, GLenum, GLsizei, GLsizei) {
  UNSUPPORTED(glRenderbufferStorageOES);
}
GL_API void GL_APIENTRY glTexGenfOES(GLenum, GLenum, GLfloat) { UNSUPPORTED(glTexGenfOES); }
GL_API void GL_APIENTRY glTexGenfvOES(GLenum, GLenum, const GLfloat*) {
  UNSUPPORTED(glTexGenfvOES);
}
GL_API void GL_APIENTRY glTexGeniOES(GLenum, GLenum, GLint) { UNSUPPORTED(glTexGeniOES); }
GL_API void GL_APIENTRY glTexGenivOES(GLenum, GLenum, const GLint*) { UNSUPPORTED(glTexGenivOES); }
GL_API void GL_APIENTRY glTexGenxOES(GLenum, GLenum, GLfixed) { UNSUPPORTED(glTexGenxOES); }
GL_API void GL_APIENTRY glTexGenxvOES(GLenum, GLenum, const GLfixed*) {
  UNSUPPORTED(glTexGenxvOES);
}

}  // extern "C"
