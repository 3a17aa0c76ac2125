// tovFileRead against the C library's fread on the same file, for small, page-sized and large
// requests. The file is read over and over from the start, so it stays in the page cache.
// Directory listings of 1,000 to 100,000 names against readdir and a sort of the names.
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

void BM_tovFileRead(benchmark::State &state) {
    const auto request = static_cast<uint32_t>(state.range(0));
    std::vector<char> buffer(request);
    tovFile *file = tovFileOpen("ram://bench.bin", "rb");
    if (!file) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (tovFileRead(buffer.data(), 1, request, file) != request)
            tovFileSeek(file, 0, TOV_FILE_SEEK_START);
        benchmark::DoNotOptimize(buffer.data());
    }
    tovFileClose(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * request);
}

void BM_fread(benchmark::State &state) {
    const auto request = static_cast<size_t>(state.range(0));
    std::vector<char> buffer(request);
    FILE *file = std::fopen(drive().path.c_str(), "rb");
    if (!file) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (std::fread(buffer.data(), 1, request, file) != request)
            std::fseek(file, 0, SEEK_SET);
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * request);
}

void requests(benchmark::internal::Benchmark *benchmark) {
    drive();
    benchmark->Arg(16)->Arg(4096)->Arg(1 << 20);
}

BENCHMARK(BM_tovFileRead)->Apply(requests);
BENCHMARK(BM_fread)->Apply(requests);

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
    for (auto _ : state) {
        tovFileList *listing = tovFileListDirectory(path.c_str());
        if (!listing) {
            state.SkipWithError("listing failed");
            return;
        }
        int64_t names = 0;
        while (tovFileListNext(listing, name, sizeof name) == 0)
            ++names;
        tovFileListClose(listing);
        if (names != state.range(0)) {
            state.SkipWithError("names missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_tovFileListDirectory(benchmark::State &state) {
    listAll(state, "ram://" + listingDirectory(state.range(0)));
}

// rom:// and ram:// both hold the directory: every name comes twice and is kept once.
void BM_tovFileListDirectoryMerged(benchmark::State &state) {
    listAll(state, listingDirectory(state.range(0)));
}

void BM_readdirAndSort(benchmark::State &state) {
    const std::string directory = drive().directory + "/" + listingDirectory(state.range(0));
    for (auto _ : state) {
        DIR *handle = opendir(directory.c_str());
        std::vector<std::string> names;
        while (const dirent *entry = readdir(handle))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(handle);
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void listingSizes(benchmark::internal::Benchmark *benchmark) {
    benchmark->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_tovFileListDirectory)->Apply(listingSizes);
BENCHMARK(BM_tovFileListDirectoryMerged)->Apply(listingSizes);
BENCHMARK(BM_readdirAndSort)->Apply(listingSizes);

} // namespace
