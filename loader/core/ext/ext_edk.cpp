// The extension development interface: the loader services that extensions reach.
#include <cstdarg>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "ext/ext.h"
#include "ext/ext_seam.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "thread/run_on_os.h"
#include "thread/thread.h"

namespace {

// The temporary directory path must fit in the device globals' tempPath buffer, terminator
// included.
constexpr size_t kTempPathSize = sizeof g_tovDeviceGlobals.tempPath;
constexpr int32_t kTemporaryDrive = 4;

// A game registration belongs to the calling thread; on a thread without a thread record (the
// UI thread serving a run-on-UI request) it belongs to the thread that made the request.
tovResult registerForGame(uint32_t id, int32_t count, int32_t callbackId, void *function,
                          void *userData, int32_t exclusive, void *instance, bool specific) {
    // A thread record means the caller is a game thread, so the callback is registered for it. The
    // specific flag chooses the per-instance variant.
    if (tovThreadGetCurrent_internal())
        return specific
                   ? tovCallbacksRegisterSpecific(id, count, callbackId, function, userData,
                                                  exclusive, instance)
                   : tovCallbacksRegister(id, count, callbackId, function, userData, exclusive);
    // Otherwise the registration goes to the thread that asked for the run-on-OS call being
    // served.
    _tovThread *owner = tov::thread::runOnOSCaller();
    return specific ? tovCallbacksRegisterSpecificThread(id, count, callbackId, function, userData,
                                                         exclusive, instance, owner)
                    : tovCallbacksRegisterThread(id, count, callbackId, function, userData,
                                                 exclusive, owner);
}

} // namespace

extern "C" int32_t tovEdkErrorSet(uint32_t id, int32_t code, int32_t priority) noexcept {
    return tovErrorSet_internal(static_cast<int32_t>(id), code, priority);
}

extern "C" int32_t tovEdkErrorGet(uint32_t id) noexcept {
    return tovErrorGet(static_cast<int32_t>(id));
}

extern "C" void tovEdkErrorSetString(const char *, ...) noexcept {}
extern "C" void tovEdkErrorSetStringV(const char *, va_list) noexcept {}

extern "C" void *tovEdkGlobalsGet(uint32_t id) noexcept {
    return tovExtGlobalsGet(id);
}

extern "C" void *tovEdkMallocOS(size_t size, int32_t report) noexcept {
    return tovMallocOS(size, report);
}

extern "C" void *tovEdkReallocOS(void *block, size_t size, int32_t report) noexcept {
    return tovReallocOS(block, size, report);
}

extern "C" void tovEdkFreeOS(void *block) noexcept {
    tovFreeOS(block);
}

extern "C" tovResult tovEdkCallbacksRegister(uint32_t id, int32_t count, int32_t callbackId,
                                             void *function, void *userData,
                                             int32_t exclusive) noexcept {
    return registerForGame(id, count, callbackId, function, userData, exclusive, nullptr, false);
}

extern "C" tovResult tovEdkCallbacksRegisterSpecific(uint32_t id, int32_t count, int32_t callbackId,
                                                     void *function, void *userData,
                                                     int32_t exclusive, void *instance) noexcept {
    return registerForGame(id, count, callbackId, function, userData, exclusive, instance, true);
}

extern "C" tovResult tovEdkCallbacksRegisterInternal(uint32_t id, int32_t count, int32_t callbackId,
                                                     void *function, void *userData,
                                                     int32_t exclusive) noexcept {
    // Internal registrations go straight to the callbacks module, without choosing an owning
    // thread.
    return tovCallbacksRegisterInternal(id, count, callbackId, function, userData, exclusive);
}

extern "C" tovResult tovEdkCallbacksUnRegister(uint32_t id, int32_t count, int32_t callbackId,
                                               void *function, void *instance) noexcept {
    return tovCallbacksUnRegister(id, count, callbackId, function, instance);
}

