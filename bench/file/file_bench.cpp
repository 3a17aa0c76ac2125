// tovFileRead against the C library's fread on the same file, for small, page-sized and large
// requests. The file is read over and over from the start, so it stays in the page cache.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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

} // namespace
