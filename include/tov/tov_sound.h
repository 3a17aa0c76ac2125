/* Sound: 24 channels that play signed 16-bit mono PCM held by the game, and the records the
 * loader hands to the game's channel callbacks. */
#ifndef TOV_SOUND_H
#define TOV_SOUND_H

#include "tov_types.h"
#include "tov_callbacks.h"

TOV_BEGIN_DECLS

enum {
    /* Channels 0 to 23. */
    TOV_SOUND_CHANNEL_COUNT = 24,
    /* Highest input sample rate of a channel, in Hz. */
    TOV_SOUND_MAX_RATE = 262144,
    /* Full channel and master volume. */
    TOV_SOUND_MAX_VOLUME = 256
};

/* Channel callback ids. */
enum {
    TOV_SOUND_CALLBACK_END_OF_SAMPLE = 0,   /* tovSoundEndRecord; return non-zero to keep playing */
    TOV_SOUND_CALLBACK_MONO_GENERATOR = 1,  /* tovSoundFillRecord; returns the samples made */
    TOV_SOUND_CALLBACK_STOPPED = 2,         /* tovSoundStopRecord; result ignored */
    TOV_SOUND_CALLBACK_STEREO_GENERATOR = 3 /* tovSoundFillRecord; returns the frames made */
};

/* End of a pass of a channel's sound. The callback may hand over new data to continue with. */
typedef struct tovSoundEndRecord {
    int32_t channel;
    int32_t repeatsLeft; /* plays still to come; -1 for an endless sound */
    int16_t *newData;    /* out: samples to continue with, null on entry */
    int32_t newCount;    /* out: their number, 0 on entry */
    int32_t reserved;
} tovSoundEndRecord;

/* A channel went idle. Only the channel is set. */
typedef struct tovSoundStopRecord {
    int32_t channel;
    int32_t repeatsLeft;
    int16_t *newData;
    int32_t newCount;
    int32_t reserved;
} tovSoundStopRecord;

/* A generator fills the target itself: count samples (mono) or frames of two interleaved
 * samples (stereo). */
typedef struct tovSoundFillRecord {
    int32_t channel;
    int32_t reserved0;
    int16_t *target;
    int32_t count;
    int32_t mix;             /* 0: overwrite the target; non-zero: add into it */
    const int16_t *position; /* the channel's current input position */
    int32_t samplesLeft;     /* input samples left before the end */
    int32_t reserved1;
    uint8_t endOfSample; /* set by the generator when its sound has ended */
    uint8_t stereo;      /* 1 for the stereo generator */
    uint8_t padding[6];
} tovSoundFillRecord;

TOV_STATIC_ASSERT(sizeof(tovSoundEndRecord) == 24, "tovSoundEndRecord is 24 bytes");
TOV_STATIC_ASSERT(offsetof(tovSoundEndRecord, newData) == 8, "tovSoundEndRecord data at 8");
TOV_STATIC_ASSERT(offsetof(tovSoundEndRecord, newCount) == 16, "tovSoundEndRecord count at 16");
TOV_STATIC_ASSERT(sizeof(tovSoundStopRecord) == sizeof(tovSoundEndRecord),
                  "the stop record has the end record's layout");
TOV_STATIC_ASSERT(sizeof(tovSoundFillRecord) == 48, "tovSoundFillRecord is 48 bytes");
TOV_STATIC_ASSERT(offsetof(tovSoundFillRecord, target) == 8, "tovSoundFillRecord target at 8");
TOV_STATIC_ASSERT(offsetof(tovSoundFillRecord, position) == 24,
                  "tovSoundFillRecord position at 24");
TOV_STATIC_ASSERT(offsetof(tovSoundFillRecord, endOfSample) == 40,
                  "tovSoundFillRecord flags at 40");

/* Sound properties (tovSoundGetInt / tovSoundSetInt). */
enum {
    TOV_SOUND_MASTER_VOLUME = 0,  /* 0..256 */
    TOV_SOUND_OUTPUT_FREQ = 1,    /* read only */
    TOV_SOUND_DEFAULT_FREQ = 2,   /* rate of idle channels, 1..262144 */
    TOV_SOUND_NUMCHANNELS = 3,    /* read only */
    TOV_SOUND_USED_MASK = 4,      /* read only; bits from the channel count up read as used */
    TOV_SOUND_SUPPORTED = 5,      /* read only, 1 */
    TOV_SOUND_VOLUME_DEFAULT = 6, /* read only */
    TOV_SOUND_STEREO = 7          /* read only */
};

/* Channel properties (tovSoundChannelGetInt / tovSoundChannelSetInt). */
enum {
    TOV_SOUND_CHANNEL_PITCH = 0,    /* 16.16 against the default rate */
    TOV_SOUND_CHANNEL_FREQ = 1,     /* Hz */
    TOV_SOUND_CHANNEL_USERVAL = 2,  /* the game's own word */
    TOV_SOUND_CHANNEL_VOLUME = 3,   /* 0..256 */
    TOV_SOUND_CHANNEL_STATUS = 4,   /* read only: 1 while in use */
    TOV_SOUND_CHANNEL_PAUSED = 5    /* read only */
};

int32_t tovSoundGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovSoundSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
int32_t tovSoundGetFreeChannel(void) TOV_NOEXCEPT;
void tovSoundStopAllChannels(void) TOV_NOEXCEPT;
void tovSoundPauseAllChannels(void) TOV_NOEXCEPT;
void tovSoundResumeAllChannels(void) TOV_NOEXCEPT;
/* Plays count samples, repeat times (0: endless); further passes start loopFrom samples in. */
tovResult tovSoundChannelPlay(int32_t channel, const int16_t *samples, int32_t count,
                              int32_t repeat, int32_t loopFrom) TOV_NOEXCEPT;
tovResult tovSoundChannelStop(int32_t channel) TOV_NOEXCEPT;
tovResult tovSoundChannelPause(int32_t channel) TOV_NOEXCEPT;
tovResult tovSoundChannelResume(int32_t channel) TOV_NOEXCEPT;
tovResult tovSoundChannelRegister(int32_t channel, int32_t callbackId, tovCallback function,
                                  void *userData) TOV_NOEXCEPT;
/* channel -1: every channel; callbackId -1: ids 0 to 2. */
tovResult tovSoundChannelUnRegister(int32_t channel, int32_t callbackId) TOV_NOEXCEPT;
int32_t tovSoundChannelGetInt(int32_t channel, int32_t property) TOV_NOEXCEPT;
tovResult tovSoundChannelSetInt(int32_t channel, int32_t property, int32_t value) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
