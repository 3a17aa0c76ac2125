// The Dialog extension: an alert with up to three buttons, shown on the UI thread; each press
// is posted as callback 0 with the alert's id and the button's index.
#include "extensions/dialog/dialog.h"

#include "host/dialog/dialog.h"

namespace {

using tov::dialog::kBridge;

// The alert's id travels as the answer's context: each shown alert carries its own.
void *idAsContext(int32_t id) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(id));
}

void buttonPressed(void *context, int32_t button) {
    if (button < 0)
        return; // closed without a button: nothing was pressed
    tovDialogButtonEvent event{static_cast<int32_t>(reinterpret_cast<intptr_t>(context)), button};
    tov::bridge::post(kBridge, TOV_DIALOG_CALLBACK_BUTTON, event);
}

const tov::bridge::StaticRegistration g_registration{tovDialogRegisterExt};

} // namespace

extern "C" const char *tovDialogGetErrorString(void) noexcept {
    return nullptr;
}

extern "C" int32_t tovDialogGetError(void) noexcept {
    return tov::bridge::takeError(kBridge);
}

extern "C" tovResult tovDialogRegister(int32_t callbackId, tovCallbackFn function,
                                       void *userData) noexcept {
    return tov::bridge::registerCallback(kBridge, callbackId, reinterpret_cast<void *>(function),
                                         userData);
}

extern "C" tovResult tovDialogUnRegister(int32_t callbackId, tovCallbackFn function) noexcept {
    return tov::bridge::unregisterCallback(kBridge, callbackId, reinterpret_cast<void *>(function));
}

extern "C" tovResult tovDialogAlertBox(const tovDialogAlertInfo *info) noexcept {
    if (!info)
        return TOV_RESULT_SUCCESS;
    // Button 2 counts only after button 1; the buttons keep their indices 0, 1, 2.
    const char *buttons[tov::host::kMaxMessageBoxButtons] = {info->buttons[0]};
    int32_t count = 1;
    if (info->buttons[1]) {
        buttons[count++] = info->buttons[1];
        if (info->buttons[2])
            buttons[count++] = info->buttons[2];
    }
    // A missing text shows as an empty one.
    tov::host::MessageBox box{info->title, info->message, buttons, count};
    tov::host::showAlert(box, buttonPressed, idAsContext(info->id));
    return TOV_RESULT_SUCCESS;
}

extern "C" tovResult tovDialogAlertBox_wrap(const tovDialogAlertInfo *info) noexcept {
    return tov::bridge::runOnUI([info] { return tovDialogAlertBox(info); });
}

extern "C" int32_t tovDialogInit() noexcept {
    return 0;
}

extern "C" void tovDialogTerminate() noexcept {}

extern "C" void tovDialogRegisterExt(void) noexcept {
    using tov::bridge::entry;
    const tovWord table[] = {
        entry(tovDialogGetErrorString), entry(tovDialogGetError),      entry(tovDialogRegister),
        entry(tovDialogUnRegister),     entry(tovDialogAlertBox_wrap),
    };
    tov::bridge::registerTable(kBridge.name, table, tovDialogInit, tovDialogTerminate);
}
