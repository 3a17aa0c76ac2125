// The system's media picker and photo album. The picker shows the photo library or the camera,
// modally or in a popover, and tells its delegate on the UI thread what the user chose; the album
// stores images and videos and reports when a save has finished. On the desktop the picker is
// the desktop's file chooser (its portal on the session bus, or a dialog tool); without one it
// has no source. The headless back end answers from a script and keeps the album in a directory
// with a journal of the saves.
#pragma once

#include <climits>
#include <cstdint>

#include "host/picker/image.h"

namespace tov::host {

enum class BackEnd : uint8_t; // host/dialog/dialog.h

enum class PickerSource : int32_t { PhotoLibrary = 0, Camera = 1 };

// Kinds of media a picker offers or a source provides (a mask).
enum : uint32_t { kPickerMediaImage = 1, kPickerMediaMovie = 2 };

// What the user chose: the native path of a photo file (a JPEG or PNG, recognised from its first
// bytes and not yet decoded: that is left to whoever takes it, away from the UI thread) or of a
// movie file; valid during the call.
struct PickedMedia {
    uint32_t kind; // kPickerMediaImage or kPickerMediaMovie
    const char *path;
};

// Hears the picker, on the UI thread.
class PickerDelegate {
  public:
    // The picker has been taken off the screen before these are called.
    virtual void pickerFinished(const PickedMedia &media) noexcept = 0;
    virtual void pickerCancelled() noexcept = 0;
    // The picker went away without an answer it could hand over: its service failed or went
    // away, or the chosen file cannot be read as the media asked for.
    virtual void pickerFailed() noexcept = 0;
    // The user tapped outside the popover: asked first, told once it has gone.
    virtual bool popoverShouldDismiss() noexcept = 0;
    virtual void popoverDismissed() noexcept = 0;

  protected:
    ~PickerDelegate() = default;
};

struct PickerRect {
    int32_t x, y, width, height;
};

struct PickerRequest {
    PickerSource source;
    uint32_t mediaTypes;
    bool allowsEditing;
    bool inPopover;    // shown in a popover pointing at anchor in presenter (a view)
    PickerRect anchor; // only with inPopover
    void *presenter;   // the view controller (modal) or view (popover) it is shown from
};

// Every call on the UI thread.
class ImagePickerService {
  public:
    virtual bool sourceAvailable(PickerSource source) noexcept = 0;
    virtual uint32_t availableMediaTypes(PickerSource source) noexcept = 0;
    // Shows the picker; false when it cannot be shown (then the delegate hears nothing).
    virtual bool present(const PickerRequest &request, PickerDelegate *delegate) noexcept = 0;
    // Takes a shown picker off the screen without telling its delegate.
    virtual void dismiss() noexcept = 0;

  protected:
    ~ImagePickerService() = default;
};

// Called on the UI thread when a save has finished.
using AlbumSaveDone = void (*)(void *context, bool saved);

// Every call on the UI thread. A save that has started reports through done exactly once, later,
// from the run loop; a save that returns false has not started and reports nothing.
class PhotoAlbum {
  public:
    virtual bool videoCompatible(const char *nativePath) noexcept = 0;
    virtual bool saveVideo(const char *nativePath, AlbumSaveDone done, void *context) noexcept = 0;
    // The image is copied before this returns.
    virtual bool saveImage(const Image &image, AlbumSaveDone done, void *context) noexcept = 0;
    // The directory an album kept in files lives in (the headless one: "<location>/Album").
    virtual void setLocation(const char *directory) noexcept = 0;

  protected:
    ~PhotoAlbum() = default;
};

// Whether a name a photo or a movie is to be saved under is taken: anything at the native path,
// a file, a directory or any other entry, a link that leads nowhere included, takes it; so does
// a path the system cannot tell about.
bool nameTaken(const char *nativePath) noexcept;

// The services in use: the headless ones until others are installed (kept by pointer; null
// restores the headless one).
ImagePickerService &imagePicker() noexcept;
void setImagePicker(ImagePickerService *service) noexcept;
PhotoAlbum &photoAlbum() noexcept;
void setPhotoAlbum(PhotoAlbum *album) noexcept;

// Installs the picker of the session, once at start: the desktop portal's file chooser when the
// session bus offers one, else (with a display) a dialog tool found on the PATH, else a picker
// without sources, so that the library is reported unavailable rather than never answering.
void chooseImagePicker(BackEnd backEnd) noexcept;
// A picker without any source.
ImagePickerService &noImagePicker() noexcept;

// The file chooser of the desktop portal on the bus at busAddress (null: the session bus, never
// started on demand); null when the bus cannot be reached or offers no file chooser. One at a
// time: opening another closes the one before. UI thread.
ImagePickerService *portalPicker(const char *busAddress) noexcept;
// Drops the portal's connection; a chooser it shows is closed. UI thread.
void closePortalPicker() noexcept;

// The file chooser of a desktop dialog tool (zenity, kdialog) found in searchPath (a PATH
// value), run as a child process; null when none is there. UI thread.
ImagePickerService *dialogToolPicker(const char *searchPath) noexcept;

namespace headless_picker {

enum class Answer : uint8_t {
    PickImage,      // hands over the photo file at the path (a cancel when it is not one)
    PickMovie,      // hands over the movie path
    Cancel,         // the user cancels
    DismissPopover, // the user taps outside the popover (a modal picker ignores it)
};

// Queues an answer (at most 16 wait). Answers are given from the run loop, one for each shown
// picker, as soon as a picker is shown and an answer waits.
void scriptAnswer(Answer answer, const char *nativePath = nullptr) noexcept;

// What the last present asked for, and counts.
struct Status {
    bool shown;
    PickerRequest request;
    int32_t presented; // pickers shown since reset
    int32_t dismissed; // dismiss calls that took a shown picker away
};
Status status() noexcept;

void setSourceAvailable(PickerSource source, bool available) noexcept;
void setAvailableMediaTypes(PickerSource source, uint32_t mask) noexcept;
// Makes present fail, as when the picker cannot be shown.
void setPresentRefused(bool refused) noexcept;

// The album's journal: one entry per save that finished.
struct AlbumEntry {
    bool image;
    bool saved;
    char path[PATH_MAX]; // the file written in the album directory (empty when the save failed)
};
int32_t albumCount() noexcept;
AlbumEntry albumEntry(int32_t index) noexcept;
// The album directory in use (empty until a location was set).
void albumDirectory(char *buffer, int32_t size) noexcept;
// Makes every save report failure.
void setAlbumFails(bool fails) noexcept;

// Both sources available with images and movies, no script, nothing shown, the journal empty,
// the album location forgotten.
void reset() noexcept;

} // namespace headless_picker

} // namespace tov::host