extern "C" int32_t tovEdkCallbacksIsRegistered(uint32_t id, int32_t callbackId,
                                               void *instance) noexcept {
    // The callbacks module receives null as its fourth argument.
    return tovCallbacksIsRegistered(id, callbackId, instance, nullptr);
}

extern "C" tovResult tovEdkCallbacksEnqueue(uint32_t id, int32_t callbackId, void *systemData,
                                            uint32_t size, void *instance, int32_t oneShot,
                                            tovEdkCompletionFn completion,
                                            void *completionUserData) noexcept {
    // The length word stays as the event's constructor sets it.
    tovEvent event = tov::callbacks::makeEvent(id, callbackId, systemData, size, instance, oneShot,
                                               completion, completionUserData);
    // The event is built on this stack and passed by address for the enqueue.
    return tovCallbacksEnqueueEvent(&event);
}

extern "C" tovWord tovEdkThreadRunOnOS(void *function, int32_t argumentCount, ...) noexcept {
    va_list arguments;
    va_start(arguments, argumentCount);
    // va_end must wait until runOnOSList has read the arguments. The V form below leaves va_start
    // and va_end to its caller.
    tovWord result = tov::thread::runOnOSList(function, 0, argumentCount, arguments);
    va_end(arguments);
    return result;
}

extern "C" tovWord tovEdkThreadRunOnOSV(void *function, int32_t argumentCount,
                                        va_list arguments) noexcept {
    return tov::thread::runOnOSList(function, 0, argumentCount, arguments);
}

extern "C" void *tovEdkLibraryGetSymbol(void *library, const char *name) noexcept {
    return tovLibraryGetSymbol(library, name);
}

extern "C" void *tovEdkGetUIViewController(void) noexcept {
    return tov::ext::seam::mainViewController();
}

extern "C" void *tovEdkGetUIView(void) noexcept {
    return tov::ext::seam::mainView();
}

extern "C" int32_t tovEdkIPhoneGetVerMaj(void) noexcept {
    // The OS version packs the major number in the high 16 bits and the minor in the low 16.
    // 0x000A0003 gives major 10 here and minor 3 below.
    return static_cast<int32_t>(tov::device::deviceFacts().osVersion >> 16);
}

extern "C" int32_t tovEdkIPhoneGetVerMin(void) noexcept {
    return static_cast<int32_t>(tov::device::deviceFacts().osVersion & 0xFFFF);
}

extern "C" int32_t tovEdkGetOSOrientation(void) noexcept {
    return g_tovDeviceGlobals.osOrientation;
}

extern "C" int32_t tovEdkDeviceIsAnIPad(void) noexcept {
    return tovDeviceIsAnIPad();
}

extern "C" int32_t tovEdkIPhoneSetAudioInputEnabled(void) noexcept {
    tov::ext::seam::setAudioInputEnabled();
    return 0;
}

extern "C" const char *tovEdkIPhoneGetTempPathPrefix(void) noexcept {
    auto driveName = tov::device::fileHooks().driveName;
    // Without a driveName hook, the result is null.
    return driveName ? driveName(kTemporaryDrive) : nullptr;
}

extern "C" const char *tovEdkIPhoneGetTempPath(void) noexcept {
    // The loader's temporary directory: the private directory the device settings chose.
    const char *directory = tov::device::driveLocations().tmp;
    // A missing or empty directory gives null.
    if (!directory || !*directory)
        return nullptr;
    // A directory that does not fit is refused rather than cut: a shortened path names another
    // directory.
    if (QaStrlen(directory) >= kTempPathSize)
        return nullptr;
    // Every call copies the path into the same device globals buffer and returns it, so an earlier
    // result is overwritten.
    char *buffer = g_tovDeviceGlobals.tempPath;
    QaStrcpy(buffer, directory);
    const tov::device::FileHooks &files = tov::device::fileHooks();
    if (files.drivePrefix && files.setDrivePrefix && !files.drivePrefix(kTemporaryDrive))
        files.setDrivePrefix("tmp://", buffer);
    return buffer;
}
