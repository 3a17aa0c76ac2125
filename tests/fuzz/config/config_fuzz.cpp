// Fuzz target for the icf reader: any bytes are read as one configuration source, then every
// stored setting is read back through the getters.
#include <cstddef>
#include <cstdint>

#include "config/config.h"
#include "device/device_tls.h"
#include "error/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        tovDeviceInitTLS();
        tovErrorEnable(); // so that the error paths record
        return true;
    }();
    (void)ready;

    if (tovConfigInit() != 0)
        return 0;
    tov::config::MemorySource source(reinterpret_cast<const char *>(data), size);
    tovConfigReadFile(&source, "IPHONE", "iPhone", 12345, "fuzz");

    const tovConfigStore &store = *g_tovConfigGlobals.store;
    char text[TOV_CONFIG_STRING_SIZE];
    int32_t number = 0;
    for (uint32_t i = 0; i < store.settings.count; ++i) {
        tovConfigGetStringHash(store.settings.items[i].hash, text);
        tovConfigGetIntHash(store.settings.items[i].hash, &number);
    }
    tovConfigGetError();
    tovConfigTerminate();
    return 0;
}
