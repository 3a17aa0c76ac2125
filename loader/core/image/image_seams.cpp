// Calls from the image reader into the start-up module: its compatibility check and the
// application size are kept here until that module holds them; the export table is the one it
// hands over.
#include "image/image_seams.h"

namespace tov::image::seam {

namespace {
uint32_t g_applicationSize = 0;
ExportTable g_exports = {};
} // namespace

// The start-up module's warnings about a newer API, another architecture or a missing FPU.
void checkCompat(int32_t) noexcept {}

void setApplicationSize(uint32_t size) noexcept {
    g_applicationSize = size;
}

ExportTable exportTable() noexcept {
    return g_exports;
}

void useExportTable(const ExportTable *table) noexcept {
    g_exports = table ? *table : ExportTable{};
}

} // namespace tov::image::seam
