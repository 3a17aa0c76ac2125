/* Timer: the loader clock, wall-clock time and one-shot timers that fire inside the setting
 * thread's yield. */
#ifndef TOV_TIMER_H
#define TOV_TIMER_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Error codes of the Timer module (tovTimerGetError). */
enum {
    TOV_TIMER_ERROR_BAD_ARGUMENT = 1,
    TOV_TIMER_ERROR_LIST_FULL = 2,
    TOV_TIMER_ERROR_NO_SUCH_TIMER = 4,
    TOV_TIMER_ERROR_NOT_STARTED = 5
};

/* Timers a thread can have pending at once. */
#define TOV_TIMER_MAX 32

/* Milliseconds since the Timer module first started in this process (monotonic). */
uint64_t tovTimerGetMs(void) TOV_NOEXCEPT;
uint64_t tovTimerGetUST(void) TOV_NOEXCEPT;
/* Property 0 gives 1; any other records error 1 and gives -1. */
int32_t tovTimerGetInt(int32_t property) TOV_NOEXCEPT;
/* Milliseconds since 1970, -1 when the wall clock can't be read. */
int64_t tovTimerGetUTC(void) TOV_NOEXCEPT;
/* Offset of local time from UTC in milliseconds, now (when is null) or at *when (milliseconds
 * since 1970). */
int64_t tovTimerGetLocaltimeOffset(const int64_t *when) TOV_NOEXCEPT;
/* Calls callback(NULL, userData) once, ms milliseconds from now (ms read as unsigned 32-bit),
 * inside a later yield of the calling thread. Setting the same callback and user data again
 * moves the timer. */
tovResult tovTimerSetTimer(int32_t ms, tovCallbackFn callback, void *userData) TOV_NOEXCEPT;
tovResult tovTimerCancelTimer(tovCallbackFn callback, void *userData) TOV_NOEXCEPT;

/* tovTimerGetError and tovTimerGetErrorString are declared in tov_error.h. */

TOV_END_DECLS

#endif
