/* The image picker extension ("tovImagePicker"): photos and videos chosen from the device's
 * library with the system picker, handed back as memory buffers or files, and saves to the
 * photo album. The game reaches it through the extension's function table. */
#ifndef TOV_IMAGEPICKER_H
#define TOV_IMAGEPICKER_H

#include "tov_types.h"

TOV_BEGIN_DECLS

typedef int32_t tovImagePickerFormat;
enum {
    TOV_IMAGEPICKER_FORMAT_ANY = 0, /* images and videos may be picked */
    TOV_IMAGEPICKER_FORMAT_JPG = 1,
    TOV_IMAGEPICKER_FORMAT_PNG = 2,
    TOV_IMAGEPICKER_FORMAT_BMP = 3,
    TOV_IMAGEPICKER_FORMAT_GIF = 4,
    TOV_IMAGEPICKER_FORMAT_VIDEO = 5,
    TOV_IMAGEPICKER_FORMAT_UNKNOWN = 7 /* refused by the pick calls */
};

/* One picked item, owned by the extension until tovImagePickerReset. */
typedef struct tovImagePickerResult {
    tovImagePickerFormat format;
    void *data;     /* the media bytes, or a NUL-terminated path when isFile is 1 */
    int32_t size;   /* bytes of data; for a path its length plus 1 */
    uint8_t isFile; /* 1: data is a path */
} tovImagePickerResult;
TOV_STATIC_ASSERT(sizeof(tovImagePickerResult) == 24, "tovImagePickerResult is 24 bytes");
TOV_STATIC_ASSERT(offsetof(tovImagePickerResult, data) == 8, "tovImagePickerResult data at 8");

/* Entries of the function table, in order. */
enum {
    TOV_IMAGEPICKER_GET_ERROR_STRING = 0,
    TOV_IMAGEPICKER_GET_ERROR = 1,
    TOV_IMAGEPICKER_TO_FILE_PATH = 2,
    TOV_IMAGEPICKER_TO_BUFFER = 3,
    TOV_IMAGEPICKER_GET_COUNT = 4,
    TOV_IMAGEPICKER_GET_INDEX = 5,
    TOV_IMAGEPICKER_RESET = 6,
    TOV_IMAGEPICKER_SAVE_TO_GALLERY = 7,
    TOV_IMAGEPICKER_ENTRY_COUNT = 8
};

/* Callbacks of the extension's group. 0: a save to the album finished (system data: int32 0
 * saved, 6 failed; instance: the saved result; one-shot). 1: a pick call returned (system data:
 * int32 outcome, 1 picked, 0 cancelled, -1 failed). */
enum {
    TOV_IMAGEPICKER_CALLBACK_SAVED = 0,
    TOV_IMAGEPICKER_CALLBACK_PICKED = 1,
    TOV_IMAGEPICKER_CALLBACK_COUNT = 2
};

TOV_END_DECLS

#endif
