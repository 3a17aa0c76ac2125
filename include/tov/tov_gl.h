/* OpenGL ES as a game image sees it (the 1.1 and 2.0 functions, forwarded to the system's) and
 * the GL module: properties, the suspend and resume callbacks, the native window handle. */
#ifndef TOV_GL_H
#define TOV_GL_H

#include "tov_callbacks.h"
#include "tov_egl.h"
#include "tov_error.h"
#include "tov_types.h"

/* The declarations between this macro and TOV_END_DECLS form the GL module's interface; both
   macros come from the included headers. */
TOV_BEGIN_DECLS

typedef unsigned int GLenum;
/* A GLboolean is one byte, so it is meant to hold GL_TRUE or GL_FALSE; a wider integer stored into
   it keeps only its low 8 bits. */
typedef unsigned char GLboolean;
/* A GLbitfield carries flags combined with OR, such as the clear bits below. */
typedef unsigned int GLbitfield;
typedef void GLvoid;
typedef int8_t GLbyte;
typedef int16_t GLshort;
typedef int GLint;
typedef int GLsizei;
typedef uint8_t GLubyte;
typedef uint16_t GLushort;
typedef unsigned int GLuint;
typedef float GLfloat;
typedef float GLclampf;
/* GLfixed and GLclampx hold OpenGL ES 1.1 16.16 fixed-point numbers in 32 signed bits: 1.0 is
   65536 (0x10000) and 0.5 is 32768. */
typedef int32_t GLfixed;
typedef int32_t GLclampx;
typedef char GLchar;
/* GLintptr and GLsizeiptr use intptr_t, so buffer offsets and sizes are as wide as a pointer: 4
   bytes on a 32-bit build and 8 on a 64-bit one. */
typedef intptr_t GLintptr;
typedef intptr_t GLsizeiptr;

/* GL module properties (tovGLGetInt). */
enum {
    TOV_GL_PROP_GLES_VERSION = 0,       /* 0x101, 0x200 or 0x300 */
    TOV_GL_PROP_EGL_VERSION = 1,        /* 0x103 */
    TOV_GL_PROP_SUSPEND_WITH_APP = 2
};
/* GL callbacks (tovGLRegister, tov_callbacks.h): around a suspend of the application. The
 * error getters are in tov_error.h. */
enum { TOV_GL_CALLBACK_SUSPEND = 0, TOV_GL_CALLBACK_RESUME = 1 };
/* Error codes of the GL module (tovGLGetError). */
enum { TOV_GL_ERROR_BAD_ARGUMENT = 1 };

/* Takes one of the TOV_GL_PROP_ ids above. TOV_GL_ERROR_BAD_ARGUMENT is the only module error code
   this header defines, and it is read with tovGLGetError. */
int32_t tovGLGetInt(int32_t property) TOV_NOEXCEPT;
/* The native window handle that eglGetDisplay and eglCreateWindowSurface accept: 10. */
EGLNativeWindowType tovGLGetNativeWindow(void) TOV_NOEXCEPT;
/* What every GL and EGL entry is bound to when OpenGL ES can't be used: returns 0. */
int32_t tovGLUnavailable(void) TOV_NOEXCEPT;

/* Names handed to eglGetProcAddress for the asynchronous framebuffer bind, announced by the
 * extension text GL_TOV_async. */
typedef void (*tovPFNGLBINDFRAMEBUFFERASYNCTOV)(GLenum target, GLuint framebuffer);
/* The caller casts the result of eglGetProcAddress to one of these two pointer types before
   calling it. The wait entry takes no arguments and returns a GLint. */
typedef GLint (*tovPFNGLWAITFORASYNCCOMMANDCOMPLETIONTOV)(void);

/* Errors. */
#define GL_NO_ERROR 0
/* These are the codes glGetError reports, and GL_NO_ERROR (0) means none is recorded. The stack
   codes come from the OpenGL ES 1.1 matrix stacks. GL_INVALID_FRAMEBUFFER_OPERATION comes from
   framebuffer objects. */
#define GL_INVALID_ENUM 0x0500
#define GL_INVALID_VALUE 0x0501
#define GL_INVALID_OPERATION 0x0502
#define GL_STACK_OVERFLOW 0x0503
#define GL_STACK_UNDERFLOW 0x0504
#define GL_OUT_OF_MEMORY 0x0505
#define GL_INVALID_FRAMEBUFFER_OPERATION 0x0506

/* GL_FALSE and GL_TRUE are the GLboolean values. GL_ZERO and GL_ONE share 0 and 1 but are blend
   factors, and GL_NONE is 0 as well. */
#define GL_FALSE 0
#define GL_TRUE 1
#define GL_ZERO 0
#define GL_ONE 1
#define GL_NONE 0

