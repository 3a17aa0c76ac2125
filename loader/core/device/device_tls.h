// The per-thread device record: one for every thread the loader knows (the loader thread and
// application threads). The UI thread has none.
#pragma once

#include <atomic>
#include <cstdint>

#include "tov/tov_types.h"

struct tovThreadSemaphore;

struct tovErrorSlot {
    int32_t code;
    int32_t priority;
};

// Fields that other threads touch (to wake the thread, or to see how far it is in the pause
// handshake) are atomics; the others belong to the thread alone.
struct tovDeviceTLSRecord {
    tovWord currentFunction;   // the loader function being called, for the call trace
    int32_t errorCounter;      // errors are recorded while this is above 0
    uint8_t internalCallDepth; // depth of tovInternalCallBegin brackets
    tovErrorSlot errors[TOV_DEVICE_ID_MODULE_COUNT];
    std::atomic<uint8_t> unYield;         // ends the current yield at its next check
    std::atomic<int32_t> waitingForEvent; // inside tovDeviceYieldUntilEvent
    uint8_t audioStop;                    // stop callbacks run at once (audio and video)
    std::atomic<uint8_t> suspending;      // inside the suspend handshake: exempt from suspension
    std::atomic<uint8_t> suspended;       // has reached its pause point
    uint8_t inYield;                      // inside a full yield
    tovThreadSemaphore *wake;             // the yield's slices sleep on it
};

extern "C" {
// Creates the calling thread's record (zero-filled: recording off) with its wake semaphore;
// 0 on success, 1 on failure. A thread that already has one keeps it.
int32_t tovDeviceInitTLS() noexcept;
// Frees the calling thread's record; safe to call when there is none.
void tovDeviceTermTLS() noexcept;
// The calling thread's record, or null.
tovDeviceTLSRecord *tovDeviceGetTLSRecord() noexcept;
}

namespace tov::device {
// The calling thread's record, read inline where a call into the loader pays for every access.
extern __thread tovDeviceTLSRecord *t_deviceRecord;
inline tovDeviceTLSRecord *currentRecord() noexcept { return t_deviceRecord; }
} // namespace tov::device
