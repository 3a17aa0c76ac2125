// The modules the loader is made of: the device's start table and stop order and the built-in
// extensions, installed before main so that every program that links the main sequence starts
// its modules the same way.
#include "accelerometer/accelerometer.h"
#include "audio/audio.h"
#include "callbacks/callbacks.h"
#include "camera/camera.h"
#include "compass/compass.h"
#include "compression/compression.h"
#include "config/config.h"
#include "contacts/contacts.h"
#include "crypto/crypto.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "deviceid/deviceid.h"
#include "error/error.h"
#include "ext/ext.h"
#include "extensions/clipboard/clipboard.h"
#include "extensions/email/email.h"
#include "extensions/osexec/osexec.h"
#include "extensions/osreadstring/osreadstring.h"
#include "fibre/fibre.h"
#include "file/file.h"
#include "gl/gl.h"
#include "imagepicker/imagepicker.h"
#include "keyboard/keyboard.h"
#include "location/location.h"
#include "memory/memory.h"
#include "pointer/pointer.h"
#include "securestorage/securestorage.h"
#include "socket/socket.h"
#include "sound/sound.h"
#include "soundrecord/soundrecord.h"
#include "surface/surface.h"
#include "testext/testext.h"
#include "thread/thread.h"
#include "timer/timer.h"
#include "vfs/vfs.h"
#include "vibra/vibra.h"
#include "video/video.h"

namespace {

using tov::device::ModuleEntry;

// Start order. The first kCoreModules are core modules: a failure stops the start at once;
// the others simply stay stopped when they fail.
ModuleEntry g_modules[] = {
    {TOV_MODULE_CALLBACKS, "Callbacks", tovCallbacksInit, tovCallbacksTerminate},
    {TOV_MODULE_FILE, "File", tovFileInit, tovFileTerminate},
    {TOV_MODULE_DEBUG, "Debug", tovDebugInit, tovDebugTerminate},
    {TOV_MODULE_FIBRE, "Fibre", tovFibreInit, tovFibreTerminate},
    {TOV_MODULE_THREADCORE, "ThreadCore", tovThreadCoreInit, tovThreadCoreTerminate},
    {TOV_MODULE_SURFACE, "Surface", tovSurfaceInit, tovSurfaceTerminate},
    {TOV_MODULE_EXT, "Ext", tovExtInit, tovExtTerminate},
    {TOV_MODULE_CONFIG, "Config", tovConfigInit, tovConfigTerminate},
    {TOV_MODULE_CRYPTO, "Crypto", tovCryptoInit, tovCryptoTerminate},
    {TOV_MODULE_ERROR, "Error", tovErrorInit, tovErrorTerminate},
    {TOV_MODULE_MEMORY, "Memory", tovMemoryInit, tovMemoryTerminate},
    {TOV_MODULE_TIMER, "Timer", tovTimerInit, tovTimerTerminate},
    {TOV_MODULE_SOCKET, "Socket", tovSocketInit, tovSocketTerminate},
    {TOV_MODULE_SECURESTORAGE, "SecureStorage", tovSecureStorageInit, tovSecureStorageTerminate},
    {TOV_MODULE_VIBRA, "Vibra", tovVibraInit, tovVibraTerminate},
    {TOV_MODULE_KEYBOARD, "Keyboard", tovKeyboardInit, tovKeyboardTerminate},
    {TOV_MODULE_POINTER, "Pointer", tovPointerInit, tovPointerTerminate},
    {TOV_MODULE_ACCELEROMETER, "Accelerometer", tovAccelerometerInit, tovAccelerometerTerminate},
    {TOV_MODULE_SOUND, "Sound", tovSoundInit, tovSoundTerminate},
    {TOV_MODULE_AUDIO, "Audio", tovAudioInit, tovAudioTerminate},
    {TOV_MODULE_VIDEO, "Video", tovVideoInit, tovVideoTerminate},
    {TOV_MODULE_GL, "GL", tovGLInit, tovGLTerminate},
    {TOV_MODULE_COMPRESSION, "Compression", tovCompressionInit, tovCompressionTerminate},
};
// With 12, the core set runs from Callbacks through Timer, so a failure in any of them stops the
// start, while Socket through Compression, the remaining 11 of the 23 entries, can fail and stay
// stopped. Moving an entry across the twelfth slot, or adding one ahead of it without raising this
// count, changes which modules end the start when they fail.
constexpr size_t kCoreModules = 12;

// Stop order; the platform stop sits between Memory and Crypto.
constexpr uint32_t kStopOrder[] = {
    TOV_MODULE_VIDEO,         TOV_MODULE_AUDIO,     TOV_MODULE_SOUND,      TOV_MODULE_POINTER,
    TOV_MODULE_ACCELEROMETER, TOV_MODULE_GL,        TOV_MODULE_VIBRA,      TOV_MODULE_TIMER,
    TOV_MODULE_SECURESTORAGE, TOV_MODULE_SOCKET,    TOV_MODULE_CONFIG,     TOV_MODULE_ERROR,
    TOV_MODULE_MEMORY,        TOV_MODULE_PLATFORM,  TOV_MODULE_CRYPTO,     TOV_MODULE_EXT,
    TOV_MODULE_SURFACE,       TOV_MODULE_KEYBOARD,  TOV_MODULE_DEBUG,      TOV_MODULE_FILE,
    TOV_MODULE_COMPRESSION,   TOV_MODULE_CALLBACKS, TOV_MODULE_THREADCORE, TOV_MODULE_FIBRE,
};

// Built-in extensions in their registration order.
void (*const kBuiltIns[])() = {
    tovLibraryRegisterExt,
    tovCameraRegisterExt,
    tovVFSRegisterExt,
    tovContactsRegisterExt,
    tovDeviceIdentifierRegisterExt,
    tovSoundRecordRegisterExt,
    tovCompassRegisterExt,
    tovDebugHeapRegisterExt,
    tovClipboardRegisterExt,
    tovOSExecRegisterExt,
    tovHighResTimerRegisterExt,
    tovIOSBackgroundAudioRegisterExt,
    tovCameraCaptureRegisterExt,
    tovOSReadStringRegisterExt,
    tovEMailRegisterExt,
    tovThreadRegisterExt,
    tovSocketOptRegisterExt,
    tovImagePickerRegisterExt,
    tovTestRegisterExt,
    tovLocationRegisterExt,
};

// Runs once, before main, from the initializer of kInstalled below. It only registers the three
// tables; no module is started here.
void install() noexcept {
    // The stop order does not mirror the start order. Each of the 23 started modules appears once
    // in kStopOrder, which adds the platform stop for 24 entries. So Compression, started last,
    // stops after File, and Fibre, started fourth, stops last. A module added to g_modules also
    // needs its own place in kStopOrder.
    tov::device::setModuleTable({g_modules, kCoreModules, kStopOrder});
    // Passes all 20 registration functions as one array, so an extension added to kBuiltIns
    // registers at its position in that array, and nothing else has to change here.
    tov::ext::setBuiltIns(kBuiltIns);
}

// The comma operator calls install() while this namespace-scope constant is dynamically
// initialized, before main. The tables defined above in this file are initialized before it, so
// install() sees them filled. Across files the order of static initialization is unspecified, so a
// static initializer in another file cannot count on the tables already being installed. The
// maybe_unused attribute only silences the warning for a constant that is never read.
[[maybe_unused]] const bool kInstalled = (install(), true);

} // namespace