/* Clear bits. */
#define GL_DEPTH_BUFFER_BIT 0x00000100
/* The clear bits are combined with OR into one glClear mask. GL_COLOR_BUFFER_BIT |
   GL_DEPTH_BUFFER_BIT is 0x4100, and adding the stencil bit gives 0x4500. */
#define GL_STENCIL_BUFFER_BIT 0x00000400
#define GL_COLOR_BUFFER_BIT 0x00004000

/* Primitives. */
#define GL_POINTS 0x0000
#define GL_LINES 0x0001
#define GL_LINE_LOOP 0x0002
#define GL_LINE_STRIP 0x0003
#define GL_TRIANGLES 0x0004
#define GL_TRIANGLE_STRIP 0x0005
#define GL_TRIANGLE_FAN 0x0006

/* Comparison functions. */
#define GL_NEVER 0x0200
#define GL_LESS 0x0201
#define GL_EQUAL 0x0202
#define GL_LEQUAL 0x0203
#define GL_GREATER 0x0204
#define GL_NOTEQUAL 0x0205
#define GL_GEQUAL 0x0206
#define GL_ALWAYS 0x0207

/* Blending. */
#define GL_SRC_COLOR 0x0300
#define GL_ONE_MINUS_SRC_COLOR 0x0301
#define GL_SRC_ALPHA 0x0302
#define GL_ONE_MINUS_SRC_ALPHA 0x0303
#define GL_DST_ALPHA 0x0304
#define GL_ONE_MINUS_DST_ALPHA 0x0305
#define GL_DST_COLOR 0x0306
#define GL_ONE_MINUS_DST_COLOR 0x0307
#define GL_SRC_ALPHA_SATURATE 0x0308
/* GL_FUNC_ADD and the two subtract modes are blend equations for glBlendEquation, not blend
   factors. The constant factors from 0x8001 to 0x8004 use the color set with glBlendColor. */
#define GL_FUNC_ADD 0x8006
#define GL_FUNC_SUBTRACT 0x800A
#define GL_FUNC_REVERSE_SUBTRACT 0x800B
#define GL_CONSTANT_COLOR 0x8001
#define GL_ONE_MINUS_CONSTANT_COLOR 0x8002
#define GL_CONSTANT_ALPHA 0x8003
#define GL_ONE_MINUS_CONSTANT_ALPHA 0x8004

/* Faces and winding. */
#define GL_FRONT 0x0404
#define GL_BACK 0x0405
#define GL_FRONT_AND_BACK 0x0408
#define GL_CW 0x0900
#define GL_CCW 0x0901

/* Capabilities. */
#define GL_CULL_FACE 0x0B44
#define GL_DEPTH_TEST 0x0B71
#define GL_STENCIL_TEST 0x0B90
#define GL_DITHER 0x0BD0
#define GL_BLEND 0x0BE2
#define GL_SCISSOR_TEST 0x0C11
#define GL_POLYGON_OFFSET_FILL 0x8037
#define GL_SAMPLE_ALPHA_TO_COVERAGE 0x809E
#define GL_SAMPLE_COVERAGE 0x80A0
#define GL_TEXTURE_2D 0x0DE1
/* GL_ALPHA_TEST, GL_LIGHTING, GL_FOG, GL_NORMALIZE and GL_COLOR_MATERIAL are fixed-function OpenGL
   ES 1.1 capabilities. The four array names after them go to glEnableClientState, not glEnable. */
#define GL_ALPHA_TEST 0x0BC0
#define GL_LIGHTING 0x0B50
#define GL_FOG 0x0B60
#define GL_NORMALIZE 0x0BA1
#define GL_COLOR_MATERIAL 0x0B57
#define GL_VERTEX_ARRAY 0x8074
#define GL_NORMAL_ARRAY 0x8075
#define GL_COLOR_ARRAY 0x8076
#define GL_TEXTURE_COORD_ARRAY 0x8078

/* Queries. */
#define GL_VIEWPORT 0x0BA2
#define GL_SCISSOR_BOX 0x0C10
#define GL_COLOR_CLEAR_VALUE 0x0C22
#define GL_MAX_TEXTURE_SIZE 0x0D33
#define GL_MAX_VIEWPORT_DIMS 0x0D3A
#define GL_RED_BITS 0x0D52
#define GL_GREEN_BITS 0x0D53
#define GL_BLUE_BITS 0x0D54
#define GL_ALPHA_BITS 0x0D55
#define GL_DEPTH_BITS 0x0D56
#define GL_STENCIL_BITS 0x0D57
#define GL_UNPACK_ALIGNMENT 0x0CF5
#define GL_PACK_ALIGNMENT 0x0D05
#define GL_FRAMEBUFFER_BINDING 0x8CA6
#define GL_RENDERBUFFER_BINDING 0x8CA7
#define GL_MAX_RENDERBUFFER_SIZE 0x84E8
#define GL_MAX_VERTEX_ATTRIBS 0x8869
#define GL_MAX_TEXTURE_IMAGE_UNITS 0x8872
#define GL_CURRENT_PROGRAM 0x8B8D
#define GL_TEXTURE_BINDING_2D 0x8069
#define GL_ARRAY_BUFFER_BINDING 0x8894
#define GL_ELEMENT_ARRAY_BUFFER_BINDING 0x8895

