/* The Dialog extension ("tovDialog"): a native alert with a title, a message and up to three
 * buttons; the pressed button comes back to the game as callback 0. */
#ifndef TOV_DIALOG_H
#define TOV_DIALOG_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Argument of tovDialogAlertBox. Button 0 is required; button 1 may be null; button 2 is used
 * only when button 1 is given. The texts are read during the call only. */
typedef struct tovDialogAlertInfo {
    const char *message;
    const char *title;
    const char *buttons[3];
    int32_t id; /* handed back with the button event */
} tovDialogAlertInfo;
TOV_STATIC_ASSERT(sizeof(tovDialogAlertInfo) == 48, "tovDialogAlertInfo layout");
TOV_STATIC_ASSERT(offsetof(tovDialogAlertInfo, id) == 40, "tovDialogAlertInfo layout");

/* Payload of callback 0 (a button was pressed). */
typedef struct tovDialogButtonEvent {
    int32_t id;     /* the alert's id */
    int32_t button; /* 0, 1 or 2 in the order the buttons were given */
} tovDialogButtonEvent;
TOV_STATIC_ASSERT(sizeof(tovDialogButtonEvent) == 8, "tovDialogButtonEvent layout");

enum { TOV_DIALOG_CALLBACK_BUTTON = 0, TOV_DIALOG_CALLBACK_COUNT = 1 };

/* The extension's table, in this order. */
const char *tovDialogGetErrorString(void) TOV_NOEXCEPT;
int32_t tovDialogGetError(void) TOV_NOEXCEPT;
tovResult tovDialogRegister(int32_t callbackId, tovCallbackFn function,
                            void *userData) TOV_NOEXCEPT;
tovResult tovDialogUnRegister(int32_t callbackId, tovCallbackFn function) TOV_NOEXCEPT;
/* Shows the alert and returns 0 at once, before the user answers. */
tovResult tovDialogAlertBox_wrap(const tovDialogAlertInfo *info) TOV_NOEXCEPT;

/* The extension's registration function. */
void tovDialogRegisterExt(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
