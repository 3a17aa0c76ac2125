/* The Pointer module: the primary pointer with five buttons and up to ten touches, latched once
 * a frame by tovPointerUpdate, and the events of callback ids 0 to 3 (device id 6).
 * tovPointerRegister and tovPointerUnRegister are declared in tov_callbacks.h, the error getters
 * in tov_error.h. */
#ifndef TOV_POINTER_H
#define TOV_POINTER_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Properties of tovPointerGetInt and tovPointerSetInt. */
enum {
    TOV_POINTER_AVAILABLE = 0,
    TOV_POINTER_MULTI_TOUCH = 4,
    TOV_POINTER_MAP_ON = 5,       /* set only */
    TOV_POINTER_MAP_ROTATION = 6, /* set only */
    TOV_POINTER_MAP_ORIGIN_X = 7,
    TOV_POINTER_MAP_ORIGIN_Y = 8,
    TOV_POINTER_MAP_WIDTH = 9,
    TOV_POINTER_MAP_HEIGHT = 10,
    TOV_POINTER_MAP_SCALE_X = 11, /* 4096 = 1.0 */
    TOV_POINTER_MAP_SCALE_Y = 12
};

/* Callback ids. */
enum {
    TOV_POINTER_EVENT_BUTTON = 0,
    TOV_POINTER_EVENT_MOTION = 1,
    TOV_POINTER_EVENT_TOUCH = 2,
    TOV_POINTER_EVENT_TOUCH_MOTION = 3
};

/* State bytes of buttons and touches: bit 0 down, bit 1 pressed and bit 2 released since the
 * last update; 5 answers a button or touch that does not exist. */
enum {
    TOV_POINTER_STATE_UP = 0,
    TOV_POINTER_STATE_DOWN = 1,
    TOV_POINTER_STATE_PRESSED = 3,
    TOV_POINTER_STATE_RELEASED = 4,
    TOV_POINTER_STATE_UNKNOWN = 5
};

/* The events' system data. */
typedef struct tovPointerButtonEvent {
    int32_t button;
    int32_t pressed; /* 1 pressed, 0 released */
    int32_t x, y;
} tovPointerButtonEvent;
TOV_STATIC_ASSERT(sizeof(tovPointerButtonEvent) == 16, "tovPointerButtonEvent is 16 bytes");

typedef struct tovPointerMotionEvent {
    int32_t x, y;
} tovPointerMotionEvent;
TOV_STATIC_ASSERT(sizeof(tovPointerMotionEvent) == 8, "tovPointerMotionEvent is 8 bytes");

typedef struct tovPointerTouchEvent {
    uint32_t touchId;
    int32_t pressed; /* 1 pressed, 0 released */
    int32_t x, y;
} tovPointerTouchEvent;
TOV_STATIC_ASSERT(sizeof(tovPointerTouchEvent) == 16, "tovPointerTouchEvent is 16 bytes");

typedef struct tovPointerTouchMotionEvent {
    uint32_t touchId;
    int32_t x, y;
} tovPointerTouchMotionEvent;
TOV_STATIC_ASSERT(sizeof(tovPointerTouchMotionEvent) == 12,
                  "tovPointerTouchMotionEvent is 12 bytes");

int32_t tovPointerGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovPointerSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
int32_t tovPointerGetState(int32_t button) TOV_NOEXCEPT;
int32_t tovPointerGetTouchState(uint32_t touchId) TOV_NOEXCEPT;
int32_t tovPointerGetX(void) TOV_NOEXCEPT;
int32_t tovPointerGetY(void) TOV_NOEXCEPT;
int32_t tovPointerGetTouchX(uint32_t touchId) TOV_NOEXCEPT;
int32_t tovPointerGetTouchY(uint32_t touchId) TOV_NOEXCEPT;
/* Latches the states and positions gathered since the last call; 1 when the module is not
 * started. */
int32_t tovPointerUpdate(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
