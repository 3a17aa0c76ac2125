// The picker and album in use, and the headless ones: scripted answers given from the run loop,
// an album kept as files in a directory with a journal of the saves.
#include "host/picker/picker.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include <sys/stat.h>

#include "host/environment/environment.h"
#include "host/installed/installed.h"
#include "host/runloop/runloop.h"

namespace tov::host {

namespace {

// A script holds at most this many answers; script() drops any beyond them without a word.
constexpr int kMaxScripted = 16;
// Saves past this many are not journaled, though each is still carried out and reported to its
// done.
constexpr int kMaxJournal = 64;
// Album numbers tried for one save before it fails.
constexpr int32_t kMaxNumbers = 10000;
// Native paths: a picked file's, a saved file's source and the album's, any the system accepts.
constexpr size_t kPathSize = PATH_MAX;

// Always ends the text within size bytes, cutting it short if need be: "abcdef" into 4 bytes is
// "abc". A null source gives the empty text.
void copyText(char *destination, const char *source, size_t size) {
    std::snprintf(destination, size, "%s", source ? source : "");
}

// One queued answer and the native path it hands over, copied in when it is scripted.
struct Scripted {
    headless_picker::Answer answer;
    char path[kPathSize];
};

// One object serves as both the headless picker and the headless album. Its state is guarded by
// mutex_, while answers and saves are carried out later on the UI thread through the run loop.
class HeadlessPicker final : public ImagePickerService, public PhotoAlbum {
  public:
    static HeadlessPicker &headless();

