/* Audio: compressed tracks played from files or memory on 16 channels, one of them current. */
#ifndef TOV_AUDIO_H
#define TOV_AUDIO_H

#include "tov_types.h"
#include "tov_callbacks.h"

TOV_BEGIN_DECLS

/* Codecs (tovAudioIsCodecSupported). */
typedef enum tovAudioCodec {
    TOV_AUDIO_CODEC_MIDI = 1,
    TOV_AUDIO_CODEC_MP3 = 2,
    TOV_AUDIO_CODEC_AAC = 3,
    TOV_AUDIO_CODEC_AACPLUS = 4,
    TOV_AUDIO_CODEC_QCP = 5,
    TOV_AUDIO_CODEC_PCM = 6,
    TOV_AUDIO_CODEC_SPF = 7,
    TOV_AUDIO_CODEC_AMR = 8
} tovAudioCodec;

/* Properties (tovAudioGetInt / tovAudioSetInt); 0, 1, 2 and 8 act on the current channel. */
enum {
    TOV_AUDIO_VOLUME = 0,         /* 0..256 */
    TOV_AUDIO_STATUS = 1,         /* 0 stopped, 1 playing, 2 paused, 3 failed */
    TOV_AUDIO_POSITION = 2,       /* ms; set: seek */
    TOV_AUDIO_VOLUME_DEFAULT = 3, /* read only */
    TOV_AUDIO_CHANNEL = 4,        /* the current channel, 0..15 */
    TOV_AUDIO_NUMCHANNELS = 5,    /* read only */
    TOV_AUDIO_AVAILABLE = 6,      /* read only: 1 when the module is started */
    TOV_AUDIO_MUTE = 7,           /* read only */
    TOV_AUDIO_DURATION = 8,       /* read only: ms */
    TOV_AUDIO_STREAMS = 9         /* read only: 0, streams are not available */
};

/* Callback id 2: a track stopped; its system data is the int32_t channel. */
enum { TOV_AUDIO_CALLBACK_STOPPED = 2 };

tovResult tovAudioPlay(const char *path, int32_t repeat) TOV_NOEXCEPT;
tovResult tovAudioPlayFromBuffer(void *data, uint32_t size, int32_t repeat) TOV_NOEXCEPT;
void tovAudioStop(void) TOV_NOEXCEPT;
tovResult tovAudioPause(void) TOV_NOEXCEPT;
tovResult tovAudioResume(void) TOV_NOEXCEPT;
uint8_t tovAudioIsPlaying(void) TOV_NOEXCEPT;
uint8_t tovAudioIsCodecSupported(int32_t codec) TOV_NOEXCEPT;
int32_t tovAudioGetInt(int32_t property) TOV_NOEXCEPT;
tovResult tovAudioSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
