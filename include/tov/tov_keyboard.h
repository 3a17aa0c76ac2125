/* The Keyboard module: key states of codes 0 to 213 latched once a frame by tovKeyboardUpdate,
 * key events (callback 0) and character events (callback 1) on device id 13, a 16-character
 * queue, abstract game keys 200 to 210, and key names. tovKeyboardRegister and
 * tovKeyboardUnRegister are declared in tov_callbacks.h, the error getters in tov_error.h. */
#ifndef TOV_KEYBOARD_H
#define TOV_KEYBOARD_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Properties of tovKeyboardGetInt and tovKeyboardSetInt. */
enum {
    TOV_KEYBOARD_HAS_KEYPAD = 0,
    TOV_KEYBOARD_HAS_ALPHA_KEYS = 1,
    TOV_KEYBOARD_HAS_DIRECTION_KEYS = 2,
    TOV_KEYBOARD_DIRECTION_ROTATION = 3,
    TOV_KEYBOARD_CHAR_INPUT = 4 /* 0 or 1; on shows the soft keyboard */
};

/* Callback ids. */
enum { TOV_KEYBOARD_EVENT_KEY = 0, TOV_KEYBOARD_EVENT_CHAR = 1 };

/* Some key codes. */
enum {
    TOV_KEY_ESC = 1,
    TOV_KEY_BACKSPACE = 3,
    TOV_KEY_ENTER = 4,
    TOV_KEY_SPACE = 8,
    TOV_KEY_LEFT = 9,
    TOV_KEY_UP = 10,
    TOV_KEY_RIGHT = 11,
    TOV_KEY_DOWN = 12,
    TOV_KEY_0 = 13,
    TOV_KEY_A = 23,
    TOV_KEY_RSK = 72,
    TOV_KEY_LSK = 73,
    TOV_KEY_OK = 78,
    TOV_KEY_BACK = 126,
    TOV_KEY_MENU = 127,
    TOV_KEY_ABS_GAME_A = 200,
    TOV_KEY_ABS_BSK = 210,
    TOV_KEY_COUNT = 214
};

/* A character from tovKeyboardGetChar when the queue is empty. */
#define TOV_KEYBOARD_NO_CHAR 0xFFFF

/* The longest display name with its NUL. */
#define TOV_KEYBOARD_NAME_SIZE 13

/* The events' system data. */
typedef struct tovKeyboardKeyEvent {
    int32_t key;
    int32_t pressed; /* 1 pressed, 0 released */
} tovKeyboardKeyEvent;
TOV_STATIC_ASSERT(sizeof(tovKeyboardKeyEvent) == 8, "tovKeyboardKeyEvent is 8 bytes");

typedef struct tovKeyboardCharEvent {
    uint16_t character; /* a UTF-16 code unit */
} tovKeyboardCharEvent;
TOV_STATIC_ASSERT(sizeof(tovKeyboardCharEvent) == 2, "tovKeyboardCharEvent is 2 bytes");

int32_t tovKeyboardGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovKeyboardSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
int32_t tovKeyboardGetState(int32_t key) TOV_NOEXCEPT;
/* The lowest code below 200 pressed since the previous update, else 0. */
int32_t tovKeyboardAnyKey(void) TOV_NOEXCEPT;
uint16_t tovKeyboardGetChar(void) TOV_NOEXCEPT;
/* Writes the key's name into buffer (at least TOV_KEYBOARD_NAME_SIZE bytes), followed by a NUL
 * when terminate is non-zero; 1 for an abstract key with no mapping (nothing written). */
int32_t tovKeyboardGetDisplayName(char *buffer, int32_t key, int32_t terminate) TOV_NOEXCEPT;
void tovKeyboardClearState(void) TOV_NOEXCEPT;
int32_t tovKeyboardUpdate(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
