/* The video decoding extension ("tovFfmpeg"): decodes an MP4 or QuickTime video that the game
 * holds in memory into packed 24-bit RGB frames at the video's own size, one frame per call.
 * One video at a time; sound is not handled. */
#ifndef TOV_FFMPEG_H
#define TOV_FFMPEG_H

#include <stdbool.h>

#include "tov_types.h"

TOV_BEGIN_DECLS

/* The extension's table, in this order. The data given to tovFfmpegInitVideo_wrap is not
 * copied: it must stay valid and unchanged until tovFfmpegReleaseFrames_wrap. */

/* 1 when the video is ready (its size written to width and height), 0 when it failed. */
int32_t tovFfmpegInitVideo_wrap(const void *data, int32_t size, int32_t *width,
                                int32_t *height) TOV_NOEXCEPT;
/* The next frame as rows of width x 3 bytes (R, G, B), top row first, or null when this call
 * produced none. ended becomes true at the end of the video. Every frame comes in the same
 * buffer, overwritten by the next call. */
const uint8_t *tovFfmpegGetNextFrame_wrap(bool *ended) TOV_NOEXCEPT;
/* Always 25.0: the game paces the frames itself. */
double tovFfmpegGetFrameRate(void) TOV_NOEXCEPT;
/* Closes the video; the last frame's buffer stays readable as black pixels until the next
 * tovFfmpegInitVideo_wrap. */
void tovFfmpegReleaseFrames_wrap(void) TOV_NOEXCEPT;

/* The extension's registration function. */
void tovFfmpegRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
