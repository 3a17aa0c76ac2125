// What the image reader needs of the start-up module, in one place: its compatibility check,
// the application size it reports, and the export table the imports bind to.
#pragma once

#include <cstdint>

namespace tov::image::seam {

// Warns about a version, architecture or FPU mismatch; never stops the read.
void checkCompat(int32_t revision) noexcept;
// The image's end, tail included, for the insufficient-memory message.
void setApplicationSize(uint32_t size) noexcept;

// The export table the imports bind to: name hashes and entries (veneer addresses).
struct ExportTable {
    int32_t count;
    const uint32_t *hashes;
    const uintptr_t *entries;
};
ExportTable exportTable() noexcept;
// Installs the table exportTable() answers (the exec layer's table once it is built).
void useExportTable(const ExportTable *table) noexcept;

} // namespace tov::image::seam
