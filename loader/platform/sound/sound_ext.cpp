// The background-audio extension: whether another application's music plays, and whether our
// sound mixes with it.
#include "ext/ext.h"
#include "host/audio/session.h"
#include "sound/sound.h"
#include "thread/run_on_os.h"

// Reports 1 for three of the values the host's music playback state can take, and 0 for any other
// value, including ones it does not know.
extern "C" int32_t tovIOSBackgroundAudioIsPlaying() noexcept {
    const int32_t state = tov::host::audio::session::musicPlaybackState();
    return state == 1 || state == 4 || state == 5 ? 1 : 0;
}

// Any nonzero mix counts as 1, and the call always returns 1. Only a real change while a queue
// plays and no interruption is in force replaces the queue. An unchanged value, or a change made
// while stopped or interrupted, is only stored and takes effect at the next start, where
// tovAudioSessionStart reads it.
extern "C" int32_t tovIOSBackgroundAudioSetMix(int32_t mix) noexcept {
    mix = mix ? 1 : 0;
    const int32_t previous = g_Data.mixWithOthers.exchange(mix);
    if (previous != mix && g_Data.queueRunning.load() && !g_Data.interrupted.load()) {
        // A new queue takes the new session settings.
        g_Data.queueRunning.store(0);
        if (tov::host::audio::Stream *queue = g_Data.queue.exchange(nullptr))
            tov::host::audio::output().close(queue);
        g_Data.startWanted.store(1);
        tovThreadRunOnOS(reinterpret_cast<void *>(&SND1_Start_real), 0);
    }
    return 1;
}

extern "C" int32_t tovIOSBackgroundAudioGetMix() noexcept {
    return g_Data.mixWithOthers.load();
}

extern "C" void tovIOSBackgroundAudioRegisterExt() noexcept {
    const tovWord entries[] = {
        reinterpret_cast<tovWord>(&tovIOSBackgroundAudioIsPlaying),
        reinterpret_cast<tovWord>(&tovIOSBackgroundAudioSetMix),
        reinterpret_cast<tovWord>(&tovIOSBackgroundAudioGetMix),
    };
    // With i % 3, the six slots hold the three functions twice in order (IsPlaying, SetMix,
    // GetMix, IsPlaying, SetMix, GetMix). Both names are registered with this same table.
    tovWord table[6];
    for (int32_t i = 0; i < 6; ++i)
        table[i] = entries[i % 3];
    const uint32_t flags[6] = {};
    for (const char *name : {"tovIOSBackgroundAudio", "tovExtBackgroundAudio"})
        tovExtRegister(name, table, static_cast<int32_t>(sizeof table), flags, nullptr, nullptr, 0);
}
