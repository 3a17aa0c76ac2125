// The process entry: the run loop on the main thread, the loader on a thread of its own.
#include "host/app/app.h"

#include <pthread.h>

#include "exec/exec.h"
#include "host/audio/audio.h"
#include "host/clipboard/clipboard.h"
#include "host/dialog/dialog.h"
#include "host/runloop/runloop.h"
#include "host/url/url.h"

namespace tov::host::app {
namespace {

void *loaderThread(void *result) {
    *static_cast<int32_t *>(result) = tovLoaderEntry();
    // The UI thread's loop ends once the loader is done.
    tov::host::runloop::quit();
    return nullptr;
}

} // namespace

int32_t run() noexcept {
    const tov::host::BackEnd backEnd = tov::host::chooseDialogService(nullptr);
    tov::host::clipboard::choose(backEnd);
    tov::host::url::choose(backEnd);
    tov::host::audio::choose(backEnd);
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return 1;
    int32_t result = 1;
    pthread_t loader;
    bool started = pthread_attr_setstacksize(&attributes, kLoaderStackSize) == 0 &&
                   pthread_create(&loader, &attributes, loaderThread, &result) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return 1;
    tov::host::runloop::run();
    pthread_join(loader, nullptr);
    return result;
}

} // namespace tov::host::app
