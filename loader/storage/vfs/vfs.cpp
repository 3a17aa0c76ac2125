// The VFS extension: its four entries mount and unmount native directories through the File
// module's extra drives.
#include "vfs/vfs.h"

#include "error/error.h"
#include "ext/ext.h"
#include "file/file.h"
#include "qa/qa.h"
#include "tov/tov_edk.h"

namespace {

// Registered name; its lower-case djb2 hash also keys the error that tovVFSGetError reads, so both
// must use this string.
constexpr char kExtensionName[] = "tovVFS";

template <typename F> tovWord entry(F function) {
    return reinterpret_cast<tovWord>(function);
}

const tovWord kFunctions[] = {
    entry(tovVFSGetErrorString),
    entry(tovVFSGetError),
    entry(tovVFSMount),
    entry(tovVFSUnmount),
};
// Sized from kFunctions so there is one zero flag per entry, and the two arrays stay the same
// length.
const uint32_t kFlags[sizeof kFunctions / sizeof kFunctions[0]] = {};

} // namespace

extern "C" const char *tovVFSGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovVFSGetError() noexcept {
    return tovEdkErrorGet(tov::qa::djb2Lower(kExtensionName));
}

extern "C" int32_t tovVFSMount(const char *nativeDirectory, const char *driveName) noexcept {
    // Any File module result other than TOV_RESULT_SUCCESS becomes 1.
    return tovFileMountDrive(nativeDirectory, driveName) == TOV_RESULT_SUCCESS ? 0 : 1;
}

extern "C" int32_t tovVFSUnmount(const char *driveName) noexcept {
    // The unmount's result is not looked at: 0 is returned whatever happens.
    tovFileUnmountDrive(driveName);
    return 0;
}

extern "C" int32_t tovVFSInit() noexcept {
    return 0;
}

extern "C" void tovVFSTerminate() noexcept {}

extern "C" void tovVFSRegisterExt() noexcept {
    // The size passed is the table's size in bytes, not its count of entries.
    tovExtRegister(kExtensionName, kFunctions, static_cast<int32_t>(sizeof kFunctions), kFlags,
                   tovVFSInit, tovVFSTerminate, 0);
}
