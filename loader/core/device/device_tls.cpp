// Per-thread device records, reached through thread-local storage.
#include "device/device_tls.h"

#include <new>

#include "memory/memory.h"
#include "qa/qa.h"
#include "thread/thread.h"

namespace {
thread_local tovDeviceTLSRecord *t_record = nullptr;
}

extern "C" int32_t tovDeviceInitTLS() noexcept {
    if (t_record)
        return 0;
    void *block = tovMallocOS(sizeof(tovDeviceTLSRecord), 1);
    if (!block)
        return 1;
    QaMemset(block, 0, sizeof(tovDeviceTLSRecord));
    auto *record = new (block) tovDeviceTLSRecord();
    record->wake = tovThreadSemCreate_platform(0);
    if (!record->wake) {
        record->~tovDeviceTLSRecord();
        tovFreeOS(block);
        return 1;
    }
    t_record = record;
    return 0;
}

extern "C" void tovDeviceTermTLS() noexcept {
    tovDeviceTLSRecord *record = t_record;
    if (!record)
        return;
    t_record = nullptr;
    tovThreadSemDestroy_platform(record->wake);
    record->~tovDeviceTLSRecord();
    tovFreeOS(record);
}

extern "C" tovDeviceTLSRecord *tovDeviceGetTLSRecord() noexcept {
    return t_record;
}
