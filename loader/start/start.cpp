// The loader's main sequence, above every module: module start-up in three waves, the
// configuration sources, the free-memory check, the export table, the execute loop and teardown.
#include "start/start.h"

#include <cstdarg>

#include "callbacks/callbacks.h"
#include "config/config.h"
#include "debug/debug_module.h"
#include "device/device.h"
#include "device/device_facts.h"
#include "device/device_properties.h"
#include "error/error.h"
#include "ext/ext.h"
#include "file/file_source.h"
#include "image/image.h"
#include "image/image_seams.h"
#include "memory/memory.h"
#include "qa/qa.h"
#include "sound/sound.h"
#include "soundrecord/soundrecord.h"
#include "splash/splash.h"
#include "stackswitch/stackswitch.h"
#include "surface/surface.h"
#include "thread/global_lock.h"
#include "thread/thread.h"
#include "timer/timer.h"

namespace {

constexpr char kMsgNoConfig[] = "could not find tov.icf, either embedded or as an external file";
constexpr char kMsgBothConfigs[] = "app.icf and game.icf both found on device.";
constexpr char kMsgNoGame[] = "this loader has no game embedded!";
constexpr char kMsgBadEntry[] = "Invalid TOV file - incorrect data";
constexpr char kCannotStart[] = "the game cannot start: ";
constexpr char kMemRequiredKey[] = "MemRequiredToRunApp";

constexpr char kEmbeddedName[] = "(Embedded)";
constexpr char kRawDrive[] = "raw://";
constexpr uint32_t kPixelTypeDefault = TOV_SURFACE_PIXEL_TYPE_RGB565;
constexpr size_t kDeviceTextSize = 32; // 31 characters and a terminator

constexpr int32_t kPropertyFreeMemoryKb = 30;

tovExecGlobals &g = g_tovExecGlobals;

// What every configuration source is read with: the device's OS name and class (cut to 31
// characters) and its id hash.
struct DeviceTexts {
    char osName[kDeviceTextSize];
    char deviceClass[kDeviceTextSize];
    uint32_t idHash;
};

DeviceTexts deviceTexts() noexcept {
    const tov::device::DeviceFacts &facts = tov::device::deviceFacts();
    DeviceTexts texts;
    tov::qa::strlcpy(texts.osName, facts.osName ? facts.osName : "", sizeof texts.osName);
    tov::qa::strlcpy(texts.deviceClass, facts.deviceClass ? facts.deviceClass : "",
                     sizeof texts.deviceClass);
    texts.idHash = tov::device::deviceIdHash();
    return texts;
}

void readSource(tov::config::ByteSource *source, const DeviceTexts &device, const char *name) {
    tovConfigReadFile(source, device.osName, device.deviceClass, device.idHash, name);
}

void readText(const char *text, const DeviceTexts &device, const char *name) {
    tov::config::MemorySource source(text, QaStrlen(text));
    readSource(&source, device, name);
}

// Reads an open file and closes it.
void readFile(tovFile *file, const DeviceTexts &device, const char *name) {
    tov::file::FileSource source(file);
    readSource(&source, device, name);
    tovFileClose(file);
}

uint32_t load32(const uint8_t *p) noexcept {
    uint32_t value;
    QaMemcpy(&value, p, sizeof value);
    return value;
}

void releaseSymbols() noexcept {
    tovSymbolsInfo &symbols = g.symbols;
    tov::image::seam::useExportTable(nullptr);
    if (symbols.rawEntries && symbols.rawEntries != symbols.entries)
        tovFreeLoader(symbols.rawEntries);
    tovFreeLoader(symbols.entries);
    symbols = tovSymbolsInfo{};
}

// The end of a run: every module stopped, the export table released.
void teardown() noexcept {
    g_tovDeviceGlobals.state.store(TOV_DEVICE_STATE_QUITTING);
    tovFileRemoveAllCallbacks();
    tovCallbacksUnRegisterAll();
    tovDeviceTerminate(0xFFFFFFFF);
    releaseSymbols();
}

// The Debug module's quit-after time becomes the yield's deadline, armed once.
void armQuitAfter() noexcept {
    int32_t after = tov::debug::quitAfterMs();
    if (after < 0)
        return;
    g_tovDeviceGlobals.quitAfterDeadline.store(tovTimerGetMs_internal() +
                                               static_cast<uint32_t>(after));
    g_tovDeviceGlobals.quitAfterArmed.store(1);
    tov::debug::clearQuitAfter();
}

// A start that fails for lack of memory says why in one line of the log, whatever the error
// display is set to do: what could not be had, how much and the setting that asked for it.
[[gnu::format(printf, 1, 2)]] void sayCannotStart(const char *format, ...) noexcept {
    char line[512];
    size_t prefix = QaStrlen(kCannotStart);
    QaMemcpy(line, kCannotStart, prefix);
    va_list arguments;
    va_start(arguments, format);
    QaVsnprintf(line + prefix, sizeof line - prefix, format, arguments);
    va_end(arguments);
    tovDebugOutputString(line);
}

// "setting Key = value" with the number as written, or the default's words when the setting
// holds none.
void describeSetting(char *out, size_t size, const char *key,
                     const tov::config::SizeSetting &setting) noexcept {
    if (setting.found)
        QaSnprintf(out, size, "setting %s = %lld", key, static_cast<long long>(setting.asked));
    else
        QaSnprintf(out, size, "the default, no %s set", key);
}

// Shows the insufficient-memory message when a failure came from memory running out.
void explainOutOfMemory() noexcept {
    if (tov::memory::outOfMemory()) {
        tovExecInsufficientMemory();
        tov::memory::clearOutOfMemory();
    }
}

} // namespace

