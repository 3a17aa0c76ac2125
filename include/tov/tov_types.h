/* Types shared by the loader and every game image: results, words, handles, module ids. */
#ifndef TOV_TYPES_H
#define TOV_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define TOV_EXTERN_C extern "C"
#define TOV_BEGIN_DECLS extern "C" {
#define TOV_END_DECLS }
#define TOV_NOEXCEPT noexcept
#define TOV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TOV_EXTERN_C
#define TOV_BEGIN_DECLS
#define TOV_END_DECLS
#define TOV_NOEXCEPT
#define TOV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Result of every loader call that can fail. */
typedef int32_t tovResult;
#define TOV_RESULT_SUCCESS 0
#define TOV_RESULT_ERROR 1

/* A machine word: arguments, results, pointers and table entries crossing the boundary. */
typedef uintptr_t tovWord;

/* Game-visible booleans are 32-bit. */
typedef int32_t tovBool;

/* A function the loader calls back: timers, registrations and events hand it their system data
 * and the user data given when it was set up. */
typedef int32_t (*tovCallbackFn)(void *systemData, void *userData);

/* Module identifiers, used for errors and callbacks. Ids of 26 and above are extensions
 * (the djb2 hash of the lower-cased extension name). */
typedef int32_t tovDeviceID;
enum {
    TOV_DEVICE_ID_DEVICE = 0,
    TOV_DEVICE_ID_FILE = 1,
    TOV_DEVICE_ID_SURFACE = 2,
    TOV_DEVICE_ID_AUDIO = 3,
    TOV_DEVICE_ID_POINTER = 6,
    TOV_DEVICE_ID_DEBUG = 7,
    TOV_DEVICE_ID_VIDEO = 8,
    TOV_DEVICE_ID_MEMORY = 9,
    TOV_DEVICE_ID_SOUND = 11,
    TOV_DEVICE_ID_SOCKET = 12,
    TOV_DEVICE_ID_KEYBOARD = 13,
    TOV_DEVICE_ID_TIMER = 14,
    TOV_DEVICE_ID_SECURESTORAGE = 16,
    TOV_DEVICE_ID_VIBRA = 17,
    TOV_DEVICE_ID_CONFIG = 18,
    TOV_DEVICE_ID_GL = 20,
    TOV_DEVICE_ID_COMPRESSION = 21,
    TOV_DEVICE_ID_CRYPTO = 22,
    TOV_DEVICE_ID_EXT = 24,
    TOV_DEVICE_ID_ACCELEROMETER = 25,
    /* Number of per-thread module error slots; ids from here on are extensions. */
    TOV_DEVICE_ID_MODULE_COUNT = 26,
    /* Lifecycle notices to loader modules and extensions. */
    TOV_DEVICE_ID_LIFECYCLE = 200
};

/* Module start mask (tovDeviceInit, tovDeviceTerminate, tovDeviceIsInitialised). */
enum {
    TOV_MODULE_VIDEO = 0x1,
    TOV_MODULE_SOUND = 0x2,
    TOV_MODULE_AUDIO = 0x4,
    TOV_MODULE_THREADCORE = 0x8,
    TOV_MODULE_POINTER = 0x10,
    TOV_MODULE_KEYBOARD = 0x20,
    TOV_MODULE_SURFACE = 0x40,
    TOV_MODULE_VIBRA = 0x80,
    TOV_MODULE_TIMER = 0x100,
    TOV_MODULE_SECURESTORAGE = 0x200,
    TOV_MODULE_DEBUG = 0x2000,
    TOV_MODULE_FILE = 0x4000,
    TOV_MODULE_CONFIG = 0x10000,
    TOV_MODULE_MEMORY = 0x20000,
    TOV_MODULE_SOCKET = 0x40000,
    TOV_MODULE_GL = 0x80000,
    TOV_MODULE_ERROR = 0x100000,
    TOV_MODULE_COMPRESSION = 0x200000,
    TOV_MODULE_CALLBACKS = 0x1000000,
    TOV_MODULE_FIBRE = 0x2000000,
    TOV_MODULE_CRYPTO = 0x4000000,
    TOV_MODULE_EXT = 0x8000000,
    TOV_MODULE_PLATFORM = 0x10000000,
    TOV_MODULE_ACCELEROMETER = 0x20000000
};

/* Handles handed to the game: one range per kind, base + slot. */
enum {
    TOV_HANDLE_FILE_BASE = 1000,
    TOV_HANDLE_FILE_COUNT = 32,
    TOV_HANDLE_SOCKET_BASE = 3000,
    TOV_HANDLE_SOCKET_COUNT = 32,
    TOV_HANDLE_THREAD_BASE = 4000,
    TOV_HANDLE_THREAD_COUNT = 128,
    TOV_HANDLE_LOCK_BASE = 5000,
    TOV_HANDLE_LOCK_COUNT = 4096,
    TOV_HANDLE_SEMAPHORE_BASE = 6000,
    TOV_HANDLE_SEMAPHORE_COUNT = 4096,
    TOV_HANDLE_DECOMPRESSION_FIRST = 1,
    TOV_HANDLE_DECOMPRESSION_COUNT = 4
};

/* Error codes every module shares; the others are each module's own. */
enum {
    TOV_ERROR_NONE = 0,
    TOV_ERROR_BAD_ARGUMENT = 1,
    TOV_ERROR_NOT_INITIALISED = 5
};

TOV_STATIC_ASSERT(sizeof(tovResult) == 4, "tovResult is a 32-bit result");
TOV_STATIC_ASSERT(sizeof(tovDeviceID) == 4, "tovDeviceID is 32-bit");
TOV_STATIC_ASSERT(sizeof(tovWord) == sizeof(void *), "a word holds a pointer");
TOV_STATIC_ASSERT(sizeof(tovWord) == 8, "the image ABI is x86-64");

#endif
