// Register and UnRegister of the modules' callback groups: game registrations owned by the
// calling thread, without instance.
#include "callbacks/callbacks.h"
#include "thread/thread.h"

// Expands to an extern "C" Register and UnRegister pair for one group. Register passes doRegister
// the group's id and callback count, the callback id, the function cast to void *, userData and
// the calling thread from tovThreadGetCurrent_internal, so the registration belongs to whichever
// thread makes the call. UnRegister forwards the same id, count, callback id and function to
// tovCallbacksUnRegister.
#define TOV_CALLBACK_GROUP(module, id, count)                                                      \
    extern "C" tovResult tov##module##Register(int32_t callbackId, tovCallback function,           \
                                               void *userData) noexcept {                          \
        return tov::callbacks::doRegister(id, count, callbackId,                                   \
                                          reinterpret_cast<void *>(function), userData, 0,         \
                                          nullptr, 0, tovThreadGetCurrent_internal());             \
    }                                                                                              \
    extern "C" tovResult tov##module##UnRegister(int32_t callbackId,                               \
                                                 tovCallback function) noexcept {                  \
        return tovCallbacksUnRegister(id, count, callbackId, reinterpret_cast<void *>(function),   \
                                      nullptr);                                                    \
    }

// Each line gives tov<module>Register and tov<module>UnRegister; for example, GL yields
// tovGLRegister. A new group needs its own TOV_DEVICE_ID_ and TOV_CALLBACK_COUNT_ constants.
TOV_CALLBACK_GROUP(Surface, TOV_DEVICE_ID_SURFACE, TOV_CALLBACK_COUNT_SURFACE)
TOV_CALLBACK_GROUP(Audio, TOV_DEVICE_ID_AUDIO, TOV_CALLBACK_COUNT_AUDIO)
TOV_CALLBACK_GROUP(Debug, TOV_DEVICE_ID_DEBUG, TOV_CALLBACK_COUNT_DEBUG)
TOV_CALLBACK_GROUP(Video, TOV_DEVICE_ID_VIDEO, TOV_CALLBACK_COUNT_VIDEO)
TOV_CALLBACK_GROUP(Keyboard, TOV_DEVICE_ID_KEYBOARD, TOV_CALLBACK_COUNT_KEYBOARD)
TOV_CALLBACK_GROUP(GL, TOV_DEVICE_ID_GL, TOV_CALLBACK_COUNT_GL)