namespace tov::exec {

int32_t gameStackSize() noexcept {
    return tov::thread::settingStackSize();
}

bool memoryTooSmall(int32_t requiredBytes, int32_t freeKb, bool skipCheck) noexcept {
    if (skipCheck || freeKb == -1)
        return false;
    return freeKb < requiredBytes / 1024;
}

int32_t exitStatus(int32_t code) noexcept {
    return static_cast<int8_t>(static_cast<uint8_t>(code));
}

} // namespace tov::exec

using namespace tov::exec;

extern "C" int32_t tovLoaderEntry() noexcept {
    return tovLoaderMain();
}

extern "C" int32_t tovLoaderMain() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    if (tovMemoryBootstrap() != 0)
        return 1;
    if (tovExecInit() != 0) {
        tovExecTerminate();
        tovDeviceShutdown();
        tovMemoryFinalise();
        tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
        tovFreeGlobals(0, nullptr, 0);
        return 1;
    }
    int32_t result = 1;
    char name[128];
    if (tovExecGetExecutable(name) == 0 &&
        tovExecPushNext(name, nullptr, nullptr, nullptr) == TOV_RESULT_SUCCESS)
        result = tovExecDoExecuteLoop();
    if (g.started)
        tovDeviceShutdown();
    g.pending.Clear();
    tovFreeGlobals(kGlobalsSlot, &g, sizeof g);
    tovMemoryFinalise();
    tovFreeGlobals(0, nullptr, 0);
    return result;
}

extern "C" int32_t tovExecInit() noexcept {
    tovInitGlobals(kGlobalsSlot, &g, sizeof g);
    if (!g.started) {
        g.started = 1;
        if (tovDeviceStartup() != 0)
            return 1;
    }
    return tovExecInit_internal(nullptr);
}

namespace {

// Steps of the start-up that can fail; false stops it.
bool startModules(const char *rootDirectory) noexcept {
    if (tovDeviceInit(kCoreModules) != TOV_RESULT_SUCCESS)
        return false;
    if (tovExecSetupPaths() != 0)
        return false;
    if (rootDirectory && *rootDirectory)
        tovFileSetRoot(rootDirectory);
    if (tovExecReadConfigFiles() == 2)
        return false;

    const tov::config::SizeSetting requiredSetting =
        tov::config::sizeSetting(kMemRequiredKey, kDefaultMemRequired);
    const int32_t required = requiredSetting.size;
    bool skip = tovConfigGetBool("MemTooSmallSkipCheck", 0) != 0;
    const int32_t freeKb = tovDeviceGetInt(kPropertyFreeMemoryKb);
    if (memoryTooSmall(required, freeKb, skip)) {
        char setting[96];
        describeSetting(setting, sizeof setting, kMemRequiredKey, requiredSetting);
        sayCannotStart("%d KB of memory are free, less than the %d KB asked for (%s)", freeKb,
                       required / 1024, setting);
        tovExecInsufficientMemory();
        return false;
    }

    tovDeviceReadConfig();
    tovDebugReadConfig();
    tovFileReadConfig();
    tovSurfaceReadConfig();
    tovExtReadConfig();
    tovThreadReadConfig();
    tovStackSwitchReadConfig();

    if (tovDeviceInit(kAllButMemory) != TOV_RESULT_SUCCESS)
        return false;
    tovInitiateSplashScreens();
    return true;
}

} // namespace

