/* Callbacks the game registers with the modules: every module that raises events has a
 * Register and an UnRegister on its callback ids. A registered function runs on the thread that
 * registered it, inside that thread's yield, with the global lock released. */
#ifndef TOV_CALLBACKS_H
#define TOV_CALLBACKS_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Called with the event's system data and the registration's user data. */
typedef int32_t (*tovCallback)(void *systemData, void *userData);

/* Number of callback ids of each module's group (valid ids are 0 to count - 1). */
enum {
    TOV_CALLBACK_COUNT_DEVICE = 34,
    TOV_CALLBACK_COUNT_SURFACE = 3,
    TOV_CALLBACK_COUNT_AUDIO = 3,
    TOV_CALLBACK_COUNT_POINTER = 5,
    TOV_CALLBACK_COUNT_DEBUG = 2,
    TOV_CALLBACK_COUNT_VIDEO = 3,
    TOV_CALLBACK_COUNT_SOCKET = 5,
    TOV_CALLBACK_COUNT_KEYBOARD = 2,
    TOV_CALLBACK_COUNT_GL = 2
};

/* Register fails with the module's error 1 (null function, id out of range) or 3 (already
 * registered on this thread); UnRegister fails with 4 when nothing was registered. Callback
 * id -1 unregisters every callback of the module on the calling thread. */
tovResult tovSurfaceRegister(int32_t callbackId, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovSurfaceUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;
tovResult tovAudioRegister(int32_t callbackId, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovAudioUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;
tovResult tovPointerRegister(int32_t callbackId, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovPointerUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;
tovResult tovDebugRegister(int32_t callbackId, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovDebugUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;
tovResult tovVideoRegister(int32_t callbackId, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovVideoUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;
tovResult tovKeyboardRegister(int32_t callbackId, tovCallback function,
                              void *userData) TOV_NOEXCEPT;
tovResult tovKeyboardUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;
tovResult tovGLRegister(int32_t callbackId, tovCallback function, void *userData) TOV_NOEXCEPT;
tovResult tovGLUnRegister(int32_t callbackId, tovCallback function) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
