/* The Device module's frame pump and lifecycle: yield, quit and pause requests, and the device
 * callbacks. */
#ifndef TOV_DEVICE_H
#define TOV_DEVICE_H

#include "tov_callbacks.h"
#include "tov_types.h"

TOV_BEGIN_DECLS

/* Device callback ids (registrations accept 0 to 33). */
typedef int32_t tovDeviceEventId;
enum {
    TOV_DEVICE_EVENT_PAUSE = 0,
    TOV_DEVICE_EVENT_UNPAUSE = 1,
    TOV_DEVICE_EVENT_QUIT_REQUESTED = 2,
    TOV_DEVICE_EVENT_MEMORY_WARNING = 16,
    TOV_DEVICE_EVENT_BATTERY_STATE = 20, /* system data: a 4-byte value */
    TOV_DEVICE_EVENT_NETWORK_REACHABLE = 24,
    TOV_DEVICE_EVENT_NETWORK_UNREACHABLE = 25
};

/* Yields wait until told with this many milliseconds. */
#define TOV_DEVICE_YIELD_FOREVER 0x7FFFFFFF

/* Lets queued callbacks, timers and device housekeeping run, and sleeps for up to ms
 * milliseconds; returns the loader time (milliseconds since start) at its end. */
uint64_t tovDeviceYield(int32_t ms) TOV_NOEXCEPT;
/* Yields until an event for this thread, a timer or a notify arrives (ms 0: no time limit). */
void tovDeviceYieldUntilEvent(int32_t ms) TOV_NOEXCEPT;
/* Ends the calling thread's current yield at its next check. */
void tovDeviceUnYield(void) TOV_NOEXCEPT;
void tovDeviceRequestQuit(void) TOV_NOEXCEPT;
uint8_t tovDeviceCheckQuitRequest(void) TOV_NOEXCEPT;
/* Returns the pause-request flag and clears it. */
uint8_t tovDeviceCheckPauseRequest(void) TOV_NOEXCEPT;
tovResult tovDeviceRegister(tovDeviceEventId id, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovDeviceUnRegister(tovDeviceEventId id, tovCallback function) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
