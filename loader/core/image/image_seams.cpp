// The export table the start-up module hands the image reader: the imports bind to it.
#include "image/image_seams.h"

namespace tov::image::seam {

namespace {
ExportTable g_exports = {};
} // namespace

ExportTable exportTable() noexcept {
    return g_exports;
}

void useExportTable(const ExportTable *table) noexcept {
    g_exports = table ? *table : ExportTable{};
}

} // namespace tov::image::seam
