/*
 * Checks per-module error slots. tovErrorSet_internal stores a code and priority in the calling
 * thread's record under a module id; Peek reads a slot, and the module Get calls read and clear
 * it. Whether a set is kept depends on an enable counter and the internal-call depth, and
 * extension ids reach their slot through a lookup hook. A thread without a record writes one
 * global triple, which handBackGlobal moves into the current thread's slot except for Device
 * errors.
 */
#include <gtest/gtest.h>

#include <thread>

#include "error/error.h"

namespace {

// Every test runs on a thread with a fresh device record and recording on.
class ErrorSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
    }
    void TearDown() override {
        tov::error::setExtensionSlotLookup(nullptr);
        tov::error::clearGlobal();
        tovDeviceTermTLS();
    }
};

TEST_F(ErrorSlots, GetReturnsTheLatestCodeAndClearsIt) {
    tovErrorSet_internal(TOV_DEVICE_ID_FILE, 1001, 1);
    tovErrorSet_internal(TOV_DEVICE_ID_FILE, 1002, 2);
    char text[4] = "xyz";
    // Peek returns the latest code without clearing it and empties a given text buffer; only the
    // Get call clears the code.
    EXPECT_EQ(tovErrorPeek(TOV_DEVICE_ID_FILE, text), 1002);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(tovErrorPeek(TOV_DEVICE_ID_FILE, nullptr), 1002);
    EXPECT_EQ(tovFileGetError(), 1002);
    EXPECT_EQ(tovFileGetError(), 0);
    // The priority stays with the slot after the code is cleared.
    EXPECT_EQ(tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_FILE].priority, 2);
}

TEST_F(ErrorSlots, SlotsAreKeptPerModule) {
    tovErrorSet_internal(TOV_DEVICE_ID_MEMORY, 1000, 2);
    tovErrorSet_internal(TOV_DEVICE_ID_CONFIG, 1, 0);
    EXPECT_EQ(tovTimerGetError(), 0);
    EXPECT_EQ(tovConfigGetError(), 1);
    EXPECT_EQ(tovMemoryGetError(), 1000);
    EXPECT_STREQ(tovMemoryGetErrorString(), "");
}

// The steps trace a counter that SetUp leaves at 1: Disable takes it to 0 and nothing is kept, and
// Enable brings it back to 1. A set is also dropped while any internal call is open, so it is kept
// again only after the second End. A second Enable and one Disable leave the counter at 1, so
// recording stays on.
TEST_F(ErrorSlots, RecordingFollowsTheCounter) {
    struct Step {
        void (*change)();
        bool recorded;
    };
    const Step steps[] = {
        {[] {}, true},
        {[] { tovErrorDisable(); }, false},
        {[] { tovErrorEnable(); }, true},
        {[] { tovInternalCallBegin(); }, false},
        {[] { tovInternalCallBegin(); }, false},
        {[] { tovInternalCallEnd(); }, false},
        {[] { tovInternalCallEnd(); }, true},
        {[] { tovErrorEnable(); }, true},
        {[] { tovErrorDisable(); }, true},
    };
    int code = 1000;
    for (const Step &step : steps) {
        step.change();
        tovErrorSet_internal(TOV_DEVICE_ID_SOUND, ++code, 1);
        EXPECT_EQ(tovSoundGetError(), step.recorded ? code : 0) << "step with code " << code;
    }
    EXPECT_EQ(tovDeviceGetTLSRecord()->internalCallDepth, 0);
}

TEST_F(ErrorSlots, AnErrorBeforeEnableIsLost) {
    tovErrorDisable();
    tovErrorSet_internal(TOV_DEVICE_ID_DEVICE, 2, 1);
    tovErrorEnable();
    EXPECT_EQ(tovDeviceGetError(), 0);
}

TEST_F(ErrorSlots, ExtensionIdsGoToTheExtensionsSlot) {
    // Static so the capture-less lambda, which must convert to a function pointer, can reach it.
    static tovErrorSlot extensionSlot;
    extensionSlot = {};
    tov::error::setExtensionSlotLookup(
        [](uint32_t id) -> tovErrorSlot * { return id == 0x12345678u ? &extensionSlot : nullptr; });
    tovErrorSet_internal(0x12345678, 1001, 1);
    tovErrorSet_internal(0x0badf00d, 1002, 1); // no such extension: nothing stored
    EXPECT_EQ(extensionSlot.code, 1001);
    EXPECT_EQ(tovErrorGet(0x0badf00d), 0);
    EXPECT_EQ(tovErrorGet(0x12345678), 1001);
    EXPECT_EQ(extensionSlot.code, 0);
}

TEST_F(ErrorSlots, AThreadWithoutARecordWritesTheGlobalTriple) {
    std::thread ui([] {
        ASSERT_EQ(tovDeviceGetTLSRecord(), nullptr);
        tovErrorSet_internal(TOV_DEVICE_ID_FILE, 1003, 2);
        EXPECT_EQ(tovErrorGet(TOV_DEVICE_ID_FILE), 0);
        EXPECT_EQ(tovErrorPeek(TOV_DEVICE_ID_FILE, nullptr), 0);
        tovErrorEnable(); // no record: nothing to do, no crash
        tovInternalCallBegin();
    });
    ui.join();
    tov::error::GlobalError global = tov::error::peekGlobal();
    EXPECT_EQ(global.id, TOV_DEVICE_ID_FILE);
    EXPECT_EQ(global.code, 1003);
    EXPECT_EQ(global.priority, 2);

    tov::error::handBackGlobal();
    EXPECT_EQ(tov::error::peekGlobal().id, 0);
    EXPECT_EQ(tovFileGetError(), 1003);
}

TEST_F(ErrorSlots, DeviceErrorsAreNotHandedBack) {
    std::thread ui([] { tovErrorSet_internal(TOV_DEVICE_ID_DEVICE, 2, 1); });
    ui.join();
    tov::error::handBackGlobal();
    EXPECT_EQ(tovDeviceGetError(), 0);
}

} // namespace
