// The video decoding extension's table: the decoding entries run on the UI thread while the
// caller waits, so the decoder is only ever used from one thread, one call at a time.
#include <type_traits>

#include "ext/ext.h"
#include "extensions/videodecode/videodecode.h"
#include "tov/tov_edk.h"

namespace {

// Runs f on the UI thread while the caller waits; its integer or pointer result travels back
// in the request's result word.
template <typename F>
tovWord runCallable(tovWord callable, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
                    tovWord, tovWord, tovWord, tovWord) noexcept {
    F &f = *reinterpret_cast<F *>(callable);
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        return 0;
    } else if constexpr (std::is_pointer_v<decltype(f())>) {
        return reinterpret_cast<tovWord>(f());
    } else {
        return static_cast<tovWord>(static_cast<intptr_t>(f()));
    }
}

template <typename F> auto runOnUI(F &&f) noexcept -> decltype(f()) {
    using Callable = std::remove_reference_t<F>;
    using Result = decltype(f());
    void *function = reinterpret_cast<void *>(&runCallable<Callable>);
    tovWord result = tovEdkThreadRunOnOS(function, 1, reinterpret_cast<tovWord>(&f));
    if constexpr (std::is_pointer_v<Result>)
        return reinterpret_cast<Result>(result);
    else if constexpr (!std::is_void_v<Result>)
        return static_cast<Result>(static_cast<intptr_t>(result));
}

template <typename F> tovWord entry(F *function) noexcept {
    return reinterpret_cast<tovWord>(function);
}

[[maybe_unused]] const bool g_registered = tov::ext::addStaticRegistration(tovFfmpegRegisterExt);

} // namespace

extern "C" int32_t tovFfmpegInitVideo_wrap(const void *data, int32_t size, int32_t *width,
                                           int32_t *height) noexcept {
    return runOnUI([=] { return tovFfmpegInitVideo(data, size, width, height); });
}

extern "C" const uint8_t *tovFfmpegGetNextFrame_wrap(bool *ended) noexcept {
    return runOnUI([=] { return tovFfmpegGetNextFrame(ended); });
}

// A floating-point result does not fit the UI thread's result word, and the rate is a constant:
// this entry runs on the caller.
extern "C" double tovFfmpegGetFrameRate(void) noexcept {
    return tov::videodecode::kFrameRate;
}

extern "C" void tovFfmpegReleaseFrames_wrap(void) noexcept {
    runOnUI([] { tovFfmpegReleaseFrames(); });
}

extern "C" void tovFfmpegRegisterExt(void) noexcept {
    const tovWord table[] = {
        entry(tovFfmpegInitVideo_wrap),
        entry(tovFfmpegGetNextFrame_wrap),
        entry(tovFfmpegGetFrameRate),
        entry(tovFfmpegReleaseFrames_wrap),
    };
    const uint32_t flags[sizeof table / sizeof table[0]] = {};
    tovEdkRegister(tov::videodecode::kExtensionName, table, static_cast<int32_t>(sizeof table),
                   flags, tovFfmpegInit, tovFfmpegTerminate, 0);
}
