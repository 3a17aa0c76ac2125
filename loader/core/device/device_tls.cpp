// Per-thread device records, reached through thread-local storage.
#include "device/device_tls.h"

#include <cstdlib>

namespace {
thread_local tovDeviceTLSRecord *t_record = nullptr;
}

extern "C" int32_t tovDeviceInitTLS() noexcept {
    if (t_record)
        return 0;
    auto *record = static_cast<tovDeviceTLSRecord *>(std::calloc(1, sizeof(tovDeviceTLSRecord)));
    if (!record)
        return 1;
    t_record = record;
    return 0;
}

extern "C" void tovDeviceTermTLS() noexcept {
    std::free(t_record);
    t_record = nullptr;
}

extern "C" tovDeviceTLSRecord *tovDeviceGetTLSRecord() noexcept { return t_record; }
