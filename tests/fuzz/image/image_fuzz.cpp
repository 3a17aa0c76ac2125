// Fuzzes the image reader with arbitrary metadata blocks in front of a fixed code and data
// part: whatever the block says, the reader must refuse it or bind inside the image.
#include <cstdint>
#include <cstring>

#include "host/dialog/dialog.h"
#include "image/image.h"
#include "image/image_seams.h"
#include "memory/memory.h"

namespace {

const char *const kExports[] = {"tovDebugPrint", "tovDeviceGetInt", "tovDeviceSetInt"};
uint32_t g_hashes[3];
uintptr_t g_entries[3] = {0x1000, 0x2000, 0x3000};
uint8_t g_code[3 * 4096];
uint8_t g_data[8192];

// Messages are answered without a trace.
class QuietDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &) noexcept override { return 0; }
};
QuietDialogs g_quiet;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (int i = 0; i < 3; ++i)
        g_hashes[i] = tov::image::nameHash(kExports[i]);
    tov::image::seam::ExportTable table{3, g_hashes, g_entries};
    tov::image::seam::useExportTable(&table);
    tov::host::setDialogService(&g_quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 20)
        return 0;
    // The first byte picks how much of the fixed image is code; the rest is the block.
    uint32_t codeSize = size ? (data[0] & 3) * 4096u : 0;
    if (size) {
        ++data;
        --size;
    }
    if (!tov::image::mapImage(g_code, codeSize, g_data, sizeof(g_data), 4096, data,
                              static_cast<uint32_t>(size)))
        return 0;
    for (uint8_t bind = 0; bind < 2; ++bind)
        tovFreeLoader(QaTOVRead(nullptr, nullptr, nullptr, bind));
    tov::image::unmapImage();
    return 0;
}
