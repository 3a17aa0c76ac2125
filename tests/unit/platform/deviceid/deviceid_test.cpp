// The DeviceIdentifier extension and the identity facility's device identifier behind it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "deviceid/deviceid.h"
#include "host/identity/identity.h"
#include "tov/tov_device.h"
#include "unit/platform/ext_runtime.h"

namespace {

namespace identity = tov::host::identity;
using GetValue = const char *(*)();

// Each test gets a keychain directory and a machine-id file inside the temporary root from
// ExtRuntime, so the identity facility reads and writes only under root_.
class DeviceIdentifier : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        ExtRuntime::SetUp();
        identity::setKeychainDirectory((root_ / "keychain").c_str());
        setMachineId("4c1f0e2a9b7d4e6f8a3c5d7e9f1a2b3c");
    }
    // Both paths point into root_, which ExtRuntime::TearDown deletes, so they are reset before it
    // runs.
    void TearDown() override {
        identity::setMachineIdPath(nullptr);
        identity::setKeychainDirectory(nullptr);
        ExtRuntime::TearDown();
    }
    void setMachineId(const std::string &text) {
        std::filesystem::path path = root_ / "machine-id";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is handed on.
        std::ofstream(path) << text << "\n";
        identity::setMachineIdPath(path.c_str());
    }
    std::string value() {
        // A null result records a failure but returns an empty string, so the caller's comparisons
        // still run.
        const char *text = firstEntry<GetValue>("tovDeviceIdentifier")();
        EXPECT_NE(text, nullptr);
        return text ? text : "";
    }
};

TEST_F(DeviceIdentifier, EachCallHandsOutANewCopyOfTheSameText) {
    GetValue get = firstEntry<GetValue>("tovDeviceIdentifier");
    const char *first = get();
    std::string firstText = first;
    const char *second = get();
    // The pointers differ while the text matches, so each call returns a fresh buffer rather than
    // one shared string.
    EXPECT_NE(first, second);
    EXPECT_EQ(firstText, second);
    EXPECT_TRUE(tovtest::isUpperUuid(second)) << second;
    // The machine's own identity is not what the game sees.
    EXPECT_EQ(firstText.find("4C1F0E2A"), std::string::npos);
}

TEST_F(DeviceIdentifier, StableAcrossRunsAndDifferentPerMachine) {
    std::string first = value();
    // restart stops and re-registers every extension, acting as a new run; the same machine id
    // must give the same text.
    restart();
    EXPECT_EQ(value(), first);
    // Rewrites the same machine-id file, so the next value comes from different machine input and
    // must still be a valid upper-case UUID.
    setMachineId("00ff00ff00ff00ff00ff00ff00ff00ff");
    std::string other = value();
    EXPECT_NE(other, first);
    EXPECT_TRUE(tovtest::isUpperUuid(other)) << other;
}

TEST_F(DeviceIdentifier, WithoutMachineIdentityARandomOneIsKeptInThePrivateStore) {
    // A path with no file behind it makes the identifier fall back to a random one, which must
    // survive restart through the keychain store.
    identity::setMachineIdPath((root_ / "missing").c_str());
    std::string first = value();
    EXPECT_TRUE(tovtest::isUpperUuid(first)) << first;
    restart();
    EXPECT_EQ(value(), first);

    struct stat info {};
    ASSERT_EQ(stat((root_ / "keychain").c_str(), &info), 0);
    // The store directory must be owner-only (0700) and must hold exactly one item, which is owner
    // read-write (0600).
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    int items = 0;
    for (const auto &item : std::filesystem::directory_iterator(root_ / "keychain")) {
        ++items;
        ASSERT_EQ(stat(item.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(items, 1);
}

TEST_F(DeviceIdentifier, TheDevicePropertyGivesTheSameText) {
    std::string text = value();
    // Property 25 of the device module must return the same text as the extension entry.
    const char *property = tovDeviceGetString(25);
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(text, property);
}

} // namespace
