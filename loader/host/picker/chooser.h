// What the desktop's file choosers share: the title and filters a request shows, and the chosen
// file handed to the picker's delegate as a photo or a movie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/picker/picker.h"

namespace tov::host::chooser {

// A filter of the chooser: the files of some MIME types, or of some name patterns for choosers
// that know no types. Lists end with a null entry.
struct Filter {
    const char *name;
    const char *const *mimeTypes;
    const char *const *patterns;
};

// The filters offered for a mask of kPickerMedia... kinds, the first one chosen at first; the
// list ends with a filter whose name is null.
const Filter *filtersFor(uint32_t mediaTypes) noexcept;
const char *titleFor(uint32_t mediaTypes) noexcept;

// Tells the delegate what the user chose: the file as a photo when photos were asked for and it
// is one (told from its first bytes), else as a movie when movies were asked for and it is a
// regular file; anything else is a failure. UI thread.
void deliverFile(const char *nativePath, uint32_t mediaTypes, PickerDelegate *delegate) noexcept;

// The local path named by a "file:" URI, its %-escapes decoded, into out; false for another
// scheme, another host than "localhost", a relative or escaped-NUL path, or one that does not
// fit.
bool pathFromFileUri(const char *uri, char *out, size_t size) noexcept;

} // namespace tov::host::chooser
