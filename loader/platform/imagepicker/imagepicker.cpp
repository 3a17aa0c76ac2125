// The image picker extension: picks from the photo library into buffers or temporary-drive
// files kept as results for the game, and saves results to the photo album.
#include "imagepicker/imagepicker.h"

#include <atomic>
#include <cstring>
#include <new>

#include "callbacks/callbacks.h"
#include "device/device.h"
#include "file/file.h"
#include "host/picker/picker.h"
#include "thread/thread.h"
#include "tov/tov_edk.h"
#include "tov/tov_file.h"

namespace {

using tov::imagepicker::kExtensionId;
using W = tovWord;

constexpr char kMovieWriteFailedText[] = "failed to write movie to tmp file, use tovFileGetError";
constexpr char kMovieNotValidText[] = "Movie format not valid for writing to gallery";
[[maybe_unused]] constexpr char kNoDataObjectText[] =
    "Failed create internal data object to write gallery item to file";
constexpr char kNoImageText[] = "Could not create internal image format from image data";
// Every staged movie is written under this one name on the temporary drive, which is why a buffer
// movie's save waits for g_stagedSave to clear before writing another.
constexpr char kMovieTempName[] = "tmpmov.mov";

// Codes recorded through setError in the extension's error slot, the slot tovImagePickerGetError
// reads back.
enum : int32_t {
    kErrorBadArgument = 1,
    kErrorFailed = 6,
    kErrorNotSupported = 7,
    kErrorOutOfMemory = 8,
    kErrorBusy = 1002,
};

constexpr int32_t kCallbackCount = TOV_IMAGEPICKER_CALLBACK_COUNT;
constexpr int32_t kSourceLibrary = 0;
// Poll step of stagedMovieFree, so a quit request is noticed within about one step.
constexpr int32_t kStagedWaitStepMs = 10;

// File extensions by format, in the order they are tried.
struct FormatExtensions {
    int32_t format;
    // Five slots, the video row's count; shorter rows are padded with null pointers, which
    // formatFromExtension skips.
    const char *extensions[5];
};
constexpr FormatExtensions kExtensions[] = {
    {TOV_IMAGEPICKER_FORMAT_JPG, {".jpg", ".jpeg"}},
    {TOV_IMAGEPICKER_FORMAT_PNG, {".png"}},
    {TOV_IMAGEPICKER_FORMAT_BMP, {".bmp"}},
    {TOV_IMAGEPICKER_FORMAT_GIF, {".gif"}},
    {TOV_IMAGEPICKER_FORMAT_VIDEO, {".3gp", ".mp4", ".avi", ".m4v", ".divx"}},
};

// The extension's state. Static, so that results the game still points at stay valid until
// a reset, and the wait outlives any picker left on the screen.
struct PickerState {
    tovImagePickerResult *results; // OS memory, grown one entry at a time
    // Entries filled, from 0 up to capacity; tovImagePickerGetIndex accepts only indices below it.
    int32_t count;
    // Allocated entries; appendResult grows it by one only when count has reached it, so it is
    // never more than one ahead of count.
    int32_t capacity;
    // genericPick claims its inPicker flag with an atomic exchange, so a second pick while one is
    // running fails with kErrorBusy.
    tov::imagepicker::PickWait wait;
    void *pickCallback; // registered for callback 1 until the pick's event has been delivered
    // The thread that registered the pick callback; pickEventDelivered unregisters from that
    // thread's registrations, whichever thread it runs on.
    _tovThread *pickOwner;
};
PickerState g_state;

void setError(int32_t code) {
    tovEdkErrorSet(kExtensionId, code, 1);
}

// Frees each entry's data (a buffer copy or a path string) and then the array, and zeroes count,
// capacity and the pointer so the next append starts a new array; pointers the game got from
// tovImagePickerGetIndex no longer hold.
void freeResults() {
    for (int32_t i = 0; i < g_state.count; ++i)
        tovEdkFreeOS(g_state.results[i].data);
    tovEdkFreeOS(g_state.results);
    g_state.results = nullptr;
    g_state.count = g_state.capacity = 0;
}

// Example: text "a.JPG" and ending ".jpg" give lengths 5 and 4, so ".JPG" from offset 1 is
// compared case-insensitively and matches; a text shorter than the ending answers false before any
// offset is taken.
bool endsWithIgnoringCase(const char *text, const char *ending) {
    size_t length = QaStrlen(text), endingLength = QaStrlen(ending);
    return length >= endingLength && QaStrcmpi(text + length - endingLength, ending) == 0;
}

// A path without any dot is unknown at once; otherwise the first matching extension in table order
// wins, e.g. "clip.M4V" gives VIDEO.
int32_t formatFromExtension(const char *path) {
    if (!QaStrchr(path, '.'))
        return TOV_IMAGEPICKER_FORMAT_UNKNOWN;
    for (const FormatExtensions &entry : kExtensions)
        for (const char *extension : entry.extensions)
            if (extension && endsWithIgnoringCase(path, extension))
                return entry.format;
    return TOV_IMAGEPICKER_FORMAT_UNKNOWN;
}

// Copies size bytes into a new OS allocation owned by the appended entry; the caller keeps its own
// data. The size check keeps the entry's int32_t size from truncating. If the copy's allocation
// fails after the array grew, the spare slot is used by the next append.
tovResult appendResult(const void *data, size_t size, bool isFile, int32_t type) {
    if (size > INT32_MAX) {
        setError(kErrorOutOfMemory);
        return TOV_RESULT_ERROR;
    }
    // Grown one entry per result, so N results cost N reallocations and the array is never larger
    // than needed plus one.
    if (g_state.count == g_state.capacity) {
        auto *grown = static_cast<tovImagePickerResult *>(tovEdkReallocOS(
            g_state.results, sizeof(tovImagePickerResult) * (g_state.capacity + 1), 0));
        if (!grown) {
            setError(kErrorOutOfMemory);
            return TOV_RESULT_ERROR;
        }
        g_state.results = grown;
        ++g_state.capacity;
    }
    void *copy = tovEdkMallocOS(size, 0);
    if (!copy) {
        setError(kErrorOutOfMemory);
        return TOV_RESULT_ERROR;
    }
    QaMemcpy(copy, data, size);
    // Only the JPEG and PNG types keep their own format; every other type, a movie included, is
    // recorded as VIDEO.
    int32_t format = type == tov::imagepicker::kTypeJpeg  ? TOV_IMAGEPICKER_FORMAT_JPG
                     : type == tov::imagepicker::kTypePng ? TOV_IMAGEPICKER_FORMAT_PNG
                                                          : TOV_IMAGEPICKER_FORMAT_VIDEO;
    if (isFile && format == TOV_IMAGEPICKER_FORMAT_UNKNOWN)
        format = formatFromExtension(static_cast<const char *>(copy));
    // For a file entry the size counts the terminating NUL, e.g. "a.jpg" is stored with size 6;
    // isFile is kept as a byte of 1 or 0.
    g_state.results[g_state.count++] =
        tovImagePickerResult{format, copy, static_cast<int32_t>(size), uint8_t(isFile ? 1 : 0)};
    return TOV_RESULT_SUCCESS;
}

tovResult createImagePickerResultBuffer(const uint8_t *data, size_t size, int32_t type) {
    return appendResult(data, size, false, type);
}

// The path is owned here and freed whether or not the append succeeded; the entry holds its own
// copy.
tovResult createImagePickerResultFile(char *path, int32_t type) {
    tovResult result = appendResult(path, QaStrlen(path) + 1, true, type);
    tovEdkFreeOS(path);
    return result;
}

// Turns the game's format into a host media mask (ANY: images and movies, VIDEO: movies, anything
// else: images) and a wanted image type (PNG for PNG, JPEG otherwise), e.g. a BMP request asks for
// images with JPEG as the wanted type.
int32_t genericPick(bool toFile, int32_t format) {
    using namespace tov::imagepicker;
    const uint32_t media = format == TOV_IMAGEPICKER_FORMAT_ANY     ? kMediaImages | kMediaMovies
                           : format == TOV_IMAGEPICKER_FORMAT_VIDEO ? kMediaMovies
                                                                    : kMediaImages;
    const int32_t wanted = format == TOV_IMAGEPICKER_FORMAT_PNG ? kTypePng : kTypeJpeg;
    // exchange answers the previous flag: 1 means a picker run already holds it, and this call
    // leaves it set and fails.
    if (g_state.wait.inPicker.exchange(1)) {
        setError(kErrorBusy);
        return -1;
    }
    // Tells the picker run which extension's slot a pending error is recorded in.
    g_state.wait.deviceId = kExtensionId;
    // A buffer pick passes no file output, so the picker run is given no way to hand back paths
    // for it.
    return pick(g_state.wait, kSourceLibrary, media, wanted, toFile, nullptr, 0,
                createImagePickerResultBuffer, toFile ? createImagePickerResultFile : nullptr);
}

// Runs once, on whichever thread finished the event last: the callback goes from its own
// thread's registrations.
void pickEventDelivered(uint32_t, int32_t, void *, void *, int32_t, void *) {
    // Cleared after unregistering, so a second delivery finds nothing and does nothing.
    if (void *callback = g_state.pickCallback) {
        tov::callbacks::unregisterFor(g_state.pickOwner, kExtensionId,
                                      TOV_IMAGEPICKER_CALLBACK_PICKED, callback, nullptr);
        g_state.pickCallback = nullptr;
    }
}

int32_t pickCall(bool toFile, int32_t format, int32_t spare, int32_t x, int32_t y, int32_t width,
                 int32_t height, void *callback) {
    // The popover rectangle is recorded before the arguments are checked, so it is set even by a
    // call that is then rejected.
    tov::imagepicker::setPopoverRequest({x, y, width, height});
    // Checked before any registration, so a rejected call leaves no callback registered.
    if (format == TOV_IMAGEPICKER_FORMAT_UNKNOWN || spare < 0) {
        setError(kErrorBadArgument);
        return -1;
    }
    // Registered before the pick blocks, so the event enqueued afterwards finds the game's
    // callback.
    if (callback) {
        g_state.pickCallback = callback;
        g_state.pickOwner = tovThreadGetCurrent_internal();
        tovEdkCallbacksRegisterSpecific(kExtensionId, kCallbackCount,
                                        TOV_IMAGEPICKER_CALLBACK_PICKED, callback, nullptr, 0,
                                        nullptr);
    }
    int32_t outcome = genericPick(toFile, format);
    // The event is enqueued whatever the outcome (1 picked, 0 cancelled, -1 failed or busy), and
    // pickEventDelivered then removes the registration made above.
    tovEdkCallbacksEnqueue(kExtensionId, TOV_IMAGEPICKER_CALLBACK_PICKED, &outcome, sizeof outcome,
                           nullptr, 0, pickEventDelivered, nullptr);
    return outcome;
}

// ---- Saving to the photo album.

// Waits on the UI thread for the album to finish one save, then tells the game.
struct tovUIGalleryImage {
    // The result being saved, also the userdata the SAVED callback was registered under, which is
    // how gallerySaveDone finds that registration.
    tovImagePickerResult *result;
};

// The save of movie bytes written to the temporary drive that the album may still be reading
// (it reads a movie until it reports): no other movie is written there before it ends. One of an
// earlier start of the extension holds nothing up.
std::atomic<tovUIGalleryImage *> g_stagedSave{nullptr};

// Waits, callbacks still dispatched, until no save reads the staged movie; false when the
// application quits first.
bool stagedMovieFree() {
    while (g_stagedSave.load(std::memory_order_acquire)) {
        // Both quit signals are checked each step, so a save that never reports can't hold this
        // thread through shutdown.
        if (tovDeviceCheckQuitRequest() || g_tovDeviceGlobals.terminating.load())
            return false;
        tovDeviceSleep(kStagedWaitStepMs);
    }
    return true;
}

void gallerySaveDone(void *context, bool saved) {
    auto *holder = static_cast<tovUIGalleryImage *>(context);
    tovUIGalleryImage *staged = holder;
    // Clears g_stagedSave only when this holder is the staged one, so completing an image or
    // file-movie save leaves another save's claim in place.
    g_stagedSave.compare_exchange_strong(staged, nullptr, std::memory_order_acq_rel);
    if (tovEdkCallbacksIsRegistered(kExtensionId, TOV_IMAGEPICKER_CALLBACK_SAVED, holder->result)) {
        // The game's callback gets 0 for a saved item and kErrorFailed otherwise, and only while
        // it is still registered for this result.
        int32_t error = saved ? 0 : kErrorFailed;
        tovEdkCallbacksEnqueue(kExtensionId, TOV_IMAGEPICKER_CALLBACK_SAVED, &error, sizeof error,
                               holder->result, 1, nullptr, nullptr);
    }
    // Allocated by saveVideoReal or saveImageReal and freed here, once per save that started.
    delete holder;
}

// staged: the movie is the one written to the temporary drive for this save.
W saveVideoReal(W nativePath, W result, W staged, W, W, W, W, W, W, W, W, W) {
    const char *path = reinterpret_cast<const char *>(nativePath);
    tov::host::PhotoAlbum &album = tov::host::photoAlbum();
    // Runs on the UI thread through tovEdkThreadRunOnOS; path is saveToGallery's stack buffer,
    // valid for the length of this call.
    if (!album.videoCompatible(path)) {
        tovEdkErrorSetString(kMovieNotValidText);
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    auto *holder =
        new (std::nothrow) tovUIGalleryImage{reinterpret_cast<tovImagePickerResult *>(result)};
    // Reported from the run loop, after this returns.
    if (holder && staged)
        g_stagedSave.store(holder, std::memory_order_release);
    if (!holder || !album.saveVideo(path, gallerySaveDone, holder)) {
        // A failed start withdraws the claim only if it still names this holder, then frees the
        // holder, as no completion will come.
        tovUIGalleryImage *expected = holder;
        if (holder)
            g_stagedSave.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        delete holder;
        setError(kErrorFailed);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

W saveImageReal(W image, W result, W, W, W, W, W, W, W, W, W, W) {
    // image is the address of saveToGallery's local Image, valid only while this call runs.
    auto *holder =
        new (std::nothrow) tovUIGalleryImage{reinterpret_cast<tovImagePickerResult *>(result)};
    if (!holder ||
        !tov::host::photoAlbum().saveImage(*reinterpret_cast<const tov::host::Image *>(image),
                                           gallerySaveDone, holder)) {
        delete holder;
        tovEdkErrorSetString(kNoImageText);
        setError(kErrorFailed);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

// The native file behind a path of the game, found by the File module's path rules (the
// temporary drive, the raw drive or any other drive, or the lookup order without a prefix).
bool nativePathOf(const char *path, char *native, size_t size) {
    // size bounds native; false for any path the File module can't turn into a native path for
    // reading.
    return tovFileGetSystemPath(native, path, tov::file::kAccessRead, size, TOV_DEVICE_ID_FILE) ==
           TOV_RESULT_SUCCESS;
}

bool writeMovieToTemporary(const tovImagePickerResult &result, char *path, size_t size) {
    const char *prefix = tovEdkIPhoneGetTempPathPrefix();
    // A missing prefix fails, and so does a name cut short by the buffer (QaSnprintf answering
    // size or more), before anything is written.
    return prefix && QaSnprintf(path, size, "%s%s", prefix, kMovieTempName) < int32_t(size) &&
           tov::imagepicker::writeWholeFile(path, result.data, static_cast<size_t>(result.size));
}

// Movies reach the album by native path: a buffer movie is first staged to the temporary drive, a
// file movie is used in place. Images are decoded on this thread from the file or the buffer,
// saved on the UI thread, then released.
tovResult saveToGallery(tovImagePickerResult *result) {
    char native[tov::file::kNativePathSize];
    const char *path = static_cast<const char *>(result->data);
    if (result->format == TOV_IMAGEPICKER_FORMAT_VIDEO) {
        char temporary[tov::file::kPathSize];
        if (!result->isFile) {
            // Waiting first keeps this write from replacing a staged movie the album may still be
            // reading.
            if (!stagedMovieFree() ||
                !writeMovieToTemporary(*result, temporary, sizeof temporary)) {
                tovEdkErrorSetString(kMovieWriteFailedText);
                setError(kErrorFailed);
                return TOV_RESULT_ERROR;
            }
            path = temporary;
        }
        if (!nativePathOf(path, native, sizeof native)) {
            setError(kErrorBadArgument);
            return TOV_RESULT_ERROR;
        }
        return static_cast<tovResult>(tovEdkThreadRunOnOS(
            reinterpret_cast<void *>(saveVideoReal), 3, reinterpret_cast<W>(native),
            reinterpret_cast<W>(result), static_cast<W>(result->isFile ? 0 : 1)));
    }
    tov::host::Image image{};
    bool decoded;
    if (result->isFile) {
        if (!nativePathOf(path, native, sizeof native)) {
            setError(kErrorBadArgument);
            return TOV_RESULT_ERROR;
        }
        decoded = tov::host::decodeImageFile(native, &image);
    } else {
        decoded = tov::host::decodeImage(static_cast<const uint8_t *>(result->data),
                                         static_cast<size_t>(result->size), &image);
    }
    if (!decoded) {
        tovEdkErrorSetString(kNoImageText);
        setError(kErrorFailed);
        return TOV_RESULT_ERROR;
    }
    auto saved = static_cast<tovResult>(tovEdkThreadRunOnOS(reinterpret_cast<void *>(saveImageReal),
                                                            2, reinterpret_cast<W>(&image),
                                                            reinterpret_cast<W>(result)));
    // Released whatever the save answered; the UI-thread call has returned by now, so nothing else
    // holds the decoded image here.
    tov::host::releaseImage(image);
    return saved;
}

bool usableForGallery(const tovImagePickerResult *result) {
    // A buffer entry needs only data, a positive size and a format in range; a file entry also
    // needs a non-empty path whose NUL lies within its size bytes, e.g. size 6 for "a.jpg".
    if (!result || !result->data || result->size <= 0 ||
        result->format < TOV_IMAGEPICKER_FORMAT_JPG ||
        result->format > TOV_IMAGEPICKER_FORMAT_VIDEO)
        return false;
    if (!result->isFile)
        return true;
    // A path must end inside its size.
    const char *path = static_cast<const char *>(result->data);
    return path[0] != '\0' && std::memchr(path, '\0', static_cast<size_t>(result->size));
}

W initReal(W, W, W, W, W, W, W, W, W, W, W, W) {
    // Fails when the device offers no photo library; the album location is set only when the data
    // location lookup answers 0, and a failed lookup still counts as success.
    if (!tov::host::imagePicker().sourceAvailable(tov::host::PickerSource::PhotoLibrary))
        return TOV_RESULT_ERROR;
    char location[tov::file::kNativePathSize];
    if (tovFileGetApplicationDataLocation(location, sizeof location) == 0)
        tov::host::photoAlbum().setLocation(location);
    return TOV_RESULT_SUCCESS;
}

} // namespace

extern "C" int32_t tovImagePickerInit() noexcept {
    // Drops results, a stale pick callback pointer and any staged-save claim left from an earlier
    // start, before the support check runs.
    freeResults();
    g_state.pickCallback = nullptr;
    g_stagedSave.store(nullptr, std::memory_order_release);
    if (tovEdkThreadRunOnOS(reinterpret_cast<void *>(initReal), 0) != 0) {
        // Records kErrorNotSupported and answers 1 when initReal reports an error.
        setError(kErrorNotSupported);
        return 1;
    }
    return 0;
}

extern "C" void tovImagePickerTerminate() noexcept {
    freeResults();
}

extern "C" const char *tovImagePickerGetErrorString() noexcept {
    return nullptr;
}

extern "C" int32_t tovImagePickerGetError() noexcept {
    return tovEdkErrorGet(kExtensionId);
}

extern "C" int32_t tovImagePickerToFilePath(int32_t format, int32_t spare, int32_t x, int32_t y,
                                            int32_t width, int32_t height,
                                            void *callback) noexcept {
    return pickCall(true, format, spare, x, y, width, height, callback);
}

extern "C" int32_t tovImagePickerToBuffer(int32_t format, int32_t spare, int32_t x, int32_t y,
                                          int32_t width, int32_t height, void *callback) noexcept {
    return pickCall(false, format, spare, x, y, width, height, callback);
}

extern "C" int32_t tovImagePickerGetCount() noexcept {
    return g_state.count;
}

extern "C" tovImagePickerResult *tovImagePickerGetIndex(int32_t index) noexcept {
    if (index < 0 || index >= g_state.count) {
        setError(kErrorBadArgument);
        return nullptr;
    }
    // Valid until Reset, Terminate or Init frees the array, or until a later append reallocates
    // it.
    return &g_state.results[index];
}

extern "C" int32_t tovImagePickerReset() noexcept {
    freeResults();
    return 0;
}

extern "C" tovResult tovImagePickerSaveToGallery(tovImagePickerResult *result,
                                                 void *callback) noexcept {
    if (!usableForGallery(result)) {
        setError(kErrorBadArgument);
        return TOV_RESULT_ERROR;
    }
    // Registered before the save starts, keyed by result, so the completion event finds it;
    // unregistered again if the start fails, so no event comes later.
    if (callback)
        tovEdkCallbacksRegisterSpecific(kExtensionId, kCallbackCount,
                                        TOV_IMAGEPICKER_CALLBACK_SAVED, callback, nullptr, 0,
                                        result);
    tovResult started = saveToGallery(result);
    if (started != TOV_RESULT_SUCCESS && callback)
        tovEdkCallbacksUnRegister(kExtensionId, kCallbackCount, TOV_IMAGEPICKER_CALLBACK_SAVED,
                                  callback, result);
    return started;
}

extern "C" void tovImagePickerRegisterExt() noexcept {
    // The order of the entries is the call table the game sees; every flag is zero.
    const tovWord table[TOV_IMAGEPICKER_ENTRY_COUNT] = {
        reinterpret_cast<tovWord>(tovImagePickerGetErrorString),
        reinterpret_cast<tovWord>(tovImagePickerGetError),
        reinterpret_cast<tovWord>(tovImagePickerToFilePath),
        reinterpret_cast<tovWord>(tovImagePickerToBuffer),
        reinterpret_cast<tovWord>(tovImagePickerGetCount),
        reinterpret_cast<tovWord>(tovImagePickerGetIndex),
        reinterpret_cast<tovWord>(tovImagePickerReset),
        reinterpret_cast<tovWord>(tovImagePickerSaveToGallery),
    };
    const uint32_t flags[TOV_IMAGEPICKER_ENTRY_COUNT] = {};
    tovExtRegister("tovImagePicker", table, static_cast<int32_t>(sizeof table), flags,
                   tovImagePickerInit, tovImagePickerTerminate, 0);
}