    bool sourceAvailable(PickerSource source) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return available_[index(source)];
    }
    uint32_t availableMediaTypes(PickerSource source) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return available_[index(source)] ? mediaTypes_[index(source)] : 0;
    }
    // Only one picker is shown at a time: a second present while one is shown fails. An answer
    // already scripted is scheduled at once.
    bool present(const PickerRequest &request, PickerDelegate *delegate) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (refused_ || shown_ || !delegate || !available_[index(request.source)])
            return false;
        shown_ = true;
        request_ = request;
        delegate_ = delegate;
        ++presented_;
        scheduleAnswerLocked();
        return true;
    }
    void dismiss() noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!shown_)
            return;
        shown_ = false;
        delegate_ = nullptr;
        ++dismissed_;
    }

    // Only the text after the last dot counts, and a slash after it means the dot belongs to a
    // directory ("/a.mp4/clip" is refused). Case is ignored: "clip.MOV" is accepted.
    bool videoCompatible(const char *nativePath) noexcept override {
        const char *dot = nativePath ? std::strrchr(nativePath, '.') : nullptr;
        if (!dot || std::strchr(dot, '/'))
            return false;
        for (const char *extension : {".mov", ".mp4", ".m4v", ".3gp"})
            if (strcasecmp(dot, extension) == 0)
                return true;
        return false;
    }
    // The copy is made later on the UI thread, so the path is copied into the save now; the
    // caller's string need not outlive the call.
    bool saveVideo(const char *nativePath, AlbumSaveDone done, void *context) noexcept override {
        // A source cut short would name another file.
        if (!nativePath || !done || std::strlen(nativePath) >= kPathSize)
            return false;
        auto *save = new (std::nothrow) Save{false, {}, {}, done, context};
        if (!save)
            return false;
        copyText(save->source, nativePath, sizeof save->source);
        return post(save);
    }
    // The pixels are encoded as PNG now, so the image need not outlive the call. On failure
    // nothing is posted and done is never called.
    bool saveImage(const Image &image, AlbumSaveDone done, void *context) noexcept override {
        if (!image.rgba || !done)
            return false;
        auto *save = new (std::nothrow) Save{true, {}, {}, done, context};
        if (!save || !encodePng(image, &save->encoded)) {
            delete save;
            return false;
        }
        return post(save);
    }
    // The album is a directory named Album inside the given one: "/data" gives "/data/Album".
    void setLocation(const char *directory) noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        // An album path cut short would be another directory: without one, saves fail.
        const int n = directory && *directory
                          ? std::snprintf(album_, sizeof album_, "%s/Album", directory)
                          : -1;
        if (n < 0 || static_cast<size_t>(n) >= sizeof album_)
            album_[0] = '\0';
    }

    // Test controls.
    void script(headless_picker::Answer answer, const char *path) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (scriptedCount_ == kMaxScripted)
            return;
        Scripted &s = script_[scriptedCount_++];
        s.answer = answer;
        copyText(s.path, path, sizeof s.path);
        // An answer scripted while a picker is shown is scheduled here; otherwise the next present
        // schedules it.
        if (shown_)
            scheduleAnswerLocked();
    }
    headless_picker::Status status() {
        std::lock_guard<std::mutex> lock(mutex_);
        return {shown_, request_, presented_, dismissed_};
    }
    void setAvailable(PickerSource source, bool available) {
        std::lock_guard<std::mutex> lock(mutex_);
        available_[index(source)] = available;
    }
    void setMediaTypes(PickerSource source, uint32_t mask) {
        std::lock_guard<std::mutex> lock(mutex_);
        mediaTypes_[index(source)] = mask;
    }
    void setRefused(bool refused) {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_ = refused;
    }
    void setFails(bool fails) {
        std::lock_guard<std::mutex> lock(mutex_);
        albumFails_ = fails;
    }
    int32_t journalCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return journalCount_;
    }
    headless_picker::AlbumEntry journalEntry(int32_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return i >= 0 && i < journalCount_ ? journal_[i] : headless_picker::AlbumEntry{};
    }
    void albumDirectory(char *buffer, int32_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (buffer && size > 0)
            copyText(buffer, album_, static_cast<size_t>(size));
    }
    // The same state as a new object. An answer already posted still runs, finds nothing shown and
    // returns; a save already posted still finishes and is journaled.
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        available_[0] = available_[1] = true;
        mediaTypes_[0] = mediaTypes_[1] = kPickerMediaImage | kPickerMediaMovie;
        refused_ = shown_ = albumFails_ = answerPending_ = false;
        delegate_ = nullptr;
        request_ = PickerRequest{};
        presented_ = dismissed_ = scriptedCount_ = journalCount_ = 0;
        album_[0] = '\0';
        saveCounter_ = 0;
    }

  private:
    // image tells which of source (a video file to copy) or encoded (a PNG to write) the save
    // uses.
    struct Save {
        bool image;
        char source[kPathSize];
        EncodedImage encoded;
        AlbumSaveDone done;
        void *context;
    };

    // Camera is slot 1, any other source slot 0.
    static int index(PickerSource source) { return source == PickerSource::Camera ? 1 : 0; }

    // Called with mutex_ held. At most one answer is posted at a time; when the post fails,
    // answerPending_ stays false so that a later script or present tries again.
    void scheduleAnswerLocked() {
        if (answerPending_ || scriptedCount_ == 0)
            return;
        answerPending_ =
            runloop::post([](void *self) { static_cast<HeadlessPicker *>(self)->answer(); }, this);
    }

    // On the UI thread: the first scripted answer reaches the shown picker's delegate.
    void answer() {
        // Copied under the lock so that the delegate is called without it: a delegate that
        // presents or dismisses from its callback would otherwise block on mutex_.
        PickerDelegate *delegate;
        Scripted next;
        bool popover;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answerPending_ = false;
            // A picker dismissed since the post leaves the answer queued for the next present.
            if (!shown_ || scriptedCount_ == 0)
                return;
            next = script_[0];
            // The rest move up one place: with three queued, the second and third become the first
            // and second.
            std::memmove(script_, script_ + 1, sizeof(Scripted) * (scriptedCount_ - 1));
            --scriptedCount_;
            delegate = delegate_;
            popover = request_.inPopover;
        }
        switch (next.answer) {
        case headless_picker::Answer::PickImage: {
            // The path must be a regular file that begins as a JPEG or a PNG; otherwise the pick
            // becomes a cancellation.
            if (imageFileType(next.path) == ImageType::None) {
                environment::say("headless picker: cannot read image %s", next.path);
                // The picker is taken down before the delegate hears of it, so that the delegate
                // may present again from its callback.
                takeDown();
                delegate->pickerCancelled();
                return;
            }
            takeDown();
            delegate->pickerFinished(PickedMedia{kPickerMediaImage, next.path});
            return;
        }
        case headless_picker::Answer::PickMovie: {
            takeDown();
            delegate->pickerFinished(PickedMedia{kPickerMediaMovie, next.path});
            return;
        }
        case headless_picker::Answer::Cancel:
            takeDown();
            delegate->pickerCancelled();
            return;
        case headless_picker::Answer::DismissPopover:
            // The answer is used up either way; when it is declined, the picker stays shown.
            if (!popover || !delegate->popoverShouldDismiss())
                return;
            takeDown();
            delegate->popoverDismissed();
            return;
        }
    }

    void takeDown() {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_ = false;
        delegate_ = nullptr;
    }

    // The save belongs to the posted call from here on. If the run loop refuses it, the save is
    // freed here and done is never called.
    bool post(Save *save) {
        if (!runloop::post([](void *context) { headless().finish(static_cast<Save *>(context)); },
                           save)) {
            releaseEncoded(save->encoded);
            delete save;
            return false;
        }
        return true;
    }

    // On the UI thread: writes the album's file, journals the save and reports it.
    void finish(Save *save) {
        // Unsaved with an empty path until a file is written whole.
        headless_picker::AlbumEntry entry{save->image, false, {}};
        // The whole album path: a file path that does not fit fails the save below.
        char directory[kPathSize];
        bool fails;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copyText(directory, album_, sizeof directory);
            fails = albumFails_;
        }
        // Only the last directory is made; its parent must exist. If something other than a
        // directory is at the album path, the file cannot be made, and the save fails below.
        if (!fails && directory[0] && (mkdir(directory, 0700) == 0 || errno == EEXIST)) {
            const char *extension = ".png";
            if (!save->image) {
                // A video keeps its source's extension: "/tmp/clip.mov" gives ".mov", no dot gives
                // none, and at most 16 characters of it are used.
                const char *dot = std::strrchr(save->source, '.');
                extension = dot ? dot : "";
            }
            // The next number whose name nothing has: the album keeps what earlier runs saved,
            // and anything else of the player's, under the numbers before. Only a file this save
            // made is removed when it fails.
            for (int32_t tries = 0; tries < kMaxNumbers && !entry.saved; ++tries) {
                // Number 7 gives "IMG_0007.png"; numbers past 9999 take more digits, as in
                // "IMG_12345.png".
                const int32_t number = nextNumber();
                const int n =
                    std::snprintf(entry.path, sizeof entry.path, "%s/%s_%04d%.16s", directory,
                                  save->image ? "IMG" : "VID", number, extension);
                // A name cut short would be another file, so the save fails instead.
                if (n <= 0 || static_cast<size_t>(n) >= sizeof entry.path)
                    break;
                if (nameTaken(entry.path))
                    continue;
                // Another program may take the name meanwhile: then the next one.
                const Made made = save->image ? writeFile(entry.path, save->encoded)
                                              : copyFile(save->source, entry.path);
                entry.saved = made == Made::Whole;
                if (made == Made::Partly)
                    std::remove(entry.path);
                // Taken goes on to the next number; only Whole, Partly or Nothing ends the loop.
                if (made == Made::Partly || made == Made::Nothing)
                    break;
            }
            if (!entry.saved)
                entry.path[0] = '\0';
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (journalCount_ < kMaxJournal)
                journal_[journalCount_++] = entry;
        }
        // Called once on the UI thread for every save that reached here, whether it was saved or
        // not.
        save->done(save->context, entry.saved);
        releaseEncoded(save->encoded);
        delete save;
    }

    // Numbers start at 1 and keep counting across saves until reset, so a later save starts past
    // the names already tried.
    int32_t nextNumber() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ++saveCounter_;
    }

    // What became of a new album file.
    enum class Made : uint8_t {
        Whole,   // written whole
        Partly,  // made, but not written whole
        Nothing, // not made: the source could not be read, or the system refused the file
        Taken,   // not made: something is at the path
    };

    // Opens a new file at path, never one in place of anything there; *made tells which.
    static std::FILE *newFile(const char *path, Made *made) {
        // The "x" mode never opens a file that exists: it fails with EEXIST, which is told apart
        // as Taken.
        std::FILE *file = std::fopen(path, "wbx");
        *made = file ? Made::Partly : errno == EEXIST ? Made::Taken : Made::Nothing;
        return file;
    }

    static Made writeFile(const char *path, const EncodedImage &encoded) {
        Made made;
        std::FILE *file = newFile(path, &made);
        if (!file)
            return made;
        bool ok = std::fwrite(encoded.data, 1, encoded.size, file) == encoded.size;
        // Buffered bytes are written when the file is closed, so a failed close is a failed write.
        ok = std::fclose(file) == 0 && ok;
        return ok ? Made::Whole : Made::Partly;
    }

    static Made copyFile(const char *from, const char *to) {
        // The source is opened first, so an unreadable source leaves no album file behind.
        std::FILE *in = std::fopen(from, "rb");
        if (!in)
            return Made::Nothing;
        Made made;
        std::FILE *out = newFile(to, &made);
        bool ok = out != nullptr;
        char chunk[4096];
        for (size_t n; ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            ok = std::fwrite(chunk, 1, n, out) == n;
        // A read error ends the loop just as the end of the file does; ferror tells them apart.
        ok = ok && !std::ferror(in);
        std::fclose(in);
        // The source is closed either way; with no new file, newFile's reason is passed on.
        if (!out)
            return made;
        ok = std::fclose(out) == 0 && ok;
        return ok ? Made::Whole : Made::Partly;
    }

    std::mutex mutex_;
    bool available_[2] = {true, true};
    uint32_t mediaTypes_[2] = {kPickerMediaImage | kPickerMediaMovie,
                               kPickerMediaImage | kPickerMediaMovie};
    bool refused_ = false;
    bool shown_ = false;
    bool answerPending_ = false;
    bool albumFails_ = false;
    PickerDelegate *delegate_ = nullptr;
    PickerRequest request_{};
    int32_t presented_ = 0;
    int32_t dismissed_ = 0;
    Scripted script_[kMaxScripted];
    int32_t scriptedCount_ = 0;
    headless_picker::AlbumEntry journal_[kMaxJournal];
    int32_t journalCount_ = 0;
    int32_t saveCounter_ = 0;
    char album_[kPathSize] = {};
};

