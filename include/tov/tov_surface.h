/* Surface: the description of a software surface, its pixel types and blit directions. */
#ifndef TOV_SURFACE_H
#define TOV_SURFACE_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* A pixel type is a 32-bit value built from bit fields: bits 0 to 3 the layout code, bits 4 to 6
 * the bytes per pixel (1 to 4), and one order bit: red in the highest colour field (RGB) or blue
 * in the highest (BGR). Pixels of 2 and 4 bytes are little-endian 16-bit and 32-bit values; a
 * 3-byte pixel is the low three bytes of its value, lowest first. */
typedef uint32_t tovSurfacePixelType;

#define TOV_SURFACE_PIXEL_LAYOUT(type) ((type)&0xFu)
#define TOV_SURFACE_PIXEL_BYTES(type) (((type) >> 4) & 0x7u)

enum { TOV_SURFACE_PIXEL_ORDER_RGB = 0x400, TOV_SURFACE_PIXEL_ORDER_BGR = 0x800 };

/* Layout codes, colour fields from the highest down (BGR order exchanges red and blue). */
enum {
    TOV_SURFACE_PIXEL_LAYOUT_444 = 1,  /* 4:4:4 in bits 0-11, bits 12-15 clear */
    TOV_SURFACE_PIXEL_LAYOUT_565 = 2,  /* 5:6:5 in bits 0-15 */
    TOV_SURFACE_PIXEL_LAYOUT_555 = 3,  /* 5:5:5 in bits 0-14, bit 15 set */
    TOV_SURFACE_PIXEL_LAYOUT_666 = 4,  /* 6:6:6 in bits 0-17, bits 24-31 set */
    TOV_SURFACE_PIXEL_LAYOUT_888 = 5,  /* 8:8:8 in bits 0-23, bits 24-31 set */
    TOV_SURFACE_PIXEL_LAYOUT_5551 = 6, /* 5:5:5 in bits 1-15, bit 0 (alpha) clear */
    TOV_SURFACE_PIXEL_LAYOUT_8888 = 7  /* 8:8:8 in bits 8-31, bits 0-7 (alpha) set */
};

/* The sixteen pixel types a surface can have. */
enum {
    TOV_SURFACE_PIXEL_TYPE_RGB444 = 0x421,
    TOV_SURFACE_PIXEL_TYPE_RGB565 = 0x422, /* the game surface's default */
    TOV_SURFACE_PIXEL_TYPE_RGB555 = 0x423,
    TOV_SURFACE_PIXEL_TYPE_RGB5551 = 0x426,
    TOV_SURFACE_PIXEL_TYPE_RGB888_24 = 0x435,
    TOV_SURFACE_PIXEL_TYPE_RGB666_32 = 0x444,
    TOV_SURFACE_PIXEL_TYPE_RGB888_32 = 0x445, /* the device surface's type */
    TOV_SURFACE_PIXEL_TYPE_RGB8888 = 0x447,
    TOV_SURFACE_PIXEL_TYPE_BGR444 = 0x821,
    TOV_SURFACE_PIXEL_TYPE_BGR565 = 0x822,
    TOV_SURFACE_PIXEL_TYPE_BGR555 = 0x823,
    TOV_SURFACE_PIXEL_TYPE_BGR5551 = 0x826,
    TOV_SURFACE_PIXEL_TYPE_BGR888_24 = 0x835,
    TOV_SURFACE_PIXEL_TYPE_BGR666_32 = 0x844,
    TOV_SURFACE_PIXEL_TYPE_BGR888_32 = 0x845,
    TOV_SURFACE_PIXEL_TYPE_BGR8888 = 0x847
};

/* How a surface is turned on its way to the screen. Destination (x, y) of a W x H source takes
 * source (x, y) for NORMAL, (y, H-1-x) for ROT90, (W-1-x, H-1-y) for ROT180 and (W-1-y, x) for
 * ROT270. NATIVE is never rotated, whatever the user orientation. */
typedef int32_t tovSurfaceBlitDirection;
enum {
    TOV_SURFACE_BLIT_DIR_NORMAL = 0,
    TOV_SURFACE_BLIT_DIR_ROT90 = 1, /* a quarter turn clockwise */
    TOV_SURFACE_BLIT_DIR_ROT180 = 2,
    TOV_SURFACE_BLIT_DIR_ROT270 = 3, /* a quarter turn counter-clockwise */
    TOV_SURFACE_BLIT_DIR_NATIVE = 4
};

