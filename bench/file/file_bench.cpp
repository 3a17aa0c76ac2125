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

// The file's byte at offset.
char fileByte(size_t offset) {
    return static_cast<char>(offset * 131);
}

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
            bytes[i] = fileByte(i);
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

// What is wrong with a turn of reads that took got bytes of the want asked for and whose last
// request filled buffer up to end, the offset the file is left at; empty when nothing.
std::string readCheck(size_t got, size_t want, const std::vector<char> &buffer, long end) {
    if (got != want)
        return std::to_string(got) + " bytes read of " + std::to_string(want);
    if (end < static_cast<long>(buffer.size()))
        return "the file is left at " + std::to_string(end);
    const size_t start = static_cast<size_t>(end) - buffer.size();
    for (size_t i = 0; i < buffer.size(); ++i)
        if (buffer[i] != fileByte(start + i))
            return "the bytes read are not the file's";
    return {};
}

// Reads of the same file by tovFileRead and by the C library's fread, each through a handle
// of its own, in turn (bench/paired), a megabyte of requests a turn each; a request that meets
// the end of the file is made again from its start. Reported: megabytes a second
// (tov_file_MBps, fread_MBps) and tovFileRead's time over fread's.
void BM_ReadPairedTovFileVsFread(benchmark::State &state) {
    const auto request = static_cast<uint32_t>(state.range(0));
    const uint32_t requests = std::max<uint32_t>(1, (1u << 20) / request);
    const size_t want = size_t{requests} * request;
    std::vector<char> buffer(request);
    const std::string &path = drive().path;
    tovFile *file = tovFileOpen("ram://bench.bin", "rb");
    FILE *stream = std::fopen(path.c_str(), "rb");
    size_t fileGot = 0, streamGot = 0;
    if (!file || !stream) {
        state.SkipWithError("open failed");
    } else {
        tov::bench::compareInTurn(
            state, static_cast<double>(want),
            {{.name = "tov_file",
              .work =
                  [&] {
                      size_t got = 0;
                      for (uint32_t k = 0; k < requests; ++k) {
                          uint32_t read = tovFileRead(buffer.data(), 1, request, file);
                          if (read != request) {
                              tovFileSeek(file, 0, TOV_FILE_SEEK_START);
                              read = tovFileRead(buffer.data(), 1, request, file);
                          }
                          got += read;
                          benchmark::DoNotOptimize(buffer.data());
                      }
                      fileGot = got;
                  },
              .check = [&] { return readCheck(fileGot, want, buffer, tovFileTell(file)); }},
             {.name = "fread",
              .work =
                  [&] {
                      size_t got = 0;
                      for (uint32_t k = 0; k < requests; ++k) {
                          size_t read = std::fread(buffer.data(), 1, request, stream);
                          if (read != request) {
                              std::fseek(stream, 0, SEEK_SET);
                              read = std::fread(buffer.data(), 1, request, stream);
                          }
                          got += read;
                          benchmark::DoNotOptimize(buffer.data());
                      }
                      streamGot = got;
                  },
              .check = [&] { return readCheck(streamGot, want, buffer, std::ftell(stream)); }}},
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

// Opens the listing of path and reads every name, as a game walks a directory; the number of
// names, -1 when the listing cannot be opened.
int64_t listAll(const std::string &path) {
    char name[128];
    tovFileList *listing = tovFileListDirectory(path.c_str());
    if (!listing)
        return -1;
    int64_t names = 0;
    while (tovFileListNext(listing, name, sizeof name) == 0)
        ++names;
    tovFileListClose(listing);
    return names;
}

// Reads the names of a directory and sorts them; their number, -1 when it cannot be opened.
int64_t readdirAndSort(const std::string &directory) {
    DIR *handle = opendir(directory.c_str());
    if (!handle)
        return -1;
    std::vector<std::string> names;
    while (const dirent *entry = readdir(handle))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(handle);
    std::sort(names.begin(), names.end());
    benchmark::DoNotOptimize(names.data());
    return static_cast<int64_t>(names.size());
}

// Listings of a directory of count names, in turn (bench/paired): of one drive, of both drives
// that hold it (every name comes twice and is kept once), and by readdir and a sort of the
// names. Reported: nanoseconds per name (list_ns, list_merged_ns, readdir_sort_ns) and each
// listing's time over readdir and the sort's.
void BM_ListPairedTovFileVsReaddirAndSort(benchmark::State &state) {
    const int64_t count = state.range(0);
    const std::string name = listingDirectory(count);
    const std::string onOneDrive = "ram://" + name;
    const std::string directory = drive().directory + "/" + name;
    int64_t names = 0;
    auto side = [&](const char *sideName, std::function<int64_t()> list) {
        return tov::bench::Side{.name = sideName,
                                .work = [&names, list] { names = list(); },
                                .check =
                                    [&names, count] {
                                        return names == count ? std::string()
                                               : names < 0
                                                   ? std::string("the directory cannot be listed")
                                                   : std::to_string(names) + " names of " +
                                                         std::to_string(count);
                                    }};
    };
    tov::bench::compareInTurn(state, static_cast<double>(count),
                              {side("list", [&] { return listAll(onOneDrive); }),
                               side("list_merged", [&] { return listAll(name); }),
                               side("readdir_sort", [&] { return readdirAndSort(directory); })});
}
BENCHMARK(BM_ListPairedTovFileVsReaddirAndSort)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond);

} // namespace
