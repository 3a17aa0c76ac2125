// Game file systems whose callbacks call back into the File module: seeded random sequences of
// opens, reads, seeks, closes, appends, listings, removals and mounts, made by the game at its
// own level and from inside its callbacks, with stale handles among them; the game ends with its
// files closed or still open. Whatever the order, the module neither crashes nor hands the game a
// handle twice or the loader's own file, tells the game why an open failed, gives each game file
// system's handle back to it exactly once, keeps every byte it reported written, and leaves no
// game file system mounted once the game has ended. Game code that the module's own steps run
// works as at the game's level, whatever step runs it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compression/compression.h"
#include "device/device.h"
#include "fake_driver.h"
#include "file_fixture.h"

namespace tov::file::test {
namespace {

constexpr int kInstances = 5; // one more than can be mounted at a time
constexpr int kSequences = 300;
constexpr int kActionsPerSequence = 40;
constexpr int kMaxDepth = 3;

// The paths the game uses. Each file's bytes are its own letter, digits and ';', so a read
// shows whose bytes it got. shared/... have no drive: the game's file systems and rom:// hold
// them, and appends go to a copy on ram://. gN://... are held by game file system N only.
struct PathInfo {
    std::string path;
    char letter;
};

std::vector<PathInfo> makePaths() {
    std::vector<PathInfo> paths;
    char letter = 'A';
    for (const char *shared : {"shared/f0", "shared/f1", "shared/f2", "shared/f3", "shared/d/f4"})
        paths.push_back({shared, letter++});
    for (int n = 0; n < kInstances; ++n)
        for (int f = 0; f < 2; ++f)
            paths.push_back({"g" + std::to_string(n) + "://f" + std::to_string(f), letter++});
    return paths;
}

const std::vector<PathInfo> kPaths = makePaths();

char letterOf(const std::string &path) {
    for (const PathInfo &info : kPaths)
        if (info.path == path)
            return info.letter;
    return 0;
}

std::string initialBytes(const std::string &path) {
    return std::string(8, letterOf(path)) + ";";
}

// A file or listing one of the game's file systems gave out.
struct GameHandle {
    int instance;
    bool listing;
    std::string path;
    bool appends;
    bool writes;
    size_t position;
    std::vector<std::string> names;
    size_t next;
};

// Everything one sequence runs on.
struct World {
    std::mt19937 random;
    int depth = 0;
    // The game file systems' files, kept across their removals.
    std::map<std::string, std::string> files[kInstances];
    bool mounted[kInstances] = {};
    std::set<GameHandle *> live; // handles given out and not yet closed
    int wrongHandles = 0;        // calls given a handle never given out, or closed already
    // The module's handles the game believes open: the file system and mounting each was
    // opened on. The loader's own record is open until the loader closes it.
    struct Open {
        const tovFS *fs;
        uint32_t mount;
        std::string path;
    };
    std::map<tovFile *, Open> opened;
    tovFile *own = nullptr;
    std::vector<std::string> violations;
    std::map<std::string, std::vector<std::string>> appended; // path: tokens reported written
    int tokens = 0;
};

World *world;

int below(int n) {
    return static_cast<int>(world->random() % static_cast<uint32_t>(n));
}

bool chance(int percent) {
    return below(100) < percent;
}

void violation(const std::string &what) {
    world->violations.push_back(what);
}

void act();

// Game code a callback runs once it has done its work.
void maybeCallBack() {
    if (world->depth < kMaxDepth && chance(30)) {
        ++world->depth;
        act();
        --world->depth;
    }
}

GameHandle *handleOf(int instance, void *pointer, bool listing) {
    auto *handle = static_cast<GameHandle *>(pointer);
    if (!world->live.count(handle) || handle->instance != instance || handle->listing != listing) {
        ++world->wrongHandles;
        return nullptr;
    }
    return handle;
}

bool held(int instance, const std::string &path) {
    if (path.rfind("shared/", 0) == 0)
        return path != "shared/f3" && (path == "shared/d/f4" || path[8] - '0' != instance % 3);
    return path.rfind("g" + std::to_string(instance) + "://", 0) == 0;
}

template <int I> struct Game {
    static void *open(const char *path, const char *mode) {
        std::string name = path;
        void *result = nullptr;
        if (held(I, name) && (mode[0] == 'r' || I % 2 == 0)) {
            std::string &data = world->files[I][name];
            if (mode[0] == 'w')
                data.clear();
            auto *handle = new GameHandle{
                I, false, name, mode[0] == 'a', mode[0] != 'r' || mode[1] == '+', 0, {}, 0};
            world->live.insert(handle);
            result = handle;
        }
        maybeCallBack();
        return result;
    }
    static size_t read(void *destination, size_t size, size_t count, void *pointer) {
        size_t n = 0;
        if (GameHandle *handle = handleOf(I, pointer, false)) {
            const std::string &data = world->files[I][handle->path];
            size_t at = std::min(handle->position, data.size());
            n = std::min(size * count, data.size() - at);
            std::memcpy(destination, data.data() + at, n);
            handle->position = at + n;
        }
        maybeCallBack();
        return n;
    }
    static void reserved() {}
    static int32_t seek(void *pointer, int64_t offset, int32_t origin) {
        int32_t result = 1;
        if (GameHandle *handle = handleOf(I, pointer, false)) {
            auto size = static_cast<int64_t>(world->files[I][handle->path].size());
            int64_t base = origin == 0   ? 0
                           : origin == 1 ? static_cast<int64_t>(handle->position)
                                         : size;
            if (base + offset >= 0 && base + offset <= size) {
                handle->position = static_cast<size_t>(base + offset);
                result = 0;
            }
        }
        maybeCallBack();
        return result;
    }
    static int64_t tell(void *pointer) {
        GameHandle *handle = handleOf(I, pointer, false);
        int64_t position = handle ? static_cast<int64_t>(handle->position) : -1;
        maybeCallBack();
        return position;
    }
    static void close(void *pointer) {
        if (GameHandle *handle = handleOf(I, pointer, false)) {
            world->live.erase(handle);
            delete handle;
        }
        maybeCallBack();
    }
    static void *listOpen(const char *path) {
        std::string prefix = path;
        if (!prefix.empty() && prefix.back() != '/')
            prefix += '/';
        std::vector<std::string> names;
        for (const PathInfo &info : kPaths) {
            if (!held(I, info.path) || info.path.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string rest = info.path.substr(prefix.size());
            names.push_back(rest.substr(0, rest.find('/')));
        }
        GameHandle *handle = nullptr;
        if (!names.empty()) {
            handle = new GameHandle{I, true, path, false, false, 0, names, 0};
            world->live.insert(handle);
        }
        maybeCallBack();
        return handle;
    }
    static int32_t listNext(void *pointer, char *buffer, size_t size) {
        int32_t result = 1;
        GameHandle *handle = handleOf(I, pointer, true);
        if (handle && handle->next < handle->names.size()) {
            std::snprintf(buffer, size, "%s", handle->names[handle->next++].c_str());
            result = 0;
        }
        maybeCallBack();
        return result;
    }
    static void listClose(void *pointer) {
        if (GameHandle *handle = handleOf(I, pointer, true)) {
            world->live.erase(handle);
            delete handle;
        }
        maybeCallBack();
    }
    static size_t write(const void *source, size_t size, size_t count, void *pointer) {
        size_t n = 0;
        GameHandle *handle = handleOf(I, pointer, false);
        if (handle && handle->writes) {
            std::string &data = world->files[I][handle->path];
            if (handle->appends)
                handle->position = data.size();
            n = size * count;
            if (data.size() < handle->position + n)
                data.resize(handle->position + n);
            data.replace(handle->position, n, static_cast<const char *>(source), n);
            handle->position += n;
        }
        maybeCallBack();
        return n;
    }

    static tovFileUserFS record() {
        tovFileUserFS callbacks = userFileSystem<Game>(I % 2 == 0);
        // Told apart by an entry that is kept but never called.
        reinterpret_cast<tovWord *>(&callbacks)[15] = static_cast<tovWord>(I + 1);
        return callbacks;
    }
};

tovFileUserFS recordOf(int instance) {
    static tovFileUserFS (*const records[kInstances])() = {
        Game<0>::record, Game<1>::record, Game<2>::record, Game<3>::record, Game<4>::record};
    return records[instance]();
}

// Whether the game may take the handle for the file it opened: not closed by it, and the file
// system it was opened on still mounted as then (a removal closes the game's files).
bool believedOpen(tovFile *file) {
    auto found = world->opened.find(file);
    if (found == world->opened.end())
        return false;
    if (file == world->own)
        return true;
    return found->second.fs->mount == found->second.mount;
}

// The game closes a file: it is closed from the start of the call (the game's close it runs may
// open others).
void closing(tovFile *file) {
    world->opened.erase(file);
    if (file == world->own)
        world->own = nullptr;
}

const tovFS *fileSystemOf(tovFile *file) {
    if (file == &g_tovFileGlobals.loaderFile)
        return file->fileSystem;
    return g_tovFileGlobals.files[reinterpret_cast<uintptr_t>(file) - TOV_HANDLE_FILE_BASE]
        .fileSystem;
}

// An open by the game, or with byLoader by the loader for itself: the game's own opens are given
// game files, whatever the loader was doing when it ran the game code that made them, and one
// that fails tells the game why.
tovFile *opening(const std::string &path, const char *mode, bool byLoader = false) {
    tovFileGetError();
    tovFile *file = tovFileOpen(path.c_str(), mode);
    if (!file) {
        if (!byLoader && tovFileGetError() == 0)
            violation("a failed open of the game told it nothing: " + path);
        return nullptr;
    }
    if (!byLoader && file == &g_tovFileGlobals.loaderFile)
        violation("an open of the game was given the loader's own file: " + path);
    if (believedOpen(file))
        violation("an open was given the handle of a file still open: " + path);
    const tovFS *fs = fileSystemOf(file);
    world->opened[file] = {fs, fs->mount, path};
    return file;
}

// The letter of the file the game believes the handle names, 0 when it believes it closed.
char believedLetter(tovFile *file) {
    return believedOpen(file) ? letterOf(world->opened[file].path) : 0;
}

// Checks that what a read gave is the bytes of the file the handle named when it began (game
// code the read ran may have closed the file and given its handle to another).
void checkBytes(char letter, const char *bytes, size_t n) {
    if (!letter)
        return;
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != letter && bytes[i] != ';' && (bytes[i] < '0' || bytes[i] > '9')) {
            violation(std::string("a read gave another file's bytes than ") + letter + ": " +
                      std::string(bytes, n));
            return;
        }
}

tovFile *anyHandle() {
    if (chance(20))
        return &g_tovFileGlobals.loaderFile;
    if (!world->opened.empty() && chance(60)) {
        auto it = world->opened.begin();
        std::advance(it, below(static_cast<int>(world->opened.size())));
        return it->first;
    }
    return reinterpret_cast<tovFile *>(TOV_HANDLE_FILE_BASE + below(kGameFileCount));
}

const std::string &anyPath() {
    return kPaths[static_cast<size_t>(below(static_cast<int>(kPaths.size())))].path;
}

void useHandle(tovFile *file) {
    const char letter = believedLetter(file);
    char bytes[64];
    switch (below(9)) {
    case 0:
        checkBytes(letter, bytes,
                   tovFileRead(bytes, 1, static_cast<uint32_t>(1 + below(20)), file));
        break;
    case 1: {
        int32_t c = tovFileGetChar(file);
        char byte = static_cast<char>(c);
        checkBytes(letter, &byte, c >= 0 ? 1 : 0);
        break;
    }
    case 2:
        if (tovFileReadString(bytes, sizeof bytes, file))
            checkBytes(letter, bytes, std::strlen(bytes));
        break;
    case 3:
        tovFileSeek(file, below(12) - 3, static_cast<tovFileSeekOrigin>(below(3)));
        break;
    case 4:
        tovFileTell(file);
        break;
    case 5:
        tovFileGetSize(file);
        break;
    case 6:
        tovFileEOF(file);
        tovFileFlush(file);
        break;
    case 7:
        // Digits, which every file may hold: the handle may be a stale one that now names a
        // file another part of the game appends to.
        tovFileWrite("00", 1, 2, file);
        tovFilePutChar('0', file);
        break;
    default:
        closing(file);
        tovFileClose(file);
        break;
    }
}

// Appends a token to a file and remembers it when the append is reported done.
void append(const std::string &path) {
    tovFile *file = opening(path, chance(50) ? "a" : "ab");
    if (!file)
        return;
    const std::string token =
        std::string(1, letterOf(path)) + std::to_string(++world->tokens) + ";";
    const auto n = static_cast<uint32_t>(token.size());
    const bool written = tovFileWrite(token.data(), 1, n, file) == n;
    closing(file);
    const bool closed = tovFileClose(file) == TOV_RESULT_SUCCESS;
    if (written && closed)
        world->appended[path].push_back(token);
}

void listing(const std::string &path) {
    tovFileList *list = tovFileListDirectory(path.c_str());
    if (!list)
        return;
    char name[64];
    while (tovFileListNext(list, name, sizeof name) == 0) {
    }
    tovFileListClose(list);
}

void act() {
    switch (below(12)) {
    case 0:
    case 1:
        opening(anyPath(), chance(50) ? "r" : "rb");
        break;
    case 2:
    case 3:
    case 4:
        useHandle(anyHandle());
        break;
    case 5:
    case 6: {
        // Appends only to what a writable place holds: a copy on ram://, or a writable game
        // file system's own file.
        const std::string &path = anyPath();
        if (path.rfind("shared/", 0) == 0 || (path[1] - '0') % 2 == 0)
            append(path);
        break;
    }
    case 7:
        listing(chance(50) ? "shared" : "shared/d");
        break;
    case 8:
        tovFileCheckExists(anyPath().c_str());
        tovFileGetFileInt(anyPath().c_str(),
                          chance(50) ? TOV_FILE_PROP_SIZE : TOV_FILE_PROP_IS_DIRECTORY);
        break;
    case 9: {
        int instance = below(kInstances);
        tovFileUserFS callbacks = recordOf(instance);
        if (chance(50)) {
            if (tovFileRemoveUserFileSys(&callbacks) == TOV_RESULT_SUCCESS)
                world->mounted[instance] = false;
        } else if (!world->mounted[instance] &&
                   tovFileAddUserFileSys(&callbacks) == TOV_RESULT_SUCCESS) {
            world->mounted[instance] = true;
        }
        break;
    }
    case 10:
        if (!world->own) {
            tovInternalCallBegin();
            tovFile *file = opening(anyPath(), "rb", true);
            tovInternalCallEnd();
            if (file == &g_tovFileGlobals.loaderFile)
                world->own = file;
        } else if (chance(50)) {
            useHandle(world->own);
        } else {
            tovFile *file = world->own;
            closing(file);
            tovFileClose(file);
        }
        break;
    default:
        if (world->own)
            useHandle(world->own);
        break;
    }
}

class Reentry : public DriveTree {};

TEST_F(Reentry, RandomCallsBackIntoTheModuleKeepEveryHandleAndByte) {
    // A hang is a failure, not a stuck run.
    alarm(600);
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        World state;
        state.random.seed(static_cast<uint32_t>(sequence));
        world = &state;
        for (const PathInfo &info : kPaths)
            for (int instance = 0; instance < kInstances; ++instance)
                if (held(instance, info.path))
                    state.files[instance][info.path] = initialBytes(info.path);
        put("rom", "shared/f0", initialBytes("shared/f0"));
        put("rom", "shared/f3", initialBytes("shared/f3"));
        for (int instance = 0; instance < 3; ++instance) {
            tovFileUserFS callbacks = recordOf(instance);
            ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
            state.mounted[instance] = true;
        }

        for (int action = 0; action < kActionsPerSequence; ++action)
            act();

        // The game closes what it holds, and its file systems go; or it ends with its files open,
        // and the removal of its file systems closes theirs, running its closes.
        const auto closeAll = [&state] {
            while (!state.opened.empty()) {
                tovFile *file = state.opened.begin()->first;
                closing(file);
                tovFileClose(file);
            }
        };
        const bool endsWithFilesOpen = sequence % 2 == 1;
        if (!endsWithFilesOpen)
            closeAll();
        tovFileRemoveAllCallbacks();
        for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot)
            EXPECT_EQ(g_tovFileGlobals.drives[slot].active, 0) << "game file system " << slot;
        closeAll();
        for (int index = 0; index < kGameFileCount; ++index)
            EXPECT_EQ(g_tovFileGlobals.fileUsed[index], 0) << "record " << index;
        EXPECT_EQ(g_tovFileGlobals.loaderFile.driverFile, nullptr);