/* Strings (glGetString). */
#define GL_VENDOR 0x1F00
#define GL_RENDERER 0x1F01
#define GL_VERSION 0x1F02
/* For GL_EXTENSIONS, glGetString's text also names GL_TOV_async, which announces the two
   asynchronous framebuffer entries typed above. */
#define GL_EXTENSIONS 0x1F03
#define GL_SHADING_LANGUAGE_VERSION 0x8B8C

/* Hints. */
#define GL_DONT_CARE 0x1100
#define GL_FASTEST 0x1101
#define GL_NICEST 0x1102
#define GL_GENERATE_MIPMAP_HINT 0x8192

/* Data types. */
#define GL_BYTE 0x1400
#define GL_UNSIGNED_BYTE 0x1401
#define GL_SHORT 0x1402
#define GL_UNSIGNED_SHORT 0x1403
#define GL_INT 0x1404
#define GL_UNSIGNED_INT 0x1405
#define GL_FLOAT 0x1406
/* GL_FIXED is the data type named for vertex arrays of GLfixed values. */
#define GL_FIXED 0x140C

/* Pixel formats and types. */
#define GL_DEPTH_COMPONENT 0x1902
#define GL_ALPHA 0x1906
#define GL_RGB 0x1907
#define GL_RGBA 0x1908
#define GL_LUMINANCE 0x1909
#define GL_LUMINANCE_ALPHA 0x190A
#define GL_UNSIGNED_SHORT_4_4_4_4 0x8033
#define GL_UNSIGNED_SHORT_5_5_5_1 0x8034
#define GL_UNSIGNED_SHORT_5_6_5 0x8363

/* Matrices (OpenGL ES 1.1). */
#define GL_MODELVIEW 0x1700
#define GL_PROJECTION 0x1701
#define GL_TEXTURE 0x1702
#define GL_FLAT 0x1D00
#define GL_SMOOTH 0x1D01

/* Textures. */
#define GL_NEAREST 0x2600
#define GL_LINEAR 0x2601
#define GL_NEAREST_MIPMAP_NEAREST 0x2700
#define GL_LINEAR_MIPMAP_NEAREST 0x2701
#define GL_NEAREST_MIPMAP_LINEAR 0x2702
#define GL_LINEAR_MIPMAP_LINEAR 0x2703
#define GL_TEXTURE_MAG_FILTER 0x2800
#define GL_TEXTURE_MIN_FILTER 0x2801
#define GL_TEXTURE_WRAP_S 0x2802
#define GL_TEXTURE_WRAP_T 0x2803
#define GL_REPEAT 0x2901
#define GL_CLAMP_TO_EDGE 0x812F
#define GL_MIRRORED_REPEAT 0x8370
#define GL_TEXTURE_ENV 0x2300
#define GL_TEXTURE_ENV_MODE 0x2200
#define GL_MODULATE 0x2100
#define GL_REPLACE 0x1E01
#define GL_TEXTURE_CUBE_MAP 0x8513
/* Texture unit n is GL_TEXTURE0 + n; for example, unit 3 is 0x84C3 when passed to glActiveTexture.
   GL_ACTIVE_TEXTURE queries the unit currently selected. */
#define GL_TEXTURE0 0x84C0
#define GL_ACTIVE_TEXTURE 0x84E0

/* Stencil operations. */
#define GL_KEEP 0x1E00
/* GL_INCR and GL_DECR clamp at the ends of the stencil range, while GL_INCR_WRAP and GL_DECR_WRAP
   wrap around. With 8 stencil bits, incrementing 255 gives 255 with GL_INCR and 0 with
   GL_INCR_WRAP. */
#define GL_INCR 0x1E02
#define GL_DECR 0x1E03
#define GL_INVERT 0x150A
#define GL_INCR_WRAP 0x8507
#define GL_DECR_WRAP 0x8508

/* Buffers. */
#define GL_ARRAY_BUFFER 0x8892
#define GL_ELEMENT_ARRAY_BUFFER 0x8893
/* The usage hints tell the driver how often a buffer's data will change: GL_STREAM_DRAW for data
   set once and drawn a few times, GL_STATIC_DRAW for data set once and drawn many times, and
   GL_DYNAMIC_DRAW for data changed repeatedly. */
