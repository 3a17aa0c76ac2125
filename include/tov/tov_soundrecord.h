/* The sound recording extension ("tovSoundRecord"): 16-bit PCM from the device's microphone,
 * handed to a callback of the game block by block. The game reaches it through the
 * extension's function table. */
#ifndef TOV_SOUNDRECORD_H
#define TOV_SOUNDRECORD_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* One block for the recording callback (its system data). */
typedef struct tovSoundRecordBlock {
    int16_t *samples; /* interleaved in stereo; null with status 5 */
    int32_t count;    /* frames */
    int32_t status;   /* TOV_SOUNDRECORD_STATUS_* */
} tovSoundRecordBlock;
TOV_STATIC_ASSERT(sizeof(tovSoundRecordBlock) == 16, "tovSoundRecordBlock is 16 bytes");

/* The recording callback: (tovSoundRecordBlock *block, void *userData); its result is ignored. */
typedef int32_t (*tovSoundRecordCallback)(void *block, void *userData);

enum {
    TOV_SOUNDRECORD_STATUS_DATA = 0,
    TOV_SOUNDRECORD_STATUS_INPUT_LOST = 5 /* recording has stopped */
};

/* Entries of the function table, in order. */
enum {
    TOV_SOUNDRECORD_GET_ERROR_STRING = 0,
    TOV_SOUNDRECORD_GET_ERROR = 1,
    TOV_SOUNDRECORD_GET_INT = 2,
    TOV_SOUNDRECORD_SET_INT = 3,
    TOV_SOUNDRECORD_START = 4, /* (callback, userData) */
    TOV_SOUNDRECORD_STOP = 5,
    TOV_SOUNDRECORD_ENTRY_COUNT = 6
};

/* Properties of GetInt and SetInt (4 is read-only). */
enum {
    TOV_SOUNDRECORD_PROP_RECORDING = 0,
    TOV_SOUNDRECORD_PROP_VOLUME = 1, /* 0..256 */
    TOV_SOUNDRECORD_PROP_STEREO = 2,
    TOV_SOUNDRECORD_PROP_SAMPLE_RATE = 3,
    TOV_SOUNDRECORD_PROP_INPUT_AVAILABLE = 4
};

/* Error codes. */
enum {
    TOV_SOUNDRECORD_ERROR_BAD_ARGUMENT = 1,
    TOV_SOUNDRECORD_ERROR_NO_INPUT = 5,
    TOV_SOUNDRECORD_ERROR_STATE = 14 /* already recording, or not recording */
};

TOV_END_DECLS

#endif
