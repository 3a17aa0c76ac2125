/* The Debug module: log lines, debug error dialogs, text drawn onto the software surface and
 * entry points for assertions, traces and debugger queries. */
#ifndef TOV_DEBUG_H
#define TOV_DEBUG_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Dialog types of tovDebugErrorShow: the buttons offered. */
enum {
    TOV_DEBUG_DIALOG_CONTINUE = 0,            /* "Continue" */
    TOV_DEBUG_DIALOG_CONTINUE_STOP = 1,       /* "Continue", "Stop" */
    TOV_DEBUG_DIALOG_CONTINUE_STOP_IGNORE = 2 /* "Continue", "Stop", "Ignore" */
};

/* The action chosen in a debug error dialog. */
enum { TOV_DEBUG_ACTION_CONTINUE = 0, TOV_DEBUG_ACTION_STOP = 1, TOV_DEBUG_ACTION_IGNORE = 2 };

/* Properties of tovDebugGetInt and tovDebugSetInt. */
enum {
    TOV_DEBUG_FONT_SCALE = 4, /* 1 to 40 */
    TOV_DEBUG_CHAR_WIDTH = 5, /* 6 times the scale */
    TOV_DEBUG_LINE_HEIGHT = 6 /* 9 times the scale */
};

/* Debug callback 1 receives the text of an error about to be shown; a last callback that
 * returns 0 handles the error and no dialog appears. */
enum { TOV_DEBUG_CALLBACK_ERROR = 1 };

/* Writes one line to the system log (a newline is added; at most 511 characters). */
void tovDebugOutputString(const char *text) TOV_NOEXCEPT;
/* Shows a debug error; returns the action chosen, 0 when nothing was shown. */
int32_t tovDebugErrorShow(int32_t dialogType, const char *text) TOV_NOEXCEPT;
/* Assertions are not shown on this system: always 0 (continue). */
int32_t tovDebugAssertShow(const char *text) TOV_NOEXCEPT;
/* Draws text onto the surface at (x, y). A grave accent followed by 1 (white), a (opaque
 * background), i (inverse), s (exclusive-or) or xRRGGBB (colour) changes the style. */
void tovDebugPrint(int32_t x, int32_t y, const char *text, int32_t wrap) TOV_NOEXCEPT;
int32_t tovDebugGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovDebugSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
uint8_t tovDebugIsDebuggerPresent(void) TOV_NOEXCEPT;
/* Traces are not kept on this system: these do nothing. */
void tovDebugTraceLine(const char *line) TOV_NOEXCEPT;
void tovDebugTraceFlush(void) TOV_NOEXCEPT;
void tovDebugTraceClearFile(void) TOV_NOEXCEPT;
uint8_t tovDebugTraceChannelSwitch(int32_t channel) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