        EXPECT_EQ(state.wrongHandles, 0);
        EXPECT_EQ(state.live.size(), 0u) << "handles of the game never closed";
        for (const std::string &what : state.violations)
            ADD_FAILURE() << what;
        for (const auto &[path, tokens] : state.appended) {
            std::string bytes = path.rfind("shared/", 0) == 0 ? contents("ram", path)
                                                              : state.files[path[1] - '0'][path];
            for (const std::string &token : tokens)
                EXPECT_NE(bytes.find(token), std::string::npos) << path << " lost " << token;
        }
        for (GameHandle *handle : state.live)
            delete handle;
        std::filesystem::remove_all(native("ram"));
        std::filesystem::create_directory(native("ram"));
        world = nullptr;
        if (HasFailure())
            break;
    }
    alarm(0);
}

// What game code saw of the loader while the module's own steps ran it.
struct Probe {
    std::string step;
    int runs = 0;        // game code the step ran
    int streamReads = 0; // read callbacks of the streams that game code opened
    bool inside = false;
    std::set<std::string> wrong; // each once, however often the step ran it
};

Probe *probe;

bool isGameFile(tovFile *file) {
    const auto number = reinterpret_cast<uintptr_t>(file);
    return number >= TOV_HANDLE_FILE_BASE && number < TOV_HANDLE_FILE_BASE + kGameFileCount;
}

