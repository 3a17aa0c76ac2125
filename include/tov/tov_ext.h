/* Extensions: named tables of functions that the game looks up by name or by name hash (djb2 of
 * the name with A-Z folded to a-z), copies and calls by index. */
#ifndef TOV_EXT_H
#define TOV_EXT_H

#include "tov_types.h"

TOV_BEGIN_DECLS

/* Copies the first outSize bytes of the extension's table (8 bytes an entry) into outTable. A
 * null outTable with outSize 0 only initialises the extension. Failures: Ext error 1 (null name,
 * a table with size 0, more bytes than the table has) or 4 (no such extension); an extension
 * whose initialisation failed gives 1 without an error. */
tovResult tovExtGet(const char *name, void *outTable, uint32_t outSize) TOV_NOEXCEPT;
tovResult tovExtGetHash(uint32_t id, void *outTable, uint32_t outSize) TOV_NOEXCEPT;

/* The Library extension ("tovLibrary"): dynamic libraries and their symbols. Entries 0 to 3 are
 * these four functions, repeated as entries 4 to 7. */
void *tovLibraryOpen(const char *path) TOV_NOEXCEPT;
int32_t tovLibraryClose(void *library) TOV_NOEXCEPT;
const char *tovLibraryGetErrorString(void) TOV_NOEXCEPT;
void *tovLibraryGetSymbol(void *library, const char *name) TOV_NOEXCEPT;

TOV_END_DECLS

#endif
