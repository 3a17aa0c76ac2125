// The VFS extension: its table, and native directories mounted as extra drives and unmounted.
#include <string>

#include "../file/file_fixture.h"
#include "ext/ext.h"
#include "vfs/vfs.h"

namespace tov::vfs::test {
namespace {

using VFS = tov::file::test::DriveTree;

TEST(VFSExtension, RegistersItsFourEntriesInOrder) {
    tovVFSRegisterExt();
    // The registered extension is found by the hash of its name.
    const tovExtInfo *r = tovExtLookup(tov::ext::nameHash("tovVFS"));
    ASSERT_NE(r, nullptr);
    const tovWord expected[] = {
        reinterpret_cast<tovWord>(&tovVFSGetErrorString),
        reinterpret_cast<tovWord>(&tovVFSGetError),
        reinterpret_cast<tovWord>(&tovVFSMount),
        reinterpret_cast<tovWord>(&tovVFSUnmount),
    };
    // tableSize counts bytes, so this holds exactly four words.
    ASSERT_EQ(r->tableSize, sizeof expected);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r->functionTable[i], expected[i]) << i;
        // A null flag table counts as every flag being zero.
        EXPECT_EQ(r->flagTable ? r->flagTable[i] : 0u, 0u) << i;
    }
    EXPECT_EQ(r->globalsSize, 0u);
    ASSERT_NE(r->init, nullptr);
    // init returns 0 and leaves no error string set.
    EXPECT_EQ(r->init(), 0);
    EXPECT_EQ(tovVFSGetErrorString(), nullptr);
    tovExtTerminate();
}

TEST_F(VFS, AMountedDirectoryIsADriveUntilUnmounted) {
    put("tmp", "save/slot.bin", "data");
    ASSERT_EQ(tovVFSMount(native("tmp", "save").c_str(), "save://"), 0);
    // The file in the mounted directory is read through the new drive name.
    tovFile *file = tovFileOpen("save://slot.bin", "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), "data");
    EXPECT_EQ(tovFileClose(file), 0);

    EXPECT_EQ(tovVFSUnmount("save://"), 0);
    EXPECT_EQ(tovFileOpen("save://slot.bin", "rb"), nullptr);
    // Unmounting succeeds even for a drive already unmounted or never mounted.
    EXPECT_EQ(tovVFSUnmount("save://"), 0);
    EXPECT_EQ(tovVFSUnmount("never://"), 0);
}

TEST_F(VFS, MountingFailsForAMissingDirectoryOrWhenTheFiveExtraDrivesAreTaken) {
    // A missing directory makes the mount return 1 and adds no drive, so the name has no drive
    // index.
    EXPECT_EQ(tovVFSMount(native("tmp", "missing").c_str(), "gone://"), 1);
    EXPECT_EQ(tovFileReadDriveIndex("gone://x"), -1);

    // Six directories for five extra drive slots: the sixth mount fails until unmounting one frees
    // a slot.
    std::string names[6];
    for (int i = 0; i < 6; ++i) {
        names[i] = "d";
        names[i] += std::to_string(i) + "://";
        std::filesystem::create_directory(native("tmp", std::to_string(i)));
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(tovVFSMount(native("tmp", std::to_string(i)).c_str(), names[i].c_str()), 0);
    EXPECT_EQ(tovVFSMount(native("tmp", "5").c_str(), names[5].c_str()), 1);
    EXPECT_EQ(tovVFSUnmount(names[2].c_str()), 0);
    EXPECT_EQ(tovVFSMount(native("tmp", "5").c_str(), names[5].c_str()), 0);
}

} // namespace
} // namespace tov::vfs::test
