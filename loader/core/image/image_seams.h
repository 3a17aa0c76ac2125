// The export table the start-up module hands the image reader once it has converted it; the
// imports bind to it.
#pragma once

#include <cstdint>

namespace tov::image::seam {

// The export table the imports bind to: name hashes and entries (veneer addresses).
struct ExportTable {
    int32_t count;
    const uint32_t *hashes;
    const uintptr_t *entries;
};
ExportTable exportTable() noexcept;
// Installs the table exportTable() answers; null empties it.
void useExportTable(const ExportTable *table) noexcept;

} // namespace tov::image::seam