// The game's own file work: an open gives it a game file, and one that fails tells it why.
void checkFiles(const std::string &where) {
    tovFileGetError();
    tovFile *file = tovFileOpen("ram://probe.txt", "rbU");
    if (!isGameFile(file))
        probe->wrong.insert(
            where + ": an open gave " +
            (file == &g_tovFileGlobals.loaderFile ? "the loader's own file" : "no game file"));
    if (file)
        tovFileClose(file);
    if (tovFileOpen("ram://missing.txt", "rbU") || tovFileGetError() != TOV_FILE_ERROR_NOT_FOUND)
        probe->wrong.insert(where + ": a failed open told the game nothing");
}

// Plain bytes fed to a stream by the game's read callback.
struct Feed {
    std::string where;
    std::string bytes;
    size_t at;

    static int32_t read(tovCompressionReadRequest *request, void *userData) {
        auto *feed = static_cast<Feed *>(userData);
        ++probe->streamReads;
        checkFiles(feed->where + ", in the read callback of a stream it opened");
        const size_t n = std::min<size_t>(request->size, feed->bytes.size() - feed->at);
        std::memcpy(request->destination, feed->bytes.data() + feed->at, n);
        feed->at += n;
        return static_cast<int32_t>(n);
    }
};

// Game code run by a callback: it opens files, and a stream whose read callback does too.
void probed(const char *callback) {
    if (!probe || probe->inside)
        return;
    probe->inside = true;
    ++probe->runs;
    const std::string where = probe->step + ", " + callback;
    checkFiles(where);
    Feed feed{where, "plain bytes, passed through", 0};
    const int32_t stream = tovCompressionDecompInit(TOV_COMPRESSION_DETECT, Feed::read, &feed);
    if (!stream) {
        probe->wrong.insert(where + ": no stream");
    } else {
        if (g_tovCompressionGlobals.streams[stream - 1].direct)
            probe->wrong.insert(where + ": a stream it opened calls its read callback "
                                        "directly, not as game code");
        char bytes[64];
        uint32_t length = sizeof bytes;
        if (tovCompressionDecompRead(stream, bytes, &length) != TOV_RESULT_SUCCESS ||
            std::string(bytes, length) != feed.bytes)
            probe->wrong.insert(where + ": the stream lost bytes");
        tovCompressionDecompFinal(stream);
    }
    probe->inside = false;
}

