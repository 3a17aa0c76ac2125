// tovFileRead against the C library's fread on the same file, for small, page-sized and large
// requests. The file is read over and over from the start, so it stays in the page cache.
// Directory listings of 1,000 to 100,000 names against readdir and a sort of the names. Each
// comparison is run in turn.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/device_tls.h"
#include "file/file.h"
#include "paired.h"

namespace {

constexpr size_t kFileSize = 16 << 20;

// One temporary ram:// drive holding the file, for the whole run.
struct Drive {
    std::string directory;
    std::string path;

    Drive() {
        char pattern[] = "/tmp/tov-file-bench-XXXXXX";
        directory = mkdtemp(pattern);
        path = directory + "/bench.bin";
        std::vector<char> bytes(kFileSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 131);
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        tovDeviceInitTLS();
        tovFileInit();
        tovFileSetDrivePrefix("ram://", directory.c_str());
        // rom:// shows the same tree, so a listing without a drive merges every name twice.
        tovFileSetDrivePrefix("rom://", directory.c_str());
    }
    ~Drive() {
        tovFileTerminate();
        tovDeviceTermTLS();
        std::filesystem::remove_all(directory);
    }
};

Drive &drive() {
    static Drive instance;
    return instance;
}

// Reads of the same file by tovFileRead and by the C library's fread, each through a handle
// of its own, in turn (bench/paired), a megabyte of requests a turn each. Reported: megabytes a
// second (tov_file_MBps, fread_MBps) and tovFileRead's time over fread's.
void BM_ReadPairedTovFileVsFread(benchmark::State &state) {
    const auto request = static_cast<uint32_t>(state.range(0));
    const uint32_t requests = std::max<uint32_t>(1, (1u << 20) / request);
    std::vector<char> buffer(request);
    const std::string &path = drive().path;
    tovFile *file = tovFileOpen("ram://bench.bin", "rb");
    FILE *stream = std::fopen(path.c_str(), "rb");
    if (!file || !stream) {
        state.SkipWithError("open failed");
    } else {
        tov::bench::compareInTurn(
            state, static_cast<double>(requests) * request,
            {{"tov_file",
              [&] {
                  for (uint32_t k = 0; k < requests; ++k) {
                      if (tovFileRead(buffer.data(), 1, request, file) != request)
                          tovFileSeek(file, 0, TOV_FILE_SEEK_START);
                      benchmark::DoNotOptimize(buffer.data());
                  }
              }},
             {"fread",
              [&] {
                  for (uint32_t k = 0; k < requests; ++k) {
                      if (std::fread(buffer.data(), 1, request, stream) != request)
                          std::fseek(stream, 0, SEEK_SET);
                      benchmark::DoNotOptimize(buffer.data());
                  }
              }}},
            tov::bench::Per::Byte);
    }
    if (file)
        tovFileClose(file);
    if (stream)
        std::fclose(stream);
}
BENCHMARK(BM_ReadPairedTovFileVsFread)->Arg(16)->Arg(4096)->Arg(1 << 20);

// The directory "list<count>" of the drive, holding count empty files with names of 10 to 20
// characters in no particular order; made once.
std::string listingDirectory(int64_t count) {
    std::string name = "list" + std::to_string(count);
    std::string directory = drive().directory + "/" + name;
    if (!std::filesystem::exists(directory)) {
        std::filesystem::create_directory(directory);
        for (int64_t i = 0; i < count; ++i) {
            uint64_t mixed = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull;
            std::string file = directory + "/f" + std::to_string(mixed % 1000000007) + "_" +
                               std::to_string(i) + ".dat";
            close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        }
    }
    return name;
}

// Opens the listing of path and reads every name, as a game walks a directory.
void listAll(benchmark::State &state, const std::string &path) {
    char name[128];
    tovFileList *listing = tovFileListDirectory(path.c_str());
    if (!listing) {
        state.SkipWithError("listing failed");
        return;
    }
    int64_t names = 0;
    while (tovFileListNext(listing, name, sizeof name) == 0)
        ++names;
    tovFileListClose(listing);
    if (names != state.range(0))
        state.SkipWithError("names missing");
}

// Listings of a directory of count names, in turn (bench/paired): of one drive, of both drives
// that hold it (every name comes twice and is kept once), and by readdir and a sort of the
// names. Reported: nanoseconds per name (list_ns, list_merged_ns, readdir_sort_ns) and each
// listing's time over readdir and the sort's.
void BM_ListPairedTovFileVsReaddirAndSort(benchmark::State &state) {
    const std::string name = listingDirectory(state.range(0));
    const std::string onOneDrive = "ram://" + name;
    const std::string directory = drive().directory + "/" + name;
    tov::bench::compareInTurn(state, static_cast<double>(state.range(0)),
                              {{"list", [&] { listAll(state, onOneDrive); }},
                               {"list_merged", [&] { listAll(state, name); }},
                               {"readdir_sort", [&] {
                                    DIR *handle = opendir(directory.c_str());
                                    std::vector<std::string> names;
                                    while (const dirent *entry = readdir(handle))
                                        if (std::strcmp(entry->d_name, ".") != 0 &&
                                            std::strcmp(entry->d_name, "..") != 0)
                                            names.emplace_back(entry->d_name);
                                    closedir(handle);
                                    std::sort(names.begin(), names.end());
                                    benchmark::DoNotOptimize(names.data());
                                }}});
}
BENCHMARK(BM_ListPairedTovFileVsReaddirAndSort)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