HeadlessPicker &HeadlessPicker::headless() {
    static HeadlessPicker picker;
    return picker;
}

HeadlessPicker &headless() {
    return HeadlessPicker::headless();
}

Installed<ImagePickerService> g_picker;
Installed<PhotoAlbum> g_album;

} // namespace

// A null path, anything lstat finds (a dangling link included), and any error other than ENOENT
// all count as taken.
bool nameTaken(const char *nativePath) noexcept {
    struct stat info;
    return !nativePath || lstat(nativePath, &info) == 0 || errno != ENOENT;
}

ImagePickerService &imagePicker() noexcept {
    return g_picker.get(headless);
}

void setImagePicker(ImagePickerService *service) noexcept {
    g_picker.set(service);
}

PhotoAlbum &photoAlbum() noexcept {
    return g_album.get(headless);
}

void setPhotoAlbum(PhotoAlbum *album) noexcept {
    g_album.set(album);
}

namespace headless_picker {

void scriptAnswer(Answer answer, const char *nativePath) noexcept {
    headless().script(answer, nativePath);
}
Status status() noexcept {
    return headless().status();
}
void setSourceAvailable(PickerSource source, bool available) noexcept {
    headless().setAvailable(source, available);
}
void setAvailableMediaTypes(PickerSource source, uint32_t mask) noexcept {
    headless().setMediaTypes(source, mask);
}
void setPresentRefused(bool refused) noexcept {
    headless().setRefused(refused);
}
// Journaled saves, failed ones included, up to 64.
int32_t albumCount() noexcept {
    return headless().journalCount();
}
AlbumEntry albumEntry(int32_t index) noexcept {
    return headless().journalEntry(index);
}
void albumDirectory(char *buffer, int32_t size) noexcept {
    headless().albumDirectory(buffer, size);
}
void setAlbumFails(bool fails) noexcept {
    headless().setFails(fails);
}
void reset() noexcept {
    headless().reset();
}

} // namespace headless_picker

} // namespace tov::host