// A read-only game file system whose every callback runs game code first.
struct Watched {
    static inline std::map<std::string, std::string> files;
    struct Open {
        const std::string *data;
        size_t position;
    };
    struct Listing {
        std::vector<std::string> names;
        size_t next;
    };

    static void *open(const char *path, const char *) {
        probed("its open");
        auto found = files.find(path);
        return found == files.end() ? nullptr : new Open{&found->second, 0};
    }
    static size_t read(void *destination, size_t size, size_t count, void *handle) {
        probed("its read");
        auto *file = static_cast<Open *>(handle);
        const size_t n = std::min(size * count, file->data->size() - file->position);
        std::memcpy(destination, file->data->data() + file->position, n);
        file->position += n;
        return n;
    }
    static void reserved() {}
    static int32_t seek(void *handle, int64_t offset, int32_t origin) {
        probed("its seek");
        auto *file = static_cast<Open *>(handle);
        const auto size = static_cast<int64_t>(file->data->size());
        const int64_t base = origin == 0   ? 0
                             : origin == 1 ? static_cast<int64_t>(file->position)
                                           : size;
        if (base + offset < 0 || base + offset > size)
            return 1;
        file->position = static_cast<size_t>(base + offset);
        return 0;
    }
    static int64_t tell(void *handle) {
        return static_cast<int64_t>(static_cast<Open *>(handle)->position);
    }
    static void close(void *handle) {
        probed("its close");
        delete static_cast<Open *>(handle);
    }
    static void *listOpen(const char *path) {
        probed("its listing");
        const std::string prefix = std::string(path) + "/";
        auto *listing = new Listing{{}, 0};
        for (const auto &[name, data] : files)
            if (name.compare(0, prefix.size(), prefix) == 0)
                listing->names.push_back(name.substr(prefix.size()));
        if (listing->names.empty()) {
            delete listing;
            return nullptr;
        }
        return listing;
    }
    static int32_t listNext(void *handle, char *buffer, size_t size) {
        auto *listing = static_cast<Listing *>(handle);
        if (listing->next == listing->names.size())
            return 1;
        std::snprintf(buffer, size, "%s", listing->names[listing->next++].c_str());
        return 0;
    }
    static void listClose(void *handle) { delete static_cast<Listing *>(handle); }
    static size_t write(const void *, size_t, size_t, void *) { return 0; } // mounted without
};

