// Stand-ins for the modules the extension registry calls, until they are in the tree.
#include "ext/ext_seam.h"

#include <atomic>

#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_tls.h"
#include "file/file.h"
#include "memory/memory.h"
#include "thread/thread.h"
#include "timer/timer.h"

namespace tov::ext::seam {

namespace {
constexpr int32_t kTemporaryDrive = 4;
std::atomic<bool> g_gameRunning{false};
char g_temporaryPath[256];
} // namespace

void registerDebugHeap() noexcept {
    tov::memory::setExtensionRegistrar(
        [](const char *name, const void *functionTable, int32_t tableSize, const void *flagTable,
           int32_t (*init)(), void (*terminate)(), int32_t globalsSize) {
            tovExtRegister(name, static_cast<const tovWord *>(functionTable), tableSize,
                           static_cast<const uint32_t *>(flagTable), init, terminate, globalsSize);
        });
    tovDebugHeapRegisterExt();
}
void registerHighResTimer() noexcept {
    tovHighResTimerRegisterExt();
}
void registerThread() noexcept {
    tov::thread::registerExtension(tovExtRegister);
}
void releaseDebugHeap() noexcept {
    tov::memory::debugHeapRelease();
}

bool gameRunning() noexcept {
    return g_gameRunning.load() || g_tovDeviceGlobals.gameRunning.load() != 0;
}
void setGameRunningStandIn(bool running) noexcept {
    g_gameRunning.store(running);
}

bool onLoaderThread() noexcept {
    return tovDeviceGetTLSRecord() != nullptr;
}

tovResult callbacksRegister(uint32_t, int32_t, int32_t, void *, void *, int32_t, void *,
                            bool) noexcept {
    return TOV_RESULT_ERROR;
}
tovResult callbacksRegisterInternal(uint32_t, int32_t, int32_t, void *, void *, int32_t) noexcept {
    return TOV_RESULT_ERROR;
}
tovResult callbacksUnRegister(uint32_t, int32_t, int32_t, void *, void *) noexcept {
    return TOV_RESULT_ERROR;
}
int32_t callbacksIsRegistered(uint32_t, int32_t, void *) noexcept {
    return 0;
}
tovResult callbacksEnqueue(uint32_t, int32_t, void *, uint32_t, void *, int32_t, tovEdkCompletionFn,
                           void *) noexcept {
    return TOV_RESULT_ERROR;
}

// Runs the function here on the calling thread with up to 12 word arguments.
tovWord runOnUiThread(void *function, int32_t count, va_list arguments) noexcept {
    tovWord a[12] = {};
    for (int32_t i = 0; i < count && i < 12; ++i)
        a[i] = va_arg(arguments, tovWord);
    using Function = tovWord (*)(tovWord, tovWord, tovWord, tovWord, tovWord, tovWord, tovWord,
                                 tovWord, tovWord, tovWord, tovWord, tovWord);
    return reinterpret_cast<Function>(function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                a[8], a[9], a[10], a[11]);
}

void *mainViewController() noexcept {
    return nullptr;
}
void *mainView() noexcept {
    return nullptr;
}
int32_t osOrientation() noexcept {
    return 0;
}
uint32_t osVersion() noexcept {
    return tov::device::deviceFacts().osVersion;
}
int32_t setAudioInputEnabled() noexcept {
    return 0;
}
const char *temporaryDriveName() noexcept {
    return tovFileGetDriveName(kTemporaryDrive);
}
const char *temporaryDriveRoot() noexcept {
    return tovFileGetDrivePrefix(kTemporaryDrive);
}
void setTemporaryDriveRoot(const char *root) noexcept {
    tovFileSetDrivePrefix("tmp://", root);
}
const char *temporaryDirectory() noexcept {
    return nullptr;
}
char *temporaryPathBuffer() noexcept {
    return g_temporaryPath;
}
bool fixPathCase(char *path, uint32_t) noexcept {
    return tovFileGetNameIgnoreCase(path) != 0;
}

} // namespace tov::ext::seam
