/* Every module's error getters: GetError returns and clears the calling thread's code for the
 * module; GetErrorString gives an empty text (modules keep no error texts). */
#ifndef TOV_ERROR_H
#define TOV_ERROR_H

#include "tov_types.h"

TOV_BEGIN_DECLS

#define TOV_ERROR_GETTERS(module)                                                                  \
    int32_t tov##module##GetError(void) TOV_NOEXCEPT;                                              \
    const char *tov##module##GetErrorString(void) TOV_NOEXCEPT;

TOV_ERROR_GETTERS(Device)
TOV_ERROR_GETTERS(File)
TOV_ERROR_GETTERS(Surface)
TOV_ERROR_GETTERS(Audio)
TOV_ERROR_GETTERS(Pointer)
TOV_ERROR_GETTERS(Debug)
TOV_ERROR_GETTERS(Video)
TOV_ERROR_GETTERS(Memory)
TOV_ERROR_GETTERS(Sound)
TOV_ERROR_GETTERS(Socket)
TOV_ERROR_GETTERS(Keyboard)
TOV_ERROR_GETTERS(Timer)
TOV_ERROR_GETTERS(SecureStorage)
TOV_ERROR_GETTERS(Vibra)
TOV_ERROR_GETTERS(Config)
TOV_ERROR_GETTERS(GL)
TOV_ERROR_GETTERS(Compression)
TOV_ERROR_GETTERS(Crypto)
TOV_ERROR_GETTERS(Ext)
TOV_ERROR_GETTERS(Accelerometer)

#undef TOV_ERROR_GETTERS

TOV_END_DECLS

#endif
