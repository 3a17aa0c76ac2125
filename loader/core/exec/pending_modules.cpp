// Weak stand-ins for what the exec layer needs of modules that are not in the tree yet. Each
// does the least that lets a run go through; the modules' own definitions replace them at link
// time, and a stand-in is deleted once its module is in.
#include "exec/pending_modules.h"

#include <pthread.h>

#include <atomic>

#include "config/config.h"
#include "device/device_properties_seam.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "exec/exec.h"
#include "fibre/fibre.h"
#include "file/file.h"
#include "host/dialog/dialog.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "stackswitch/pending_thread_layer.h"
#include "stackswitch/stackswitch.h"
#include "timer/timer.h"

#define TOV_PENDING __attribute__((weak))

namespace {

std::atomic<uint32_t> g_running{0}; // start-mask bits of the modules started here
std::atomic<int32_t> g_state{0};
// The image facts the device globals will hold.
std::atomic<uint8_t> g_imageMajor{0};
std::atomic<uint8_t> g_imageMinor{0};
std::atomic<int32_t> g_imageArchitecture{0};
std::atomic<uint8_t> g_imageFpu{0};

// Modules that are in the tree, in their start order, with the thread state they keep.
struct Module {
    uint32_t bit;
    int32_t (*init)();
    void (*terminate)();
};
int32_t startFibre() {
    return tovFibreInit() != 0 || !tovFibreInitTLS() || tovStackSwitchInitTLS() != 0;
}
void stopFibre() {
    tovStackSwitchTermTLS();
    tovFibreTerminate();
    tovFibreTermTLS();
}
int32_t startThreadCore() {
    tovGlobalLock();
    return 0;
}
void stopThreadCore() {
    tovGlobalUnlock();
}
int32_t startTimer() {
    return tovTimerInit() != 0 || tovTimerInitTLS() != 0;
}
void stopTimer() {
    tovTimerTermTLS();
    tovTimerTerminate();
}
int32_t startMemory() {
    return tovMemoryInit() != 0 || tovMemoryInitTLS() != 0;
}
void stopMemory() {
    tovMemoryTermTLS();
    tovMemoryTerminate();
}

const Module kStartOrder[] = {
    {TOV_MODULE_FILE, tovFileInit, tovFileTerminate},
    {TOV_MODULE_FIBRE, startFibre, stopFibre},
    {TOV_MODULE_THREADCORE, startThreadCore, stopThreadCore},
    {TOV_MODULE_CONFIG, tovConfigInit, tovConfigTerminate},
    {TOV_MODULE_ERROR, tovErrorInit, tovErrorTerminate},
    {TOV_MODULE_MEMORY, startMemory, stopMemory},
    {TOV_MODULE_TIMER, startTimer, stopTimer},
};

// The UI thread's loop: it only waits to be told to end.
pthread_mutex_t g_loopMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_loopCondition = PTHREAD_COND_INITIALIZER;
bool g_loopQuit = false;

} // namespace

// Device module.
extern "C" TOV_PENDING tovResult tovDeviceInit(uint32_t mask) noexcept {
    if (g_running.load() == 0 && tovDeviceInitTLS() != 0)
        return TOV_RESULT_ERROR;
    for (const Module &module : kStartOrder) {
        if (!(mask & module.bit) || (g_running.load() & module.bit))
            continue;
        if (module.init() != 0)
            return TOV_RESULT_ERROR;
        g_running.fetch_or(module.bit);
    }
    g_state.store(5);
    return TOV_RESULT_SUCCESS;
}

extern "C" TOV_PENDING void tovDeviceTerminate(uint32_t mask) noexcept {
    for (size_t i = sizeof kStartOrder / sizeof kStartOrder[0]; i-- > 0;) {
        const Module &module = kStartOrder[i];
        if ((mask & module.bit) && (g_running.load() & module.bit)) {
            module.terminate();
            g_running.fetch_and(~module.bit);
        }
    }
    if (g_running.load() == 0)
        tovDeviceTermTLS();
}

extern "C" TOV_PENDING void tovDeviceReadConfig() noexcept {}

extern "C" TOV_PENDING uint64_t tovDeviceYield(int32_t) noexcept {
    uint64_t now = tovTimerGetMs_internal();
    tovTimerTick(now);
    return now;
}

// Thread layer and callbacks.
extern "C" TOV_PENDING void tovThreadMainAppThreadDone() noexcept {}
extern "C" TOV_PENDING void tovThreadReadConfig() noexcept {}
extern "C" TOV_PENDING void tovCallbacksUnRegisterAll() noexcept {}

namespace tov::exec::pending {

void setDeviceState(int32_t state) noexcept {
    g_state.store(state);
}
uint8_t exitCode() noexcept {
    return tov::device::seam::exitCode();
}
void setPreviousExitCode(uint8_t) noexcept {}
void setGameRunning(bool) noexcept {}
void armQuitAfter() noexcept {}
void setImageVersion(uint8_t major, uint8_t minor) noexcept {
    g_imageMajor.store(major);
    g_imageMinor.store(minor);
}
void setImageArchitecture(int32_t architecture, uint8_t fpuNeeded) noexcept {
    g_imageArchitecture.store(architecture);
    g_imageFpu.store(fpuNeeded);
}
void imageFacts(int32_t *major, int32_t *minor, int32_t *architecture, bool *fpuNeeded) noexcept {
    *major = g_imageMajor.load();
    *minor = g_imageMinor.load();
    *architecture = g_imageArchitecture.load();
    *fpuNeeded = g_imageFpu.load() != 0;
}

void surfaceReadConfig() noexcept {}
void initiateSplashScreens() noexcept {}
void loadingFinished() noexcept {}
void surfaceSetupDefault() noexcept {}
void surfaceBlank() noexcept {}
void soundStop() noexcept {}
void soundRecordStop() noexcept {}
void fileRemoveAllCallbacks() noexcept {}

void runLoop() noexcept {
    pthread_mutex_lock(&g_loopMutex);
    while (!g_loopQuit)
        pthread_cond_wait(&g_loopCondition, &g_loopMutex);
    g_loopQuit = false;
    pthread_mutex_unlock(&g_loopMutex);
}
void quitLoop() noexcept {
    pthread_mutex_lock(&g_loopMutex);
    g_loopQuit = true;
    pthread_cond_signal(&g_loopCondition);
    pthread_mutex_unlock(&g_loopMutex);
}
void chooseBackEnd() noexcept {
    tov::host::chooseDialogService(nullptr);
}

} // namespace tov::exec::pending
