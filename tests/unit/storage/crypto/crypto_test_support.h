// Shared by the crypto tests: a thread with a device record and the module started.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "error/error.h"

namespace tov::crypto::test {

class CryptoTest : public ::testing::Test {
  protected:
    // The order is fixed: the thread's device record must exist before errors are enabled and the
    // module starts. A failed assertion here stops the test before its body runs.
    void SetUp() override {
        ASSERT_EQ(tovDeviceInitTLS(), 0);
        tovErrorEnable();
        ASSERT_EQ(tovCryptoInit(), 0);
    }
    // Stops the module before the thread record it reports into is torn down.
    void TearDown() override {
        tovCryptoTerminate();
        tovDeviceTermTLS();
    }
    // The module's recorded (code, priority); the slot is emptied.
    static std::pair<int32_t, int32_t> takeError() {
        // Reads the crypto module's slot in this thread's record and clears it, so each check sees
        // only what was recorded since the previous take.
        tovErrorSlot &slot = tovDeviceGetTLSRecord()->errors[TOV_DEVICE_ID_CRYPTO];
        std::pair<int32_t, int32_t> error{slot.code, slot.priority};
        slot = {};
        return error;
    }
};

using Error = std::pair<int32_t, int32_t>;
// A clear slot: code 0 and priority 0.
inline const Error kNoError{0, 0};

inline std::vector<uint8_t> readFixture(const std::string &name) {
    // TOV_FIXTURES overrides the root; otherwise the path is relative to the working directory. A
    // missing file fails the test and yields an empty vector.
    const char *root = std::getenv("TOV_FIXTURES");
    std::ifstream in(std::string(root ? root : "tests/fixtures") + "/crypto/" + name,
                     std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string hex(const uint8_t *bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

inline std::vector<uint8_t> unhex(const std::string &text) {
    // Odd-length text gets a leading 0, so "abc" becomes the bytes 0a bc.
    std::string even = text.size() % 2 ? "0" + text : text;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < even.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(even.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace tov::crypto::test
