// libFuzzer target for media content detection: any bytes as a file handed to the Video module's
// detector (JPEG and SWF signatures, the walk through MP4 boxes) and to the Audio module's
// signature check. Detection must end, fit a small thread stack whatever the file nests, read
// nothing outside the file, and give only codes of its table.
#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "config/config.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "file/file.h"
#include "video/video.h"

namespace {

constexpr int32_t kLastVideoCode = TOV_VIDEO_CODEC_SWF;
// Far less than a loader thread has: a walk whose depth follows the file's nesting runs out.
constexpr size_t kDetectionStack = 256 * 1024;

bool isCode(int32_t code) {
    return code >= 0 && code <= kLastVideoCode;
}

struct Detection {
    tovFile *file;
    int32_t recognised, container, video, audio;
};

void *detect(void *argument) {
    auto *d = static_cast<Detection *>(argument);
    d->recognised = tovVideoGetFileFormat(d->file, &d->container, &d->video, &d->audio);
    return nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        tovDeviceInitTLS();
        tovErrorEnable();
        tovConfigInit();
        return tovFileInit() == 0;
    }();
    if (!ready)
        std::abort();
    if (size > UINT32_MAX)
        return 0;

    const int32_t audio = tovAudioDetermineFileFormat(data, static_cast<int32_t>(size));
    if (audio < 0 || audio > TOV_AUDIO_CODEC_AMR)
        std::abort();

    // A copy of exactly this size, so that a read past the end is caught.
    auto *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    std::memcpy(copy, data, size);
    tovFile *file = tovFileOpenFromMemory(copy, static_cast<uint32_t>(size));
    if (!file)
        std::abort();
    Detection d{file, -1, -1, -1, -1};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kDetectionStack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, detect, &d) != 0)
        std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    tovFileClose(file);
    std::free(copy);
    if (d.recognised != 0 && d.recognised != 1)
        std::abort();
    if (size >= 12 && (!isCode(d.container) || !isCode(d.video) || !isCode(d.audio)))
        std::abort();
    if (d.recognised && (d.container == 0 || d.video == 0))
        std::abort();
    tovFileGetError();
    return 0;
}
