/* Video: a movie file played in a rectangle of the screen, or a JPEG image shown on the surface
 * as a one-frame video. */
#ifndef TOV_VIDEO_H
#define TOV_VIDEO_H

#include "tov_callbacks.h"
#include "tov_types.h"

TOV_BEGIN_DECLS

/* Content codes: containers, video codecs and audio codecs share one numbering. */
enum {
    TOV_VIDEO_CODEC_UNKNOWN = 0,
    TOV_VIDEO_CODEC_MP4 = 1,      /* container */
    TOV_VIDEO_CODEC_3GP = 2,      /* container */
    TOV_VIDEO_CODEC_JPEG = 3,     /* container, video and audio */
    TOV_VIDEO_CODEC_H263 = 4,     /* video */
    TOV_VIDEO_CODEC_H264_3GP = 5, /* video */
    TOV_VIDEO_CODEC_AMR = 6,      /* audio */
    TOV_VIDEO_CODEC_AAC_3GP = 7,  /* audio */
    TOV_VIDEO_CODEC_MPEG4 = 8,    /* video */
    TOV_VIDEO_CODEC_H264_MP4 = 9, /* video */
    TOV_VIDEO_CODEC_AAC_MP4 = 10, /* audio */
    TOV_VIDEO_CODEC_SWF = 11      /* container, video and audio */
};

/* Properties (tovVideoGetInt / tovVideoSetInt). */
enum {
    TOV_VIDEO_VOLUME = 0,         /* 0..256 */
    TOV_VIDEO_STATUS = 1,         /* read only: 0 stopped, 1 playing, 2 paused */
    TOV_VIDEO_POSITION = 2,       /* read only: ms */
    TOV_VIDEO_VOLUME_DEFAULT = 3, /* read only */
    TOV_VIDEO_AVAILABLE = 5       /* read only: 1 when the module is started */
};

/* Callback id 2: the movie stopped (ended, failed, stopped or replaced), or a JPEG was shown.
 * No system data. */
enum { TOV_VIDEO_CALLBACK_STOPPED = 2 };

/* Error codes of the Video module's error slot. */
enum {
    TOV_VIDEO_ERROR_BAD_ARGUMENT = 1,
    TOV_VIDEO_ERROR_NOT_STARTED = 5,
    TOV_VIDEO_ERROR_NOT_FOUND = 6,
    TOV_VIDEO_ERROR_NOT_SUPPORTED = 7,
    TOV_VIDEO_ERROR_UNSUPPORTED_CONTENT = 1000,
    TOV_VIDEO_ERROR_BUSY = 1001
};

/* The repeat count has no effect: a movie plays once. Width or height 0: the surface's. */
tovResult tovVideoPlay(const char *path, int32_t repeat, int32_t x, int32_t y, int32_t width,
                       int32_t height) TOV_NOEXCEPT;
/* Only JPEG images can be shown from memory, scaled to width x height. */
tovResult tovVideoPlayFromBuffer(const void *data, uint32_t size, int32_t repeat, int32_t x,
                                 int32_t y, int32_t width, int32_t height) TOV_NOEXCEPT;
void tovVideoStop(void) TOV_NOEXCEPT;
tovResult tovVideoPause(void) TOV_NOEXCEPT;
tovResult tovVideoResume(void) TOV_NOEXCEPT;
uint8_t tovVideoIsPlaying(void) TOV_NOEXCEPT;
uint8_t tovVideoIsCodecSupported(int32_t code) TOV_NOEXCEPT;
int32_t tovVideoGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovVideoSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
