/* The tovThread extension: application threads, locks and semaphores. A game looks the
 * extension up by name ("tovThread") and calls its entries by index. */
#ifndef TOV_THREAD_H
#define TOV_THREAD_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* A thread's game function: receives the user data, returns the exit value. */
typedef int32_t (*tovThreadFunction)(void *userData);
/* Run once when the thread ends, whichever way it ends. */
typedef void (*tovThreadCleanupFunction)(void);
/* Queued with tovThreadEnqueueCallback; runs on the target thread at its next yield. */
typedef int32_t (*tovThreadCallbackFunction)(void *systemData, void *userData);

/* Entry indices of the extension's table. */
enum {
    TOV_THREAD_ENTRY_GET_ERROR_STRING = 0,
    TOV_THREAD_ENTRY_GET_ERROR = 1,
    TOV_THREAD_ENTRY_COUNT = 2,
    TOV_THREAD_ENTRY_CREATE = 3,
    TOV_THREAD_ENTRY_GET_CURRENT = 4,
    TOV_THREAD_ENTRY_EXIT = 5,
    TOV_THREAD_ENTRY_DETACH = 6,
    TOV_THREAD_ENTRY_JOIN = 7,
    TOV_THREAD_ENTRY_CANCEL = 8,
    TOV_THREAD_ENTRY_LOCK_CREATE = 9,
    TOV_THREAD_ENTRY_LOCK_DESTROY = 10,
    TOV_THREAD_ENTRY_LOCK_ACQUIRE = 11,
    TOV_THREAD_ENTRY_LOCK_RELEASE = 12,
    TOV_THREAD_ENTRY_SEM_CREATE = 13,
    TOV_THREAD_ENTRY_SEM_DESTROY = 14,
    TOV_THREAD_ENTRY_SEM_WAIT = 15,
    TOV_THREAD_ENTRY_SEM_POST = 16,
    TOV_THREAD_ENTRY_SEM_GET_VALUE = 17,
    TOV_THREAD_ENTRY_ENQUEUE_CALLBACK = 18
};

/* Timeouts of LockAcquire and SemWait. */
#define TOV_THREAD_WAIT_FOREVER (-1)
#define TOV_THREAD_NO_WAIT 0

/* Error codes of the extension (tovThreadGetError). */
enum {
    TOV_THREAD_ERR_BAD_ARGUMENT = 1,
    TOV_THREAD_ERR_ALREADY_CANCELLED = 3,
    TOV_THREAD_ERR_PLATFORM = 9,
    TOV_THREAD_ERR_TIMEOUT = 1000,
    TOV_THREAD_ERR_NOT_OWNER = 1001
};

/* The entries, as the table hands them out. */
typedef const char *(*tovThreadGetErrorStringFn)(void);
typedef int32_t (*tovThreadGetErrorFn)(void);
typedef int32_t (*tovThreadCountFn)(void);
typedef int32_t (*tovThreadCreateFn)(tovThreadFunction function, void *userData,
                                     tovThreadCleanupFunction cleanup, int32_t stackSize,
                                     void *stack);
typedef int32_t (*tovThreadGetCurrentFn)(void);
typedef void (*tovThreadExitFn)(int32_t value);
typedef tovResult (*tovThreadDetachFn)(int32_t handle);
typedef tovResult (*tovThreadJoinFn)(int32_t handle, int32_t *exitValue);
typedef tovResult (*tovThreadCancelFn)(int32_t handle);
typedef int32_t (*tovThreadLockCreateFn)(void);
typedef tovResult (*tovThreadLockDestroyFn)(int32_t handle);
typedef tovResult (*tovThreadLockAcquireFn)(int32_t handle, int32_t timeoutMs);
typedef tovResult (*tovThreadLockReleaseFn)(int32_t handle);
typedef int32_t (*tovThreadSemCreateFn)(int32_t initialCount);
typedef tovResult (*tovThreadSemDestroyFn)(int32_t handle);
typedef tovResult (*tovThreadSemWaitFn)(int32_t handle, int32_t timeoutMs);
typedef tovResult (*tovThreadSemPostFn)(int32_t handle);
typedef tovResult (*tovThreadSemGetValueFn)(int32_t handle, int32_t *value);
typedef tovResult (*tovThreadEnqueueCallbackFn)(int32_t handle, tovThreadCallbackFunction function,
                                                void *userData);

TOV_END_DECLS

#endif
