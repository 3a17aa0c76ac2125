/* The Test extension ("tovTest"): the runtime's internals for a test program running as the
 * game. The game reaches it through the extension's function table. */
#ifndef TOV_TEST_H
#define TOV_TEST_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* A picture of the shell's views at the screen's size in points: width x height pixels of
 * three bytes (blue, green, red), rows top to bottom without gaps. */
typedef struct tovTestScreenShot {
    int32_t width;
    int32_t height;
    uint8_t *pixels;
} tovTestScreenShot;
TOV_STATIC_ASSERT(sizeof(tovTestScreenShot) == 16, "tovTestScreenShot is 16 bytes");

/* Entries of the function table, in order. */
enum {
    TOV_TEST_REGISTER = 0,
    TOV_TEST_UNREGISTER = 1,
    TOV_TEST_GET_ERROR_STRING = 2,
    TOV_TEST_GET_ERROR = 3,
    TOV_TEST_CONFIG_SET_STRING = 4,
    TOV_TEST_CALLBACKS_ENQUEUE_EVENT = 5,
    TOV_TEST_CALLBACKS_NOTIFY_EVENT = 6,
    TOV_TEST_MEMORY_PROTECT = 7,
    TOV_TEST_CONFIG_READ_FILE = 8,
    TOV_TEST_CALLBACKS_DISPATCH = 9,
    TOV_TEST_CALLBACKS_REGISTER = 10,
    TOV_TEST_CALLBACKS_UNREGISTER = 11,
    TOV_TEST_CALLBACKS_REGISTER_SPECIFIC = 12,
    TOV_TEST_STACK_SWITCH = 13,
    TOV_TEST_DO_CALLBACK = 14,
    TOV_TEST_SIMULATE_SUSPEND_RESUME = 15,
    TOV_TEST_SIMULATE_MULTIPLE_SUSPEND_RESUME = 16,
    TOV_TEST_QUERY_MULTIPLE_SUSPEND_RESUME_FINISHED = 17,
    TOV_TEST_RUN_ON_OS_THREAD = 18, /* called without the global lock */
    TOV_TEST_DO_OS_WAIT = 19,
    TOV_TEST_POST_ROTATE = 20,
    TOV_TEST_OS_THREAD_CALLBACK = 21,
    TOV_TEST_TAKE_SCREENSHOT = 22,
    TOV_TEST_RELEASE_SCREENSHOT = 23,
    TOV_TEST_LOCK = 24,
    TOV_TEST_NO_LOCK = 25, /* called without the global lock */
    TOV_TEST_DEBUG_BACKTRACE = 26,
    TOV_TEST_DEBUG_BACKTRACE_SYMBOLS = 27,
    TOV_TEST_DEBUG_BACKTRACE_SYMBOLS_FREE = 28,
    TOV_TEST_DEBUG_SIGNAL_ACTION = 29,
    TOV_TEST_DEBUG_SIGNAL_STACK = 30,
    TOV_TEST_SET_BACKTRACE_CALLBACK = 31,
    TOV_TEST_ENTRY_COUNT = 32
};

/* Results of the stack-switch check. */
enum { TOV_TEST_STACK_SWITCH_NO_FUNCTION = -2, TOV_TEST_STACK_SWITCH_MISMATCH = -3 };

TOV_END_DECLS

#endif
