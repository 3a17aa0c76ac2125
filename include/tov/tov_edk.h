/* The extension development interface: how an extension registers its table with the loader
 * and reaches the loader's errors, memory, callbacks, UI thread and application shell. Built-in
 * extensions and extension bridges use it; the game does not. */
#ifndef TOV_EDK_H
#define TOV_EDK_H

#include <stdarg.h>

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Flag word of a table entry. */
enum {
    TOV_EXT_FLAG_FAST = 0x10,   /* at most four register arguments */
    TOV_EXT_FLAG_NO_LOCK = 0x40 /* called without the global lock */
};

/* Run at the first lookup; 1 means failure (the extension stays unavailable). */
typedef int32_t (*tovExtInitFn)(void);
typedef void (*tovExtTerminateFn)(void);
/* Called after a queued event has been delivered, with the last callback's result. */
typedef void (*tovEdkCompletionFn)(uint32_t id, int32_t callbackId, void *systemData,
                                   void *instance, int32_t lastResult, void *completionUserData);

/* Registers an extension under name (kept by pointer, not copied). functionTable holds
 * tableSize bytes (8 an entry) and flagTable, when given, one 32-bit flag word per entry; both
 * are copied. globalsSize bytes of zeroed globals are allocated at the first lookup. At most 64
 * extensions are kept; later registrations are dropped. */
void tovExtRegister(const char *name, const tovWord *functionTable, int32_t tableSize,
                    const uint32_t *flagTable, tovExtInitFn init, tovExtTerminateFn terminate,
                    int32_t globalsSize) TOV_NOEXCEPT;
void tovEdkRegister(const char *name, const tovWord *functionTable, int32_t tableSize,
                    const uint32_t *flagTable, tovExtInitFn init, tovExtTerminateFn terminate,
                    int32_t globalsSize) TOV_NOEXCEPT;

/* Errors: an extension's slot is its id (the hash of its name), shared by all threads. */
int32_t tovEdkErrorSet(uint32_t id, int32_t code, int32_t priority) TOV_NOEXCEPT;
int32_t tovEdkErrorGet(uint32_t id) TOV_NOEXCEPT;
/* Error texts are not kept: these do nothing. */
void tovEdkErrorSetString(const char *format, ...) TOV_NOEXCEPT;
void tovEdkErrorSetStringV(const char *format, va_list arguments) TOV_NOEXCEPT;
/* The extension's globals block, or null when it has none. */
void *tovEdkGlobalsGet(uint32_t id) TOV_NOEXCEPT;

/* Direct OS allocations; report non-zero shows a message when memory runs out. */
void *tovEdkMallocOS(size_t size, int32_t report) TOV_NOEXCEPT;
void *tovEdkReallocOS(void *block, size_t size, int32_t report) TOV_NOEXCEPT;
void tovEdkFreeOS(void *block) TOV_NOEXCEPT;

/* Callbacks of the extension's group (its id). Registrations made on the UI thread while it
 * serves a run-on-UI-thread request belong to the thread that made the request. */
tovResult tovEdkCallbacksRegister(uint32_t id, int32_t count, int32_t callbackId, void *function,
                                  void *userData, int32_t exclusive) TOV_NOEXCEPT;
tovResult tovEdkCallbacksRegisterSpecific(uint32_t id, int32_t count, int32_t callbackId,
                                          void *function, void *userData, int32_t exclusive,
                                          void *instance) TOV_NOEXCEPT;
tovResult tovEdkCallbacksRegisterInternal(uint32_t id, int32_t count, int32_t callbackId,
                                          void *function, void *userData,
                                          int32_t exclusive) TOV_NOEXCEPT;
tovResult tovEdkCallbacksUnRegister(uint32_t id, int32_t count, int32_t callbackId, void *function,
                                    void *instance) TOV_NOEXCEPT;
int32_t tovEdkCallbacksIsRegistered(uint32_t id, int32_t callbackId, void *instance) TOV_NOEXCEPT;
/* Queues an event for the registered callbacks; completion (or null) runs after delivery. */
tovResult tovEdkCallbacksEnqueue(uint32_t id, int32_t callbackId, void *systemData, uint32_t size,
                                 void *instance, int32_t oneShot, tovEdkCompletionFn completion,
                                 void *completionUserData) TOV_NOEXCEPT;

/* Runs function on the UI thread with argumentCount word arguments (pass every argument as a
 * tovWord or a pointer), waits and returns its result. */
tovWord tovEdkThreadRunOnOS(void *function, int32_t argumentCount, ...) TOV_NOEXCEPT;
tovWord tovEdkThreadRunOnOSV(void *function, int32_t argumentCount, va_list arguments) TOV_NOEXCEPT;

void *tovEdkLibraryGetSymbol(void *library, const char *name) TOV_NOEXCEPT;

/* The application shell and the device. */
void *tovEdkGetUIViewController(void) TOV_NOEXCEPT;
void *tovEdkGetUIView(void) TOV_NOEXCEPT;
int32_t tovEdkIPhoneGetVerMaj(void) TOV_NOEXCEPT;
int32_t tovEdkIPhoneGetVerMin(void) TOV_NOEXCEPT;
int32_t tovEdkGetOSOrientation(void) TOV_NOEXCEPT;
int32_t tovEdkDeviceIsAnIPad(void) TOV_NOEXCEPT;
int32_t tovEdkIPhoneSetAudioInputEnabled(void) TOV_NOEXCEPT;
/* "tmp://", or null while the temporary drive is inactive. */
const char *tovEdkIPhoneGetTempPathPrefix(void) TOV_NOEXCEPT;
/* The temporary directory (also made the root of "tmp://" when it has none), or null. */
const char *tovEdkIPhoneGetTempPath(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
