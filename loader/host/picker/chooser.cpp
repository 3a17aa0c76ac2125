// The choice of the session's picker among the desktop choosers, what those choosers share (their
// filters and titles), and the chosen file turned into what the picker's delegate is told.
#include "host/picker/chooser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "host/dialog/dialog.h"
#include "host/environment/environment.h"
#include "qa/qa.h"

namespace tov::host {

namespace {

// No chooser in this session: neither source is there, so nothing is ever shown.
class NoImagePicker final : public ImagePickerService {
  public:
    bool sourceAvailable(PickerSource) noexcept override { return false; }
    uint32_t availableMediaTypes(PickerSource) noexcept override { return 0; }
    bool present(const PickerRequest &, PickerDelegate *) noexcept override { return false; }
    void dismiss() noexcept override {}
};

} // namespace

ImagePickerService &noImagePicker() noexcept {
    static NoImagePicker none;
    return none;
}

void chooseImagePicker(BackEnd backEnd) noexcept {
    ImagePickerService *chosen = portalPicker(nullptr);
    // A dialog tool shows on the display the session has.
    if (!chosen && backEnd == BackEnd::Sdl)
        chosen = dialogToolPicker(std::getenv("PATH"));
    setImagePicker(chosen ? chosen : &noImagePicker());
}

} // namespace tov::host

namespace tov::host::chooser {

namespace {

// Photos the picker can decode, and movies of any type (handed over as files, never decoded).
const char *const kImageTypes[] = {"image/jpeg", "image/png", nullptr};
const char *const kImagePatterns[] = {"*.jpg",  "*.jpeg", "*.png", "*.JPG",
                                      "*.JPEG", "*.PNG",  nullptr};
const char *const kMovieTypes[] = {"video/*", nullptr};
const char *const kMoviePatterns[] = {"*.mp4",  "*.m4v",  "*.mov", "*.3gp", "*.avi",
                                      "*.divx", "*.MP4",  "*.M4V", "*.MOV", "*.3GP",
                                      "*.AVI",  "*.DIVX", nullptr};
const char *const kAnyTypes[] = {"image/jpeg", "image/png", "video/*", nullptr};
const char *const kAnyPatterns[] = {"*.jpg", "*.jpeg", "*.png", "*.mp4",  "*.m4v", "*.mov", "*.3gp",
                                    "*.avi", "*.divx", "*.JPG", "*.JPEG", "*.PNG", "*.MP4", "*.M4V",
                                    "*.MOV", "*.3GP",  "*.AVI", "*.DIVX", nullptr};

const Filter kPhotos[] = {{"Photos", kImageTypes, kImagePatterns}, {}};
const Filter kMovies[] = {{"Videos", kMovieTypes, kMoviePatterns}, {}};
const Filter kPhotosAndMovies[] = {{"Photos and videos", kAnyTypes, kAnyPatterns},
                                   {"Photos", kImageTypes, kImagePatterns},
                                   {"Videos", kMovieTypes, kMoviePatterns},
                                   {}};

bool wantsImages(uint32_t mediaTypes) {
    return (mediaTypes & kPickerMediaImage) != 0;
}
bool wantsMovies(uint32_t mediaTypes) {
    return (mediaTypes & kPickerMediaMovie) != 0;
}

} // namespace

const Filter *filtersFor(uint32_t mediaTypes) noexcept {
    if (wantsImages(mediaTypes) && wantsMovies(mediaTypes))
        return kPhotosAndMovies;
    return wantsMovies(mediaTypes) ? kMovies : kPhotos;
}

const char *titleFor(uint32_t mediaTypes) noexcept {
    if (wantsImages(mediaTypes) && wantsMovies(mediaTypes))
        return "Choose a photo or video";
    return wantsMovies(mediaTypes) ? "Choose a video" : "Choose a photo";
}

void deliverFile(const char *nativePath, uint32_t mediaTypes, PickerDelegate *delegate) noexcept {
    // Only a regular file: a pipe or a device would keep the reader waiting or never end.
    struct stat info {};
    if (!nativePath || stat(nativePath, &info) != 0 || !S_ISREG(info.st_mode)) {
        delegate->pickerFailed();
        return;
    }
    // A photo is only recognised here; it is decoded where it is taken, off the UI thread.
    if (wantsImages(mediaTypes) && imageFileType(nativePath) != ImageType::None) {
        delegate->pickerFinished(PickedMedia{kPickerMediaImage, nativePath});
        return;
    }
    if (!wantsMovies(mediaTypes)) {
        environment::say("picker: %s is not a photo that can be read", nativePath);
        delegate->pickerFailed();
        return;
    }
    delegate->pickerFinished(PickedMedia{kPickerMediaMovie, nativePath});
}

bool pathFromFileUri(const char *uri, char *out, size_t size) noexcept {
    static const char kScheme[] = "file://";
    if (!uri || !out || size == 0 || std::strncmp(uri, kScheme, sizeof kScheme - 1) != 0)
        return false;
    const char *path = uri + sizeof kScheme - 1;
    if (std::strncmp(path, "localhost/", 10) == 0)
        path += 9;
    if (*path != '/')
        return false;
    size_t n = 0;
    for (const char *p = path; *p; ++p) {
        char c = *p;
        if (c == '?' || c == '#')
            break;
        if (c == '%') {
            int high = qa::hexDigit(p[1]);
            int low = high < 0 ? -1 : qa::hexDigit(p[2]);
            if (low < 0)
                return false;
            c = static_cast<char>(high * 16 + low);
            if (c == '\0')
                return false;
            p += 2;
        }
        if (n + 1 >= size)
            return false;
        out[n++] = c;
    }
    out[n] = '\0';
    return true;
}

} // namespace tov::host::chooser
