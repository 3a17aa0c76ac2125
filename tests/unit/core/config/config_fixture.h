// A started Config module on a test device and screen, with error recording on.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/config.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "host/screen/screen.h"

namespace tov::testing {

class FakeScreen final : public host::ScreenProvider {
  public:
    host::ScreenInfo info{2.0, true, 2.0, host::Idiom::Phone, 375.0, 667.0};
    host::ScreenInfo mainScreen() const noexcept override { return info; }
};

inline constexpr uint32_t kTestIdHash = 12345;

// Forgets the display state, as releasing the device globals does.
inline void clearDisplayState() {
    g_tovDeviceGlobals.displayScale.store(0.0);
    g_tovDeviceGlobals.highResolution.store(0);
}

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        host::setScreenProvider(&screen);
        device::setDeviceFacts(&facts);
        clearDisplayState();
        ASSERT_EQ(tovConfigInit(), 0);
    }
    void TearDown() override {
        tovConfigTerminate();
        clearDisplayState();
        device::setDeviceFacts(nullptr);
        host::setScreenProvider(nullptr);
        tovDeviceTermTLS();
    }

    // Reads text as one source, as the given device.
    static tovResult read(const std::string &text, const char *os = "IPHONE",
                          const char *deviceClass = "iPhone", uint32_t idHash = kTestIdHash) {
        config::MemorySource source(text.data(), text.size());
        return tovConfigReadFile(&source, os, deviceClass, idHash, "test");
    }
    // Empties the store.
    static void restart() {
        tovConfigTerminate();
        ASSERT_EQ(tovConfigInit(), 0);
    }
    // The stored text of group/key, without touching the error slot.
    static std::optional<std::string> value(const char *group, const char *key) {
        const char *text = config::findText(config::settingHash(group, key));
        return text ? std::optional<std::string>(text) : std::nullopt;
    }
    static int32_t errorPriority() {
        return tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_CONFIG].priority;
    }

    FakeScreen screen;
    device::DeviceFacts facts{"IPHONE", "iPhone", "TestPhone9,9", 7u << 16 | 1u, 11};
};

} // namespace tov::testing
