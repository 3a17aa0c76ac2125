/* Device properties: numbered integer and string facts about the device and the run, the exit
 * code, and small device services. */
#ifndef TOV_DEVICE_PROPERTIES_H
#define TOV_DEVICE_PROPERTIES_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Some integer properties of tovDeviceGetInt. */
enum {
    TOV_DEVICE_OS = 0,
    TOV_DEVICE_ID = 2,
    TOV_DEVICE_LANGUAGE = 4,
    TOV_DEVICE_STATE = 5,
    TOV_DEVICE_FREE_MEMORY = 6,  /* bytes, at most 0x7FFFFFFF */
    TOV_DEVICE_TOTAL_MEMORY = 7, /* bytes, at most 0x7FFFFFFF */
    TOV_DEVICE_ARCHITECTURE = 8,
    TOV_DEVICE_OS_VERSION = 13, /* major * 65536 + minor */
    TOV_DEVICE_EXIT_CODE = 15,  /* get: the previous run's; set: this run's (low 8 bits) */
    TOV_DEVICE_FPU = 16,
    TOV_DEVICE_PHYSICAL_CPUS = 28,
    TOV_DEVICE_TOTAL_MEMORY_KB = 29,
    TOV_DEVICE_FREE_MEMORY_KB = 30,
    TOV_DEVICE_PROCESS_ID = 33
};

/* An unknown id records Device error 1 and gives -1 (an empty string). String properties share
 * one buffer: a returned text stays valid until the next string is asked for. */
int32_t tovDeviceGetInt(int32_t property) TOV_NOEXCEPT;
const char *tovDeviceGetString(int32_t property) TOV_NOEXCEPT;
/* Only property 15 (the exit code) can be set. */
tovResult tovDeviceSetInt(int32_t property, int32_t value) TOV_NOEXCEPT;
/* Stores the exit code and ends the game. Does not return. */
void tovDeviceExit(int32_t code) TOV_NOEXCEPT;
/* A follow-up executable can't be requested: Device error 7, result 1. */
tovResult tovDeviceExecPushNext(const char *name, const char *baseDirectory, const char *appendText,
                                const char *prependText) TOV_NOEXCEPT;
/* The reachability monitor runs while Device callbacks 24 or 25 are registered: these do
 * nothing and return 1. */
uint8_t tovDeviceNetworkCheckStart(void) TOV_NOEXCEPT;
uint8_t tovDeviceNetworkCheckStop(void) TOV_NOEXCEPT;
/* Keeps the display lit. */
void tovDeviceBacklightOn(void) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
