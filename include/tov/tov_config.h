/* Config: the loader's configuration settings, looked up by group and key or by setting hash. */
#ifndef TOV_CONFIG_H
#define TOV_CONFIG_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Error codes of the Config module (tovConfigGetError). */
enum {
    TOV_CONFIG_ERROR_BAD_ARGUMENT = 1,
    TOV_CONFIG_ERROR_NO_SUCH_SETTING = 4,
    TOV_CONFIG_ERROR_NOT_AN_INTEGER = 6
};

/* Size of the buffer a string getter fills: at most 255 characters and a terminator. */
#define TOV_CONFIG_STRING_SIZE 256

/* A setting's hash: djb2 over the group name followed by the key, with A-Z folded to a-z. */
tovResult tovConfigGetInt(const char *group, const char *key, int32_t *out) TOV_NOEXCEPT;
tovResult tovConfigGetIntHash(uint32_t hash, int32_t *out) TOV_NOEXCEPT;
tovResult tovConfigGetString(const char *group, const char *key, char *out) TOV_NOEXCEPT;
tovResult tovConfigGetStringHash(uint32_t hash, char *out) TOV_NOEXCEPT;

/* tovConfigGetError and tovConfigGetErrorString are declared in tov_error.h. */

TOV_END_DECLS

#endif
