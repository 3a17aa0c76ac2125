// Game file systems whose callbacks call back into the File module: seeded random sequences of
// opens, reads, seeks, closes, appends, listings, removals and mounts, made by the game at its
// own level and from inside its callbacks, with stale handles among them. Whatever the order,
// the module neither crashes nor hands the game a handle twice, gives each game file system's
// handle back to it exactly once, and keeps every byte it reported written.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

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

tovFile *opening(const std::string &path, const char *mode) {
    tovFile *file = tovFileOpen(path.c_str(), mode);
    if (!file)
        return nullptr;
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
            tovFile *file = opening(anyPath(), "rb");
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

        // The game closes what it holds, and its file systems go.
        while (!state.opened.empty()) {
            tovFile *file = state.opened.begin()->first;
            closing(file);
            tovFileClose(file);
        }
        tovFileRemoveAllCallbacks();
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

} // namespace
} // namespace tov::file::test
