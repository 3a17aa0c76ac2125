// Per-thread device records, reached through thread-local storage.
#include "device/device_tls.h"

#include <new>

#include "memory/memory.h"
#include "qa/qa.h"
#include "thread/thread.h"

__thread tovDeviceTLSRecord *tov::device::t_deviceRecord = nullptr;

using tov::device::t_deviceRecord;

// Returns 0 at once when the thread already has a record, so a repeated call keeps the existing
// record and its semaphore rather than leaking or replacing them.
extern "C" int32_t tovDeviceInitTLS() noexcept {
    if (t_deviceRecord)
        return 0;
    void *block = tovMallocOS(sizeof(tovDeviceTLSRecord), 1);
    if (!block)
        return 1;
    QaMemset(block, 0, sizeof(tovDeviceTLSRecord));
    // The block is zero-filled before placement new, so any field the constructor leaves alone
    // starts at 0; an error counter of 0 means errors are not recorded.
    auto *record = new (block) tovDeviceTLSRecord();
    record->wake = tovThreadSemCreate_platform(0);
    // Without a wake semaphore the record is torn down again and the thread stays without one.
    if (!record->wake) {
        record->~tovDeviceTLSRecord();
        tovFreeOS(block);
        return 1;
    }
    t_deviceRecord = record;
    return 0;
}

extern "C" void tovDeviceTermTLS() noexcept {
    tovDeviceTLSRecord *record = t_deviceRecord;
    if (!record)
        return;
    // The thread's pointer is cleared first, so a second call finds null and returns at once.
    t_deviceRecord = nullptr;
    tovThreadSemDestroy_platform(record->wake);
    record->~tovDeviceTLSRecord();
    tovFreeOS(record);
}

extern "C" tovDeviceTLSRecord *tovDeviceGetTLSRecord() noexcept {
    return t_deviceRecord;
}
