// A loader executable with a game image embedded as its sections: the reader finds the parts
// in the running executable, binds them in place and the image runs.
#include <gtest/gtest.h>

#include "image/image.h"
#include "image_test_support.h"
#include "memory/memory.h"

extern "C" uint8_t g_tov_code, g_tov_data;
extern "C" const uint8_t g_tov_meta;

namespace tov::image::test {
namespace {

TEST(EmbeddedImage, PartsAreSectionsOfTheExecutable) {
    const Elf64_Shdr *code = tovLoaderGetSection("__symbolstub1");
    const Elf64_Shdr *data = tovLoaderGetSection("tov_data");
    const Elf64_Shdr *meta = tovLoaderGetSection("tov_meta");
    ASSERT_TRUE(code && data && meta);
    EXPECT_EQ(tovLoaderGetSection("tov_dat"), nullptr);
    EXPECT_EQ(tovLoaderGetSection("tov_data2"), nullptr);

    intptr_t displacement = -1;
    ASSERT_EQ(tovCalculateLoadDisp(&displacement), 0);
    EXPECT_EQ(code->sh_addr + displacement, reinterpret_cast<uintptr_t>(&g_tov_code));
    EXPECT_EQ(meta->sh_addr + displacement, reinterpret_cast<uintptr_t>(&g_tov_meta));

    uintptr_t address = 0;
    uint32_t size = 0;
    ASSERT_EQ(tovGetDataLoadAddress(&address, &size), 0);
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(&g_tov_data));
    EXPECT_EQ(size, data->sh_size);
    // The data part follows the code part directly, below 2 GB.
    EXPECT_EQ(address, reinterpret_cast<uintptr_t>(&g_tov_code) + code->sh_size);
    EXPECT_LT(address + size, uintptr_t{1} << 31);
}

// The image is bound in place, so a process reads it once: one test does it all.
TEST(EmbeddedImage, IsReadBoundAndRuns) {
    Environment env;
    QaTOV *record = QaTOVRead(nullptr, nullptr, nullptr, 1);
    ASSERT_NE(record, nullptr) << env.allMessages();
    EXPECT_EQ(record->codeAddress, &g_tov_code);
    EXPECT_EQ(record->dataAddress, &g_tov_data);
    auto entry = reinterpret_cast<uintptr_t (*)(uintptr_t)>(
        record->codeAddress + record->codeOffset + record->header.entryOffset);
    EXPECT_EQ(entry(0), 0u);
    EXPECT_EQ(g_calls.exitCode, 0) << "mask of the image's failed self-checks";
    EXPECT_EQ(g_calls.printed, (std::vector<std::string>{"hello from the image", "goodbye"}));
    tovFreeLoader(record);
}

} // namespace
} // namespace tov::image::test
