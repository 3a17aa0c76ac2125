// Secure storage: the stored record (checksum, then the data), what a get accepts, and the
// module's errors.
#include <zlib.h>

#include <string>
#include <vector>

#include "../file/file_fixture.h"
#include "securestorage/securestorage.h"
#include "unit/durable_steps.h"

namespace tov::securestorage::test {
namespace {

class SecureStorage : public tov::file::test::DriveTree {
  protected:
    // Reads the module's last error code, which the tests compare after a get or put returns
    // TOV_RESULT_ERROR.
    static int32_t storageError() { return tovSecureStorageGetError(); }

    // Gets size bytes into a zero-filled string, expecting the given result, and returns the
    // string even when the get fails, so a caller can check that a failed get leaves the buffer as
    // zeros.
    std::string getText(uint32_t size, tovResult expected = TOV_RESULT_SUCCESS) {
        std::string text(size, '\0');
        EXPECT_EQ(tovSecureStorageGet(text.data(), size), expected);
        return text;
    }
};

TEST_F(SecureStorage, APutStoresTheChecksumLeastSignificantByteFirstThenTheData) {
    ASSERT_EQ(tovSecureStoragePut("abc", 3), 0);
    // Adler-32 of "abc" traced: a = 1 + 97 + 98 + 99 = 295 = 0x127 and b = 98 + 196 + 295 = 589 =
    // 0x24D, so the checksum is 0x024D0127, stored as 27 01 4D 02, then the three data bytes,
    // seven in all.
    EXPECT_EQ(contents("ram", kFileName), std::string("\x27\x01\x4D\x02"
                                                      "abc",
                                                      7));
    EXPECT_EQ(getText(3), "abc");
    // A put replaces the block.
    ASSERT_EQ(tovSecureStoragePut("defg", 4), 0);
    EXPECT_EQ(getText(4), "defg");
}

TEST_F(SecureStorage, APutIsOnTheDiskWhenItReportsSuccess) {
    // The new record's name reaches the disk, after it has replaced the stored one, before the put
    // reports success: else a power cut could bring the old record back.
    ASSERT_EQ(tovSecureStoragePut("abc", 3), 0);
    std::vector<std::string> steps;
    {
        tovtest::DurableSteps recorded;
        ASSERT_EQ(tovSecureStoragePut("defg", 4), 0);
        steps = recorded.of(native("ram", kFileName));
    }
    // Exactly these two steps for the record, in this order: the new file is named, then its
    // directory is synced.
    EXPECT_EQ(steps, (std::vector<std::string>{"named", "directory synced"}));
    EXPECT_EQ(getText(4), "defg");
}

TEST_F(SecureStorage, ABlockLargerThanTheFileBufferRoundTrips) {
    // More bytes than the file buffer holds; the values vary along the block, so a misplaced or
    // repeated chunk fails the comparison.
    std::vector<uint8_t> data(65531);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_EQ(tovSecureStoragePut(data.data(), static_cast<uint32_t>(data.size())), 0);
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(tovSecureStorageGet(back.data(), static_cast<uint32_t>(back.size())), 0);
    EXPECT_EQ(back, data);
    // The file holds the four checksum bytes plus the data, here 65535 bytes.
    EXPECT_EQ(contents("ram", kFileName).size(), data.size() + 4);
}

TEST_F(SecureStorage, TheChecksumIsAdler32) {
    const std::vector<uint8_t> blocks[] = {
        {},
        {'a', 'b', 'c'},
        std::vector<uint8_t>(65531, 0xFF), // sums near their largest between two reductions
        std::vector<uint8_t>(5551, 0xFF),
    };
    for (const auto &block : blocks) {
        uint32_t expected = static_cast<uint32_t>(
            ::adler32(::adler32(0, nullptr, 0), block.data(), static_cast<uInt>(block.size())));
        EXPECT_EQ(adler32(block.data(), block.size()), expected) << block.size();
    }
}

TEST_F(SecureStorage, AGetFailsUnlessTheStoredRecordMatches) {
    EXPECT_EQ(getText(3, TOV_RESULT_ERROR), std::string(3, '\0'));
    EXPECT_EQ(storageError(), TOV_SECURESTORAGE_ERROR_NOTHING_STORED);
    EXPECT_EQ(error(), 0); // the File module's lookup failure is not the game's concern

    ASSERT_EQ(tovSecureStoragePut("abc", 3), 0);
    struct Case {
        const char *name;
        std::string stored; // the file's bytes, empty: as put
        uint32_t size;
        int32_t code;
    };
    const std::string good("\x27\x01\x4D\x02"
                           "abc",
                           7);
    // Each case overwrites the stored file, then a get of the given size must fail with the given
    // code; a get asking for fewer bytes than were stored is TOO_LONG, while one asking for more
    // takes the trailing zeros into the checksum and fails there.
    const Case cases[] = {
        {"shorter than stored", "", 2, TOV_SECURESTORAGE_ERROR_TOO_LONG},
        {"one data byte changed", std::string(good).replace(5, 1, "B"), 3,
         TOV_SECURESTORAGE_ERROR_CHECKSUM},
        {"checksum byte changed", std::string(good).replace(0, 1, "\x28"), 3,
         TOV_SECURESTORAGE_ERROR_CHECKSUM},
        {"longer than stored: zeros are checked too", "", 5, TOV_SECURESTORAGE_ERROR_CHECKSUM},
        {"a file shorter than a checksum", "ab", 3, TOV_SECURESTORAGE_ERROR_CHECKSUM},
    };
    for (const Case &c : cases) {
        // An empty stored field rewrites the good record, undoing the previous case's change
        // first.
        put("ram", kFileName, c.stored.empty() ? good : c.stored);
        getText(c.size, TOV_RESULT_ERROR);
        EXPECT_EQ(storageError(), c.code) << c.name;
    }
}

TEST_F(SecureStorage, TheRecordIsReadFromTheFirstDriveThatHasIt) {
    put("rom", kFileName,
        std::string("\x27\x01\x4D\x02"
                    "abc",
                    7));
    EXPECT_EQ(getText(3), "abc");
    // The put writes to ram while rom keeps "abc"; the get then returns the new record, so ram is
    // looked at before rom.
    ASSERT_EQ(tovSecureStoragePut("xyz", 3), 0);
    EXPECT_EQ(getText(3), "xyz");
    EXPECT_EQ(contents("rom", kFileName).substr(4), "abc");
}

TEST_F(SecureStorage, BadArgumentsAreRefused) {
    // Static, so the captureless lambdas below can use it and still convert to the plain function
    // pointer in Case.
    static char buffer[4];
    struct Case {
        const char *name;
        tovResult (*call)();
    };
    // A non-null pointer with length 0 is refused, unlike the null pointer with length 0 that
    // deletes the record.
    const Case cases[] = {
        {"put of data with length 0", [] { return tovSecureStoragePut("abc", 0); }},
        {"get without destination", [] { return tovSecureStorageGet(nullptr, 3); }},
        {"get of length 0", [] { return tovSecureStorageGet(buffer, 0); }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), TOV_RESULT_ERROR) << c.name;
        EXPECT_EQ(storageError(), TOV_ERROR_BAD_ARGUMENT) << c.name;
    }
}

TEST_F(SecureStorage, APutWithoutDataDeletesTheRecord) {
    ASSERT_EQ(tovSecureStoragePut("abc", 3), 0);
    // Null data with length 0 deletes the stored file; a second delete with nothing stored still
    // succeeds, and a get then reports nothing stored.
    EXPECT_EQ(tovSecureStoragePut(nullptr, 0), 0);
    EXPECT_FALSE(exists("ram", kFileName));
    EXPECT_EQ(tovSecureStoragePut(nullptr, 0), 0);
    getText(3, TOV_RESULT_ERROR);
    EXPECT_EQ(storageError(), TOV_SECURESTORAGE_ERROR_NOTHING_STORED);
}

TEST_F(SecureStorage, ARecordThatCannotBeWrittenIsError6) {
    tovFileSetDrivePrefix("ram://", nullptr);
    EXPECT_EQ(tovSecureStoragePut("abc", 3), TOV_RESULT_ERROR);
    EXPECT_EQ(storageError(), TOV_SECURESTORAGE_ERROR_FILE);
}

// The system driver of ram:// with one operation made to fail: a write that stops half-way,
// a sync or a rename that is refused.
using tov::file::g_tovFileGlobals;

// Points the ram slot at a copy of the system table whose write, sync and rename pass through
// unless they are the selected failure; the members are static because the table holds plain
// function pointers with no room for state.
struct FailingDriver {
    enum Failure { kWrite, kSync, kRename };
    static inline Failure failure;
    static inline tovFileOps table;