/* One surface. */
typedef struct tovSurfaceInfo {
    uint32_t width;  /* pixels per row */
    uint32_t height; /* rows */
    int32_t pitch;   /* bytes from one row to the next, at least a row's pixels */
    tovSurfacePixelType pixelType;
    void *pixels; /* first byte of row 0 */
} tovSurfaceInfo;
TOV_STATIC_ASSERT(sizeof(tovSurfaceInfo) == 24, "tovSurfaceInfo is 24 bytes");
TOV_STATIC_ASSERT(offsetof(tovSurfaceInfo, pixels) == 16, "tovSurfaceInfo pixels at 16");

/* The Surface module: the game surface the game draws into and its presentation. */

/* Properties of tovSurfaceGetInt (and, for the orientation lock, tovSurfaceSetInt). */
enum {
    TOV_SURFACE_WIDTH = 0,
    TOV_SURFACE_HEIGHT = 1,
    TOV_SURFACE_PITCH = 2,
    TOV_SURFACE_PIXEL_TYPE = 3,
    TOV_SURFACE_DEVICE_WIDTH = 4,
    TOV_SURFACE_DEVICE_HEIGHT = 5,
    TOV_SURFACE_DEVICE_PIXEL_TYPE = 6,
    TOV_SURFACE_DEVICE_PITCH = 7,
    TOV_SURFACE_BLIT_DIRECTION = 8,
    TOV_SURFACE_USER_ORIENTATION = 11,
    TOV_SURFACE_DEVICE_WIDTH_QUANTISED = 12,
    TOV_SURFACE_DEVICE_HEIGHT_QUANTISED = 13,
    TOV_SURFACE_ORIENTATION_LOCK = 14 /* 0 free, 1 portrait, 2 landscape, 3 and 4 fixed */
};

/* Callback ids of the Surface group. */
enum {
    TOV_SURFACE_EVENT_COPYUP = 0,       /* tovSurfaceCopyupEvent; non-zero: the copy is done */
    TOV_SURFACE_EVENT_SIZE_CHANGED = 1, /* tovSurfaceSizeChangedEvent */
    TOV_SURFACE_EVENT_ORIENTATION = 2   /* the device orientation changed; no data */
};

/* Error codes of the Surface module's error slot. */
enum { TOV_SURFACE_ERROR_BAD_ARGUMENT = 1, TOV_SURFACE_ERROR_OUT_OF_MEMORY = 8 };

/* Before the game surface is copied to the device surface. */
typedef struct tovSurfaceCopyupEvent {
    tovSurfaceInfo source;      /* the game surface */
    tovSurfaceInfo destination; /* the device surface, or the game surface while turned */
    int32_t x;
    int32_t y;
    int32_t width;  /* device width */
    int32_t height; /* device height */
    int32_t reserved;
} tovSurfaceCopyupEvent;
TOV_STATIC_ASSERT(sizeof(tovSurfaceCopyupEvent) == 72, "tovSurfaceCopyupEvent is 72 bytes");
TOV_STATIC_ASSERT(offsetof(tovSurfaceCopyupEvent, x) == 48, "tovSurfaceCopyupEvent x at 48");

/* After the game surface has been set up again for a new device size or orientation. */
typedef struct tovSurfaceSizeChangedEvent {
    uint8_t flag; /* 0: the device size changed, 1: the same size set up again */
    int32_t width;
    int32_t height;
    int32_t orientation;
    int32_t pitch;
} tovSurfaceSizeChangedEvent;
TOV_STATIC_ASSERT(sizeof(tovSurfaceSizeChangedEvent) == 20,
                  "tovSurfaceSizeChangedEvent is 20 bytes");

/* Chooses the game surface: a pixel type, a pitch (0: a packed row), the game's own pixels (null:
 * the module provides them) and a blit direction. 0, or 1 with the error slot set. */
tovResult tovSurfaceSetup(tovSurfacePixelType type, int32_t pitch, void *pixels,
                          tovSurfaceBlitDirection blitDirection) TOV_NOEXCEPT;
void *tovSurfacePtr(void) TOV_NOEXCEPT;
/* Adds a rectangle to the part of the game surface the next show copies. */
void tovSurfaceInvalidate(int32_t x, int32_t y, int32_t width, int32_t height) TOV_NOEXCEPT;
/* Presents the game surface: 0, or 1 when a change of the device size was applied instead. */
tovResult tovSurfaceShow(void) TOV_NOEXCEPT;
uint32_t tovSurfaceConvertRGB(uint32_t r, uint32_t g, uint32_t b) TOV_NOEXCEPT;
int32_t tovSurfaceGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovSurfaceSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
/* Only display 0 exists. */
tovResult tovSurfaceSetDisplayID(int32_t id) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
