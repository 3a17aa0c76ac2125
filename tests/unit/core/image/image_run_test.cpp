// A loader executable with an image that calls the loader: the imports are bound to veneers,
// the entry runs on a game fibre and its calls cross the call boundary.
#include <gtest/gtest.h>

#include <cstring>

#include "device/device_properties.h"
#include "device/device_properties_seam.h"
#include "device/device_tls.h"
#include "error/error.h"
#include "exports/exports.h"
#include "fibre/fibre.h"
#include "image/image.h"
#include "image/image_seams.h"
#include "image_test_support.h"
#include "memory/memory.h"
#include "stackswitch/stackswitch.h"
#include "timer/timer.h"

namespace tov::image::test {
namespace {

constexpr int32_t kGameStackSize = 256 * 1024;

bool isVeneer(uintptr_t address) {
    for (void *veneer : g_iPhoneVeneers)
        if (reinterpret_cast<uintptr_t>(veneer) == address)
            return true;
    return false;
}

// The export table names its targets weakly, so the modules the image calls are linked in by
// name here (a loader executable links every module).
__attribute__((used)) void *const kLinked[] = {reinterpret_cast<void *>(&tovDeviceSetInt),
                                               reinterpret_cast<void *>(&tovTimerGetMs)};

TEST(ImageRun, MainCallsTheLoaderThroughVeneersOnItsFibre) {
    tov::stackswitch::applySettings({});
    ASSERT_NE(tovFibreInitTLS(), nullptr);
    ASSERT_EQ(tovStackSwitchInitTLS(), 0);
    ASSERT_EQ(tovDeviceInitTLS(), 0);
    ASSERT_EQ(tovTimerInit(), 0);
    ASSERT_EQ(tovTimerInitTLS(), 0);
    tovErrorEnable();

    // The export table as the exec layer converts it: every entry becomes its veneer.
    tovSymbolsInfo info{};
    ASSERT_EQ(tovGetSymbolsInfo_internal(&info), 0);
    std::vector<uintptr_t> entries(static_cast<size_t>(info.count));
    for (int32_t i = 0; i < info.count; ++i) {
        const uint8_t flags = info.flags[i];
        const int32_t fast = i == g_tovExportGLUnavailableIndex ? 0 : (flags >> 4) & 1;
        entries[static_cast<size_t>(i)] =
            reinterpret_cast<uintptr_t>(tovStackSwitchGetDynamicCallbackAddr(
                info.entries[i], flags & 15, fast, (flags >> 6) & 1));
    }
    seam::ExportTable table{info.count, info.hashes, entries.data()};
    seam::useExportTable(&table);

    QaTOV *record = QaTOVRead(nullptr, nullptr, nullptr, 1);
    ASSERT_NE(record, nullptr);
    Pieces p = piecesOf(readImage("image_calls"));
    const Relocations relocations = relocationsOf(p.meta);
    ASSERT_FALSE(relocations.fixups.empty());
    for (const auto &[offset, index] : relocations.fixups) {
        uint64_t slot;
        std::memcpy(&slot, record->codeBase + offset, sizeof(slot));
        EXPECT_TRUE(isVeneer(slot))
            << relocations.imports[index] << " bound to 0x" << std::hex << slot;
    }

    void *entry = record->codeAddress + record->codeOffset + record->header.entryOffset;
    EXPECT_EQ(tovStackSwitchThreadNew(entry, nullptr, kGameStackSize, nullptr), 0);
    EXPECT_EQ(tov::device::seam::exitCode(), 42) << "0 to 5: the image's first wrong answer";

    seam::useExportTable(nullptr);
    tovFreeLoader(record);
    tovFreeLoader(info.entries);
    tovTimerTermTLS();
    tovTimerTerminate();
    tovDeviceTermTLS();
    tovStackSwitchTermTLS();
    tovFibreTermTLS();
}

} // namespace
} // namespace tov::image::test
