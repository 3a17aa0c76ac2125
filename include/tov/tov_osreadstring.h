/* The OSReadString extension ("tovOSReadString"): a line of text asked from the user in a modal
 * dialog. Entries 0 and 1 are these two functions, repeated as entries 2 and 3. */
#ifndef TOV_OSREADSTRING_H
#define TOV_OSREADSTRING_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Flags: secure entry, then the first of the e-mail, URL and number-pad keyboards. */
enum {
    TOV_OSREADSTRING_SECURE = 1,
    TOV_OSREADSTRING_EMAIL = 2,
    TOV_OSREADSTRING_URL = 4,
    TOV_OSREADSTRING_NUMBER = 8
};

/* The entered text (at most 511 bytes, valid until the next request), or null when the user
 * cancelled. The calling thread keeps yielding while the dialog is open. */
const char *tovOSReadStringUTF8(const char *prompt, int32_t flags) TOV_NOEXCEPT;
const char *tovOSReadStringUTF8WithDefault(const char *prompt, const char *defaultText,
                                           int32_t flags) TOV_NOEXCEPT;

void tovOSReadStringRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
