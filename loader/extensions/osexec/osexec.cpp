// The OSExec extension: opens a URL with the host and, when asked, ends the game afterwards.
#include "extensions/osexec/osexec.h"

#include <atomic>

#include "host/url/url.h"
#include "tov/tov_device.h"

namespace {

std::atomic<tov::osexec::ExitFunction> g_exit{nullptr};

} // namespace

namespace tov::osexec {
void setExitForTest(ExitFunction exit) noexcept {
    g_exit.store(exit);
}
} // namespace tov::osexec

extern "C" tovResult tovOSExecExecute(const char *url, uint8_t exitAfterwards) noexcept {
    if (!url || !*url)
        return TOV_RESULT_ERROR;
    // A text that is no URL is not opened, as the system refuses it.
    const bool opened = tov::host::url::isWellFormed(url) && tov::host::url::opener().open(url);
    if (exitAfterwards) {
        tov::osexec::ExitFunction exit = g_exit.load();
        (exit ? exit : tovDeviceExit)(0);
    }
    return opened ? TOV_RESULT_SUCCESS : TOV_RESULT_ERROR;
}

extern "C" void tovOSExecRegisterExt(void) noexcept {
    const tovWord table[] = {tov::bridge::entry(tovOSExecExecute)};
    tov::bridge::registerTable(tov::osexec::kBridge.name, table);
    tov::bridge::registerTable(tov::osexec::kOtherName, table);
}
