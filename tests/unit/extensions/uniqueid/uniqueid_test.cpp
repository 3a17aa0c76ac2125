// The keychain device-identifier bridge over the identity facility's private item store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "extensions/uniqueid/uniqueid.h"
#include "file/file.h"
#include "host/identity/identity.h"
#include "unit/long_directory.h"
#include "unit/platform/ext_runtime.h"
#include "unit/text_files.h"

namespace {

namespace identity = tov::host::identity;
using GetId = const char *(*)();

// Each test points the identity store at a keychain directory under the test root. Teardown passes
// null, which the data-directory test also uses to select the default place.
class DeviceUniqueId : public tovtest::ExtRuntime {
  protected:
    void SetUp() override {
        ExtRuntime::SetUp();
        keychain_ = root_ / "keychain";
        identity::setKeychainDirectory(keychain_.c_str());
    }
    void TearDown() override {
        identity::setKeychainDirectory(nullptr);
        ExtRuntime::TearDown();
    }
    // Calls the function registered under "tovDeviceUniqueID". A null result fails the test and
    // yields an empty string.
    std::string id() {
        const char *text = firstEntry<GetId>("tovDeviceUniqueID")();
        EXPECT_NE(text, nullptr);
        return text ? text : "";
    }
    // Counts the items in the store and requires each one to be readable and writable by its owner
    // only (mode 0600). The ignored error code makes a missing directory count as 0.
    int itemCount() {
        int count = 0;
        std::error_code ignored;
        for (const auto &item : std::filesystem::directory_iterator(keychain_, ignored)) {
            struct stat info {};
            EXPECT_EQ(stat(item.path().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << item.path();
            ++count;
        }
        return count;
    }
    std::filesystem::path keychain_;
};

// The extension must appear in the static start-up list. The first request creates exactly one
// item holding an upper-case UUID. Repeated calls, and a restart, return that same value without
// adding items.
TEST_F(DeviceUniqueId, TheFirstRequestCreatesTheItemAndLaterRunsFindIt) {
    bool listed = false;
    for (tovExtStaticInit registration : g_StaticInitArray)
        listed = listed || registration == tovDeviceUniqueIDRegisterExt;
    EXPECT_TRUE(listed);

    EXPECT_EQ(itemCount(), 0);
    std::string first = id();
    EXPECT_TRUE(tovtest::isUpperUuid(first)) << first;
    EXPECT_EQ(itemCount(), 1);
    EXPECT_EQ(id(), first);
    // A new installation of the application on the same device.
    restart();
    EXPECT_EQ(id(), first);
    EXPECT_EQ(itemCount(), 1);
}

TEST_F(DeviceUniqueId, AnExistingItemIsHandedOutAsItIs) {
    const std::string stored = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    // The length excludes the service array's terminating null.
    ASSERT_TRUE(identity::keychainAdd(tov::uniqueid::kService, sizeof tov::uniqueid::kService - 1,
                                      tov::uniqueid::kAccount, stored.data(), stored.size()));
    EXPECT_EQ(id(), stored);
    // The store never replaces an item.
    EXPECT_FALSE(identity::keychainAdd(tov::uniqueid::kService, sizeof tov::uniqueid::kService - 1,
                                       tov::uniqueid::kAccount, "other", 5));
    restart();
    EXPECT_EQ(id(), stored);
}

// What a write cut short by a crash left in the store goes when the store is next used.
TEST_F(DeviceUniqueId, WhatACrashedWriteLeftGoesAtTheNextStart) {
    std::filesystem::create_directories(keychain_);
    // A hidden temporary file, made to look 60 units old, is removed by the first identifier
    // request. Only the new item is left.
    const std::filesystem::path leftover =
        keychain_ / ".0b8f43a6-6c21-5a3e-9f1d-2e7c4b5a6d8e.tov-tmp-Ab12Cd";
    tovtest::writeText(leftover, "0A1B2C3D-4E5F");
    tovtest::makeOlder(leftover, 60);
    id();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(itemCount(), 1);
}

// The store's place by default, under the application's data directory, holds whatever its
// length, and the next run finds the item there.
TEST_F(DeviceUniqueId, TheItemIsKeptUnderADataDirectoryOfAnyLength) {
    identity::setKeychainDirectory(nullptr);
    tov::file::setApplicationName("game");
    const char *set = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = set ? std::optional<std::string>(set) : std::nullopt;
    // For data directories of 300 and 1500 characters, the store is expected under
    // home/game/.keychain. The identifier created there survives a restart. XDG_DATA_HOME is saved
    // first and restored afterwards.
    for (const size_t length : {300, 1500}) {
        SCOPED_TRACE(length);
        const std::string home = tovtest::longDirectory((root_ / "home").string(), length);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        keychain_ = home + "/game/.keychain";
        restart();
        const std::string first = id();
        EXPECT_TRUE(tovtest::isUpperUuid(first)) << first;
        EXPECT_EQ(itemCount(), 1);
        restart();
        EXPECT_EQ(id(), first);
    }
    saved ? setenv("XDG_DATA_HOME", saved->c_str(), 1) : unsetenv("XDG_DATA_HOME");
    tov::file::setApplicationName(nullptr);
}

TEST_F(DeviceUniqueId, AStoreThatCannotBeWrittenStillGivesOneIdentifierPerRun) {
    // A regular file blocks the directory path, so nothing can be written. The identifier stays
    // the same within one run but changes after a restart.
    std::ofstream(root_ / "file") << "not a directory";
    identity::setKeychainDirectory((root_ / "file" / "keychain").c_str());
    std::string first = id();
    EXPECT_TRUE(tovtest::isUpperUuid(first)) << first;
    EXPECT_EQ(id(), first);
    restart();
    EXPECT_NE(id(), first); // nothing could be kept for the next run
}

} // namespace
