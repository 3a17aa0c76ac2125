/* The Clipboard extension ("tovClipboard"): the system clipboard as text. */
#ifndef TOV_CLIPBOARD_H
#define TOV_CLIPBOARD_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* The extension's table, in this order. */
const char *tovClipboardGetErrorString(void) TOV_NOEXCEPT;
int32_t tovClipboardGetError(void) TOV_NOEXCEPT;
/* Puts text on the clipboard; always 0. */
tovResult tovClipboardSetText_wrap(const char *text) TOV_NOEXCEPT;
/* Copies at most size - 1 bytes of the clipboard's text and a terminating zero into buffer and
 * returns the text's full length in bytes, which may exceed what was copied; 0, with buffer
 * untouched, when the clipboard holds no text. A null buffer or a size below 1 receives
 * nothing. */
int32_t tovClipboardGetText_wrap(char *buffer, int32_t size) TOV_NOEXCEPT;

void tovClipboardRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