// A driver that runs in game code and cannot tell a size by path: the size is taken by opening.
struct Unsized {
    static tovUsrFile *open(tovFS *fs, const char *path, const char *mode, int32_t access) {
        probed("a driver's open");
        return FakeDriver::open(fs, path, mode, access);
    }
    static int64_t seek(tovFS *fs, tovUsrFile *file, int64_t offset, int32_t origin) {
        probed("a driver's seek");
        return FakeDriver::seek(fs, file, offset, origin);
    }
    static tovFileOps ops() {
        tovFileOps table = FakeDriver::ops(true);
        table.open = open;
        table.seek = seek;
        table.getSize = nullptr;
        return table;
    }
};

class GameCode : public DriveTree {
  protected:
    void SetUp() override {
        DriveTree::SetUp();
        ASSERT_EQ(tovCompressionInit(), 0);
        // A stream the game opens reads through game code only while the game runs.
        tov::device::setGameRunning(true);
    }
    void TearDown() override {
        probe = nullptr;
        tov::device::setGameRunning(false);
        tovCompressionTerminate();
        DriveTree::TearDown();
    }
};

TEST_F(GameCode, RunByTheModulesOwnStepsItIsGivenGameFilesAndToldItsErrors) {
    // The module's own steps run game code (a game file system's callbacks, a driver that runs as
    // game code) inside brackets that hide their inner work from the game. The game code itself
    // must not be inside them: its opens are given game files, never the loader's own, and one
    // that fails tells it why; a stream it opens reads through game code too. Afterwards the
    // loader's own next open is given its own file.
    put("ram", "probe.txt", "probe");
    Watched::files = {{"pack/a.txt", "0123456789"}};
    tovFileUserFS callbacks = userFileSystem<Watched>(false);
    ASSERT_EQ(tovFileAddUserFileSys(&callbacks), 0);
    static const tovFileOps unsized = Unsized::ops();
    ASSERT_NE(FakeDriver::mount(kFirstExtraSlot, "unsized://", &unsized), nullptr);
    FakeDriver::reset("0123456789");
    const auto openPack = [] {
        tovFile *file = tovFileOpen("pack/a.txt", "rb");
        EXPECT_NE(file, nullptr);
        return file;
    };
    const struct {
        const char *step;
        std::function<void()> run;
    } cases[] = {
        {"a copy on first write",
         [&] {
             tovFile *file = tovFileOpen("pack/a.txt", "a");
             ASSERT_NE(file, nullptr);
             EXPECT_EQ(tovFileClose(file), 0);
             EXPECT_EQ(contents("ram", "pack/a.txt"), "0123456789");
         }},
        {"a rename",
         [&] {
             put("ram", "old.txt", "old");
             EXPECT_EQ(tovFileRename("old.txt", "new.txt"), 0);
             EXPECT_EQ(contents("ram", "new.txt"), "old");
         }},
        {"the lookups of a path's properties",
         [&] {
             EXPECT_EQ(tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_IS_FILE), 1);
             EXPECT_EQ(tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_IS_DIRECTORY), 0);
             EXPECT_EQ(tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_IN_USER_FS_ONLY), 1);
             EXPECT_EQ(tovFileGetFileInt("pack/a.txt", TOV_FILE_PROP_IS_WRITABLE), 1);
         }},
        {"a size taken by opening",
         [&] { EXPECT_EQ(tovFileGetFileInt("unsized://f.bin", TOV_FILE_PROP_SIZE), 10); }},
        {"the size of an open file",
         [&] {
             tovFile *file = openPack();
             EXPECT_EQ(tovFileGetSize(file), 10);
             tovFileClose(file);
         }},
        {"a seek back from the end",
         [&] {
             tovFile *file = openPack();
             EXPECT_EQ(tovFileSeek(file, -2, TOV_FILE_SEEK_END), 0);
             EXPECT_EQ(readAll(file), "89");
             tovFileClose(file);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.step);
        Probe state;
        state.step = c.step;
        probe = &state;
        c.run();
        probe = nullptr;
        EXPECT_GT(state.runs, 0) << "the step ran no game code";
        EXPECT_GT(state.streamReads, 0);
        for (const std::string &what : state.wrong)
            ADD_FAILURE() << what;
        tovInternalCallBegin();
        tovFile *own = tovFileOpen("ram://probe.txt", "rb");
        tovInternalCallEnd();
        EXPECT_EQ(own, &g_tovFileGlobals.loaderFile);
        EXPECT_EQ(tovFileClose(own), 0);
        EXPECT_EQ(g_tovFileGlobals.loaderFile.driverFile, nullptr);
        for (int index = 0; index < kGameFileCount; ++index)
            EXPECT_EQ(g_tovFileGlobals.fileUsed[index], 0) << "record " << index;
        std::filesystem::remove_all(native("ram", "pack"));
        std::filesystem::remove(native("ram", "new.txt"));
    }
    tovFileRemoveAllCallbacks();
}

} // namespace
} // namespace tov::file::test