extern "C" int32_t tovExecInit_internal(const char *rootDirectory) noexcept {
    tovMemoryBootstrap();
    bool started = startModules(rootDirectory);
    if (!started)
        explainOutOfMemory();
    tovGetSymbolsInfo(&g.symbols);
    g_tovDeviceGlobals.state.store(TOV_DEVICE_STATE_RUNNING);
    return started ? 0 : 1;
}

extern "C" int32_t tovExecTerminate() noexcept {
    teardown();
    return 0;
}

extern "C" int32_t tovExecGetExecutable(char *buffer) noexcept {
    QaStrcpy(buffer, kEmbeddedName);
    return 0;
}

extern "C" tovResult tovExecPushNext(const char *name, const char *baseDirectory,
                                     const char *appendText, const char *prependText) noexcept {
    char directory[128] = "";
    if (!baseDirectory) {
        // The directory part of a name that the stack can hold (a longer one is refused).
        if (name && QaStrncmpi(name, kRawDrive, sizeof kRawDrive - 1) != 0 &&
            QaStrlen(name) < sizeof directory)
            QaPathGetDirname(name, directory);
        baseDirectory = directory;
    }
    if (!g.pending.Push(name, baseDirectory, appendText, prependText)) {
        tovErrorSet_internal(TOV_DEVICE_ID_DEVICE, 2, 1);
        return TOV_RESULT_ERROR;
    }
    return TOV_RESULT_SUCCESS;
}

extern "C" int32_t tovExecReadConfigFromTOVFiles() noexcept {
    tov::image::Parts parts = tov::image::currentParts();
    const uint8_t *meta = parts.meta;
    uint32_t size = meta ? parts.metaSize : 0;
    // The word table (header offset at word 0, text offset and length at words 2 and 3) and
    // the header's magic must lie inside the block, and so must the text.
    if (!meta || size < 16)
        return 1;
    uint32_t header = load32(meta);
    if (header > size || size - header < 4 || QaMemcmp(meta + header, "XTOV", 4) != 0)
        return 1;
    uint32_t offset = load32(meta + 8);
    auto length = static_cast<int32_t>(load32(meta + 12));
    if (length < 1 || offset > size || static_cast<uint32_t>(length) > size - offset)
        return 1;
    // With a key installed the signature covers the configuration: settings from an image the
    // reader will refuse are never applied, and the read that refuses it says why.
    if (tovLoaderKeyIsActive() && !tov::image::currentImageIsTrusted())
        return 0;
    tov::config::MemorySource source(reinterpret_cast<const char *>(meta + offset),
                                     static_cast<size_t>(length));
    readSource(&source, deviceTexts(), "embedded icf file");
    return 0;
}

extern "C" int32_t tovExecReadConfigFiles() noexcept {
    if (tov::memory::outOfMemory())
        return 2;
    const DeviceTexts device = deviceTexts();
    const CTOVExecStackEntry *pendingEntry = g.pending.Top();
    if (pendingEntry && pendingEntry->prependText)
        readText(pendingEntry->prependText, device, "prepend");

    int32_t result = 0;
    if (tovExecReadConfigFromTOVFiles() != 0) {
        if (tovFile *file = tovFileOpen("tov.icf", "rb")) {
            readFile(file, device, "tov.icf");
        } else {
            show(kMsgNoConfig);
            result = 1;
        }
        if (tovFile *app = tovFileOpen("app.icf", "rb")) {
            if (tovFileCheckExists("game.icf"))
                show(kMsgBothConfigs);
            readFile(app, device, "app.icf");
        } else if (tovFile *game = tovFileOpen("game.icf", "rb")) {
            readFile(game, device, "game.icf");
        } else {
            result = 1;
        }
    }

    if (pendingEntry && pendingEntry->appendText)
        readText(pendingEntry->appendText, device, "append");
    return result;
}

