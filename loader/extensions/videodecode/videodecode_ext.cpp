// The video decoding extension's table: the decoding entries run on the UI thread while the
// caller waits, so the decoder is only ever used from one thread, one call at a time.
#include "extensions/bridge/bridge.h"
#include "extensions/videodecode/videodecode.h"

namespace {

const tov::bridge::StaticRegistration g_registration{tovFfmpegRegisterExt};

} // namespace

extern "C" int32_t tovFfmpegInitVideo_wrap(const void *data, int32_t size, int32_t *width,
                                           int32_t *height) noexcept {
    return tov::bridge::runOnUI([=] { return tovFfmpegInitVideo(data, size, width, height); });
}

extern "C" const uint8_t *tovFfmpegGetNextFrame_wrap(bool *ended) noexcept {
    return tov::bridge::runOnUI([=] { return tovFfmpegGetNextFrame(ended); });
}

// A floating-point result does not fit the UI thread's result word, and the rate is a constant:
// this entry runs on the caller.
extern "C" double tovFfmpegGetFrameRate(void) noexcept {
    return tov::videodecode::kFrameRate;
}

extern "C" void tovFfmpegReleaseFrames_wrap(void) noexcept {
    tov::bridge::runOnUI([] { tovFfmpegReleaseFrames(); });
}

extern "C" void tovFfmpegRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(tovFfmpegInitVideo_wrap),
        entry(tovFfmpegGetNextFrame_wrap),
        entry(tovFfmpegGetFrameRate),
        entry(tovFfmpegReleaseFrames_wrap),
    };
    tov::bridge::registerTable(tov::videodecode::kExtensionName, table, tovFfmpegInit,
                               tovFfmpegTerminate);
}