    static int64_t write(tovFS *fs, const void *source, size_t size, tovUsrFile *file) {
        if (failure != kWrite)
            return g_tovFileGlobals.systemOps.write(fs, source, size, file);
        // Half the data reaches the file, then the write reports -1, so a partial record exists; a
        // failure of the real write is passed on as it is.
        int64_t half = g_tovFileGlobals.systemOps.write(fs, source, size / 2, file);
        return half < 0 ? half : -1;
    }
    static int32_t sync(tovFS *fs, tovUsrFile *file) {
        return failure == kSync ? 1 : g_tovFileGlobals.systemOps.sync(fs, file);
    }
    static int32_t rename(tovFS *fs, const char *from, const char *to) {
        return failure == kRename ? 1 : g_tovFileGlobals.systemOps.rename(fs, from, to);
    }
    static void install(Failure which) {
        failure = which;
        table = g_tovFileGlobals.systemOps;
        table.write = write;
        table.sync = sync;
        table.rename = rename;
        g_tovFileGlobals.drives[tov::file::kSlotRam].ops = &table;
    }
    // Has to run before the record is read back, since until then the ram slot keeps the failing
    // table.
    static void remove() {
        g_tovFileGlobals.drives[tov::file::kSlotRam].ops = &g_tovFileGlobals.systemOps;
    }
};

TEST_F(SecureStorage, AFailedPutLeavesThePreviousRecord) {
    const struct {
        const char *name;
        FailingDriver::Failure failure;
    } cases[] = {
        {"write stops half-way", FailingDriver::kWrite},
        {"sync refused", FailingDriver::kSync},
        {"rename refused", FailingDriver::kRename},
    };
    const std::string large(4000, 'x'); // more than the file buffer: written straight through
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a good record of "abc", which the failed put must leave readable.
        ASSERT_EQ(tovSecureStoragePut("abc", 3), 0);
        FailingDriver::install(c.failure);
        EXPECT_EQ(tovSecureStoragePut(large.data(), static_cast<uint32_t>(large.size())),
                  TOV_RESULT_ERROR);
        EXPECT_EQ(storageError(), TOV_SECURESTORAGE_ERROR_FILE);
        FailingDriver::remove();
        EXPECT_EQ(getText(3), "abc");
        // No file under the new record's name is left on ram after the failure.
        EXPECT_FALSE(exists("ram", kNewFileName));
    }
    // Once the driver works again the next put replaces the record.
    ASSERT_EQ(tovSecureStoragePut(large.data(), static_cast<uint32_t>(large.size())), 0);
    EXPECT_EQ(getText(static_cast<uint32_t>(large.size())), large);
}

} // namespace
} // namespace tov::securestorage::test