extern "C" int32_t tovExecDoExecuteLoop() noexcept {
    if (g.pending.Count() == 0) {
        teardown();
        return 0;
    }
    int32_t exitCode = 0;
    for (bool first = true; g.pending.Count() > 0; first = false) {
        // A failed start of a later pass stops everything and is reported as a failure.
        if (!first && tovExecInit_internal(g.pending.entries[0].baseDirectory) != 0) {
            tovExecTerminate();
            tovDeviceShutdown();
            g.started = 0;
            return 1;
        }
        QaTOV *image = QaTOVRead(nullptr, nullptr, nullptr, 1);
        if (image) {
            // The application splash, when one is configured, joins the queue before the wait
            // for the splash screens.
            tovSplashNotifyApp();
            tovLoadingFinished();
            tovSurfaceSetup(kPixelTypeDefault, 0, nullptr, TOV_SURFACE_BLIT_DIR_NORMAL);
        }
        g.pending.Pop();

        bool ran = false;
        if (image && tovDeviceInit(kGameHeaps) != TOV_RESULT_SUCCESS) {
            char what[160];
            if (tov::memory::describeStartFailure(what, sizeof what))
                sayCannotStart("no memory for %s", what);
            explainOutOfMemory();
        } else if (image) {
            // Until the game sets it, property 15 reads the previous pass's exit code.
            g_tovDeviceGlobals.previousExitCode = static_cast<uint8_t>(exitCode);
            g.currentImage = image;
            ran = tovExecExecute(image) == 0;
            exitCode = g_tovDeviceGlobals.exitCode;
            tovSoundStop();
            if (tovExtIsInitialised(tov::ext::nameHash("tovSoundRecord")))
                tov::soundrecord::stopIfRecording();
            g.currentImage = nullptr;
        }
        // A pass whose game never ran did not succeed: the image could not be read, its heaps
        // could not be made, or there is no game.
        if (!ran)
            exitCode = 1;
        teardown();
    }
    tovDeviceShutdown();
    g.started = 0;
    return exitStatus(exitCode);
}

extern "C" int32_t tovExecExecute(QaTOV *image) noexcept {
    const uint8_t *code = image->codeAddress;
    if (code && image->codePartSize >= 4 && load32(code) == tov::image::kEmptyImageWord) {
        show(kMsgNoGame);
        return 1;
    }
    // The entry must lie inside the code part.
    uint64_t offset = static_cast<uint64_t>(image->header.entryOffset) + image->codeOffset;
    if (!code || offset >= image->codePartSize) {
        show(kMsgBadEntry);
        return 1;
    }
    uintptr_t entry = reinterpret_cast<uintptr_t>(code) + offset;
    tovSurfaceBlank(0);
    tovDeviceYield(1);
    int32_t stackSize = gameStackSize();
    armQuitAfter();
    tovErrorEnable();
    tov::device::setGameRunning(true);
    tovGlobalUnlock();
    int32_t failed = tovExecStart(reinterpret_cast<void *>(entry), stackSize);
    tovGlobalLock();
    if (failed) {
        char setting[96];
        describeSetting(setting, sizeof setting, tov::thread::kStackSizeKey,
                        tov::thread::stackSizeSetting());
        sayCannotStart("no memory for its stack of %d bytes (%s)", stackSize, setting);
    }
    tovThreadMainAppThreadDone();
    tov::device::setGameRunning(false);
    tovErrorDisable();
    return failed;
}

extern "C" const char *tovExecLookupSymbol(void *address) noexcept {
    const tovSymbolsInfo &symbols = g.symbols;
    if (!address || !symbols.names || !symbols.rawEntries)
        return nullptr;
    for (int32_t i = 0; i < symbols.count; ++i)
        if (symbols.rawEntries[i] == address)
            return symbols.names[i];
    return nullptr;
}

extern "C" void tovGetSymbolsInfo(tovSymbolsInfo *record) noexcept {
    if (tovGetSymbolsInfo_internal(record) != 0) {
        *record = tovSymbolsInfo{};
        return;
    }
    if (tovStackSwitchThunksEnabled()) {
        int32_t count = record->count;
        auto **raw = static_cast<void **>(tovMallocLoader(sizeof(void *) * count));
        if (!raw) {
            tovFreeLoader(record->entries);
            *record = tovSymbolsInfo{};
            return;
        }
        QaMemcpy(raw, record->entries, sizeof(void *) * count);
        record->rawEntries = raw;
        void *unavailable =
            reinterpret_cast<void *>(g_tovExportTargets[g_tovExportGLUnavailableIndex]);
        for (int32_t i = 0; i < count; ++i) {
            uint8_t flags = record->flags[i];
            int32_t fast = (flags & TOV_EXPORT_FAST) && raw[i] != unavailable ? 1 : 0;
            int32_t lockFree = (flags & TOV_EXPORT_LOCK_FREE) ? 1 : 0;
            record->entries[i] = tovStackSwitchGetDynamicCallbackAddr(
                raw[i], flags & TOV_EXPORT_RESULT_SIZE_MASK, fast, lockFree);
        }
    }
    tov::image::seam::ExportTable table{record->count, record->hashes,
                                        reinterpret_cast<const uintptr_t *>(record->entries)};
    tov::image::seam::useExportTable(&table);
}
