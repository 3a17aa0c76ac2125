// The per-thread device record: one for every thread the loader knows (the loader thread and
// application threads). The UI thread has none.
#pragma once

#include <cstdint>

#include "tov/tov_types.h"

struct tovErrorSlot {
    int32_t code;
    int32_t priority;
};

struct tovDeviceTLSRecord {
    tovWord currentFunction;   // the loader function being called, for the call trace
    int32_t errorCounter;      // errors are recorded while this is above 0
    uint8_t internalCallDepth; // depth of tovInternalCallBegin brackets
    tovErrorSlot errors[TOV_DEVICE_ID_MODULE_COUNT];
};

extern "C" {
// Creates the calling thread's record (zero-filled: recording off); 0 on success, 1 on failure.
// A thread that already has one keeps it.
int32_t tovDeviceInitTLS() noexcept;
// Frees the calling thread's record; safe to call when there is none.
void tovDeviceTermTLS() noexcept;
// The calling thread's record, or null.
tovDeviceTLSRecord *tovDeviceGetTLSRecord() noexcept;
}