#define GL_STREAM_DRAW 0x88E0
#define GL_STATIC_DRAW 0x88E4
#define GL_DYNAMIC_DRAW 0x88E8
#define GL_BUFFER_SIZE 0x8764
#define GL_BUFFER_USAGE 0x8765

/* Shaders and programs. */
#define GL_FRAGMENT_SHADER 0x8B30
#define GL_VERTEX_SHADER 0x8B31
#define GL_DELETE_STATUS 0x8B80
/* Each of these status names is queried with glGetShaderiv or glGetProgramiv. GL_INFO_LOG_LENGTH
   counts the log's terminating NUL, so a length of 0 means there is no log. */
#define GL_COMPILE_STATUS 0x8B81
#define GL_LINK_STATUS 0x8B82
#define GL_VALIDATE_STATUS 0x8B83
#define GL_INFO_LOG_LENGTH 0x8B84
#define GL_ATTACHED_SHADERS 0x8B85
#define GL_ACTIVE_UNIFORMS 0x8B86
#define GL_ACTIVE_ATTRIBUTES 0x8B89
#define GL_SHADER_SOURCE_LENGTH 0x8B88
#define GL_SHADER_TYPE 0x8B4F
#define GL_FLOAT_VEC2 0x8B50
#define GL_FLOAT_VEC3 0x8B51
#define GL_FLOAT_VEC4 0x8B52
#define GL_FLOAT_MAT4 0x8B5C
#define GL_SAMPLER_2D 0x8B5E
#define GL_LOW_FLOAT 0x8DF0
#define GL_MEDIUM_FLOAT 0x8DF1
#define GL_HIGH_FLOAT 0x8DF2
#define GL_SHADER_COMPILER 0x8DFA

/* Framebuffers and renderbuffers. */
#define GL_FRAMEBUFFER 0x8D40
#define GL_RENDERBUFFER 0x8D41
#define GL_RGBA4 0x8056
#define GL_RGB5_A1 0x8057
#define GL_RGB565 0x8D62
#define GL_DEPTH_COMPONENT16 0x81A5
#define GL_STENCIL_INDEX8 0x8D48
#define GL_RENDERBUFFER_WIDTH 0x8D42
#define GL_RENDERBUFFER_HEIGHT 0x8D43
#define GL_RENDERBUFFER_INTERNAL_FORMAT 0x8D44
#define GL_RENDERBUFFER_SAMPLES 0x8CAB
#define GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE 0x8CD0
#define GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME 0x8CD1
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_DEPTH_ATTACHMENT 0x8D00
#define GL_STENCIL_ATTACHMENT 0x8D20
/* glCheckFramebufferStatus returns GL_FRAMEBUFFER_COMPLETE only when the bound framebuffer can be
   drawn to. Any of the four values after it means drawing through that framebuffer fails. */
#define GL_FRAMEBUFFER_COMPLETE 0x8CD5
#define GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT 0x8CD6
#define GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT 0x8CD7
#define GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS 0x8CD9
#define GL_FRAMEBUFFER_UNSUPPORTED 0x8CDD
/* Names of the framebuffer extensions (OpenGL ES 1.1) and of what the GL view allocates. */
#define GL_FRAMEBUFFER_OES 0x8D40
/* Each OES name has the same value as its core counterpart above; for example, both framebuffer
   targets are 0x8D40. Code using the OpenGL ES 1.1 extension and OpenGL ES 2.0 code can therefore
   pass either name. */
#define GL_RENDERBUFFER_OES 0x8D41
#define GL_FRAMEBUFFER_BINDING_OES 0x8CA6
#define GL_COLOR_ATTACHMENT0_OES 0x8CE0
#define GL_DEPTH_ATTACHMENT_OES 0x8D00
#define GL_FRAMEBUFFER_COMPLETE_OES 0x8CD5
/* GL_RGBA8_OES, GL_DEPTH_COMPONENT24_OES and GL_DEPTH24_STENCIL8_OES have no core counterpart in
   this header, so only their OES names exist here. */
#define GL_RGBA8_OES 0x8058
#define GL_DEPTH_COMPONENT24_OES 0x81A6
#define GL_DEPTH24_STENCIL8_OES 0x88F0

/* The forwarded OpenGL ES functions. */
#define TOV_GL_FUNCTION(result, name, parameters) result gl##name parameters TOV_NOEXCEPT;
#include "tov_gl_functions.h"
#undef TOV_GL_FUNCTION
/* GL_EXTENSIONS also lists GL_TOV_async; every other name is the system's text. */
const GLubyte *glGetString(GLenum name) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
