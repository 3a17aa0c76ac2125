// The process entry: the run loop on the main thread, the loader's main sequence on a thread of
// its own.
#include "host/app/app.h"

#include "host/audio/audio.h"
#include "host/camera/camera.h"
#include "host/clipboard/clipboard.h"
#include "host/contacts/contacts.h"
#include "host/dialog/dialog.h"
#include "host/environment/environment.h"
#include "host/output/output.h"
#include "host/picker/picker.h"
#include "host/sensors/sensors.h"
#include "host/textentry/textentry.h"
#include "host/url/url.h"
#include "host/window/window.h"
#include "shell/shell.h"
#include "start/start.h"

namespace tov::host::app {

int32_t run() noexcept {
    environment::keepStandardDescriptors();
    // Before any other thread starts, so that every thread keeps these signals blocked and the
    // run loop alone receives them as a termination notice.
    window::watchTerminationSignals();
    window::ignoreFileSizeLimitSignal();
    const tov::host::BackEnd backEnd = tov::host::chooseDialogService(nullptr);
    tov::host::clipboard::choose(backEnd);
    tov::host::url::choose(backEnd);
    tov::host::audio::choose(backEnd);
    tov::host::sensors::choose(backEnd);
    tov::host::contacts::choose();
    tov::host::textentry::choose(backEnd);
    if (backEnd == BackEnd::Sdl)
        if (window::WindowService *sdl = window::sdlWindow()) {
            window::setWindowService(sdl);
            output::attachToWindows();
        }
    tov::host::chooseImagePicker(backEnd);
    tov::host::camera::chooseCameraService();
    tov::shell::setLoaderBody(tovLoaderMain);
    return tov::shell::runProcess();
}

} // namespace tov::host::app
