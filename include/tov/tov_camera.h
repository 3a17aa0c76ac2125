/* The camera extensions. "tovCamera" streams live preview frames to the game through its
 * callbacks; "tovCameraCapture" takes one photo or video with the system's camera interface and
 * hands it back as a buffer or a file. The game reaches both through their function tables. */
#ifndef TOV_CAMERA_H
#define TOV_CAMERA_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Pixel types of camera frames. */
typedef int32_t tovCameraPixelType;
enum {
    TOV_CAMERA_PIXEL_DEFAULT = 0xABCD, /* 16-bit RGB 5:6:5 converted from the camera's type */
    TOV_CAMERA_PIXEL_RGB565 = 1058,    /* 16-bit RGB 5:6:5 as the camera delivers it */
    TOV_CAMERA_PIXEL_BGRA8888 = 4099,  /* 32-bit B, G, R, A bytes */
    TOV_CAMERA_PIXEL_RGB888 = 1093,    /* three bytes R, G, B (conversion source only) */
    TOV_CAMERA_PIXEL_NV21 = 4097,      /* YUV 4:2:0, Y plane then V, U pairs */
    TOV_CAMERA_PIXEL_YUV420P = 4098    /* YUV 4:2:0, Y plane, Cb plane, Cr plane */
};

/* Size hint of tovCameraStart: 0 and 1 ask for the small preview size, larger values for the
 * medium one. */
typedef uint32_t tovCameraStreamingSizeHint;
/* Quality hint of tovCameraStart: kept as property 6. */
typedef int32_t tovCameraQualityHint;

/* Properties of tovCameraGetInt and tovCameraSetInt. */
typedef int32_t tovCameraProperty;
enum {
    TOV_CAMERA_PROP_AVAILABLE = 0, /* always 1 */
    TOV_CAMERA_PROP_STATUS = 1,    /* TOV_CAMERA_STATUS_... */
    TOV_CAMERA_PROP_QUALITY_HINT = 6,
    TOV_CAMERA_PROP_TYPE = 7 /* 0 back camera, 1 front camera */
};
enum { TOV_CAMERA_STATUS_IDLE = 0, TOV_CAMERA_STATUS_RUNNING = 1, TOV_CAMERA_STATUS_FAILED = 2 };
enum { TOV_CAMERA_TYPE_BACK = 0, TOV_CAMERA_TYPE_FRONT = 1 };

/* The current frame, handed to callback 1 as a pointer to the extension's live record. The
 * record and its pixels stay as they are until the callback has returned. */
typedef struct tovCameraFrameData {
    void *data;              /* height rows of pitch bytes */
    int32_t width;           /* pixels */
    int32_t height;          /* pixels */
    int32_t pitch;           /* bytes per row */
    tovCameraPixelType type; /* TOV_CAMERA_PIXEL_DEFAULT when converted, 0 when passed through */
    int32_t rotation;        /* quarter turns to apply for the screen's orientation */
} tovCameraFrameData;
TOV_STATIC_ASSERT(sizeof(tovCameraFrameData) == 32, "tovCameraFrameData is 32 bytes");
TOV_STATIC_ASSERT(offsetof(tovCameraFrameData, width) == 8, "tovCameraFrameData width at 8");

/* Entries of the tovCamera function table, in order. */
enum {
    TOV_CAMERA_REGISTER = 0,
    TOV_CAMERA_UNREGISTER = 1,
    TOV_CAMERA_GET_ERROR_STRING = 2,
    TOV_CAMERA_GET_ERROR = 3,
    TOV_CAMERA_GET_INT = 4,
    TOV_CAMERA_SET_INT = 5,
    TOV_CAMERA_IS_FORMAT_SUPPORTED = 6,
    TOV_CAMERA_START = 7,
    TOV_CAMERA_STOP = 8,
    TOV_CAMERA_ENTRY_COUNT = 9
};

/* Callbacks of tovCamera (not one-shot). 0: streaming stopped (no system data). 1: a frame was
 * written (system data: the live tovCameraFrameData). */
enum {
    TOV_CAMERA_CALLBACK_STOPPED = 0,
    TOV_CAMERA_CALLBACK_FRAME = 1,
    TOV_CAMERA_CALLBACK_COUNT = 2
};

/* Formats of camera capture. */
typedef int32_t tovCameraCaptureFormat;
enum {
    TOV_CAMERA_CAPTURE_JPG = 1,
    TOV_CAMERA_CAPTURE_PNG = 2,
    TOV_CAMERA_CAPTURE_BMP = 3, /* never supported */
    TOV_CAMERA_CAPTURE_VIDEO = 4
};

/* A capture to a buffer, owned by the game until tovCameraCaptureRelease. */
typedef struct tovCameraCaptureResult {
    tovCameraCaptureFormat format; /* 1 JPEG, 2 PNG, 4 video */
    void *data;
    int32_t size; /* bytes of data */
} tovCameraCaptureResult;
TOV_STATIC_ASSERT(sizeof(tovCameraCaptureResult) == 24, "tovCameraCaptureResult is 24 bytes");
TOV_STATIC_ASSERT(offsetof(tovCameraCaptureResult, data) == 8, "tovCameraCaptureResult data at 8");

/* Entries of the tovCameraCapture function table, in order. */
enum {
    TOV_CAMERA_CAPTURE_GET_ERROR_STRING = 0,
    TOV_CAMERA_CAPTURE_GET_ERROR = 1,
    TOV_CAMERA_CAPTURE_IS_FORMAT_SUPPORTED = 2,
    TOV_CAMERA_CAPTURE_TO_FILE = 3,
    TOV_CAMERA_CAPTURE_TO_BUFFER = 4,
    TOV_CAMERA_CAPTURE_RELEASE = 5,
    TOV_CAMERA_CAPTURE_ENTRY_COUNT = 6
};

TOV_END_DECLS

#endif
