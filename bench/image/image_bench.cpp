// Mapping, reading and binding an image of 4,000 to 400,000 rebasing entries and 300 imports;
// and at 40,000, in turn with the system's dynamic linker loading a shared object with 40,000
// relative relocations and 300 imports.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <string>
#include <vector>

#include "container.h"
#include "host/dialog/dialog.h"
#include "image/image.h"
#include "image/image_seams.h"
#include "memory/memory.h"
#include "paired.h"

namespace {

constexpr int kImports = 300;
constexpr int kExports = 616;

// Messages are answered without a trace.
class QuietDialogs final : public tov::host::DialogService {
  public:
    int32_t showMessageBox(const tov::host::MessageBox &) noexcept override { return 0; }
};
QuietDialogs g_quiet;

struct Exports {
    std::vector<std::string> names;
    std::vector<uint32_t> hashes;
    std::vector<uintptr_t> entries;
    Exports() {
        for (int i = 0; i < kExports; ++i) {
            names.push_back("tovBenchExport" + std::to_string(i));
            hashes.push_back(tov::image::nameHash(names.back().c_str()));
            entries.push_back(0x1000 + 16 * static_cast<uintptr_t>(i));
        }
    }
};

// Code part of one page, a data part holding the rebased words and the import slots.
std::vector<uint8_t> benchImage(const Exports &exports, uint32_t rebases) {
    tov::tovimage::Layout layout;
    layout.code.assign(4096, 0);
    layout.data.assign(4 * rebases + 8 * kImports, 0);
    layout.tailSize = 4096;
    for (uint32_t i = 0; i < rebases; ++i) {
        uint32_t offset = 4096 + 4 * static_cast<uint32_t>(i);
        layout.rebases.push_back(offset);
        uint32_t value = layout.preferredBase + offset;
        std::memcpy(&layout.data[offset - 4096], &value, 4);
    }
    for (int i = 0; i < kImports; ++i) {
        layout.imports.push_back(exports.names[static_cast<size_t>(i) * 2]);
        layout.fixups.push_back(
            {4096 + 4 * rebases + 8 * static_cast<uint32_t>(i), static_cast<uint16_t>(i)});
    }
    return tov::tovimage::writeFileForm(layout);
}

// The export table the images bind against, in force while it lives, and messages answered
// without a trace.
struct Binding {
    tov::image::seam::ExportTable table;
    explicit Binding(const Exports &exports)
        : table{kExports, exports.hashes.data(), exports.entries.data()} {
        tov::image::seam::useExportTable(&table);
        tov::host::setDialogService(&g_quiet);
    }
    ~Binding() {
        tov::image::unmapImage();
        tov::image::seam::useExportTable(nullptr);
    }
};

const Exports &exports() {
    static const Exports instance;
    return instance;
}

// Maps the image's file form into a fresh low region, as the loader places a stand-alone image,
// then reads and binds it; the record, or null when the image could not be mapped or was
// refused.
QaTOV *mapReadAndBind(const std::vector<uint8_t> &file) {
    if (!tov::image::mapImageFileForm(file.data(), file.size()))
        return nullptr;
    return QaTOVRead(nullptr, nullptr, nullptr, 1);
}

// What mapReadAndBind made goes, not timed.
void release(benchmark::State &state, QaTOV *&record) {
    if (!record)
        state.SkipWithError("the image could not be mapped or was refused");
    else
        tovFreeLoader(record);
    record = nullptr;
    tov::image::unmapImage();
}

uint32_t word(const uint8_t *at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// What is wrong with the image record made of benchImage(exports(), rebases) (empty when
// nothing): every rebased word must hold its own address, every import slot its export's entry.
std::string wrongImage(const QaTOV *record, uint32_t rebases) {
    if (!record || !record->dataAddress)
        return "the image could not be mapped or was refused";
    const uint8_t *data = record->dataAddress;
    for (uint32_t i = 0; i < rebases; ++i)
        if (word(data + 4 * i) != static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data + 4 * i)))
            return "rebased word " + std::to_string(i) + " holds another address";
    for (int i = 0; i < kImports; ++i)
        if (word(data + 4 * rebases + 8 * static_cast<uint32_t>(i)) !=
            exports().entries[static_cast<size_t>(i) * 2])
            return "import " + std::to_string(i) + " bound to another entry";
    return {};
}

// The image's side of a row: the file mapped, read and bound, timed; the unmapping after it,
// not timed. Its check: wrongImage.
tov::bench::Side imageSide(benchmark::State &state, const std::vector<uint8_t> &file,
                           uint32_t rebases, QaTOV *&record) {
    return {.name = "image",
            .work = [&file, &record] { record = mapReadAndBind(file); },
            .after = [&state, &record] { release(state, record); },
            .check = [&record, rebases] { return wrongImage(record, rebases); }};
}

// What is wrong with the shared object loaded at handle (empty when nothing): every pointer
// must point at its cell of the object, every import at the program's function of its name.
std::string wrongSharedObject(void *handle, uint32_t relocations) {
    if (!handle)
        return "the object could not be loaded";
    const auto *pointers = static_cast<char *const *>(dlsym(handle, "benchPointers"));
    const auto *imports = static_cast<void (*const *)()>(dlsym(handle, "benchImports"));
    Dl_info object{}, cell{};
    if (!pointers || !imports || !dladdr(pointers, &object) || !dladdr(pointers[0], &cell) ||
        cell.dli_fbase != object.dli_fbase)
        return "the pointers do not point into the object";
    for (uint32_t i = 1; i < relocations; ++i)
        if (pointers[i] != pointers[0] + i)
            return "pointer " + std::to_string(i) + " points elsewhere";
    for (int i = 0; i < kImports; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "benchImport%03d", i);
        if (reinterpret_cast<void *>(imports[i]) != dlsym(RTLD_DEFAULT, name))
            return std::string("import ") + name + " bound elsewhere";
    }
    return {};
}

// Map, read and bind at 4,000 to 400,000 rebasing entries, so that growth shows (bench/paired,
// one side). Reported: nanoseconds per rebasing entry (image_ns).
void MapReadAndBindImage(benchmark::State &state) {
    Binding binding(exports());
    const auto rebases = static_cast<uint32_t>(state.range(0));
    const std::vector<uint8_t> file = benchImage(exports(), rebases);
    QaTOV *record = nullptr;
    tov::bench::compareInTurn(state, static_cast<double>(state.range(0)),
                              {imageSide(state, file, rebases, record)});
}
BENCHMARK(MapReadAndBindImage)->Arg(4000)->Arg(40000)->Arg(400000)->Unit(benchmark::kMicrosecond);

// The image of 40,000 rebasing entries and the shared object of 40,000 relative relocations,
// each with 300 imports, loaded in turn (bench/paired); the unloading after each is not timed.
// Each side's words are checked once.
// Reported: nanoseconds per relocated word (image_ns, dynamic_linker_ns) and the image's time
// over the dynamic linker's (image_over_dynamic_linker).
void BM_LoadPairedImageVsDynamicLinker(benchmark::State &state) {
    constexpr uint32_t kRelocations = 40000;
    Binding binding(exports());
    const std::vector<uint8_t> file = benchImage(exports(), kRelocations);
    QaTOV *record = nullptr;
    void *handle = nullptr;
    tov::bench::compareInTurn(
        state, kRelocations,
        {imageSide(state, file, kRelocations, record),
         {.name = "dynamic_linker",
          .work = [&] { handle = dlopen(TOV_BENCH_DSO, RTLD_NOW | RTLD_LOCAL); },
          .after =
              [&] {
                  if (!handle)
                      state.SkipWithError(dlerror());
                  else
                      dlclose(handle);
                  handle = nullptr;
              },
          .check = [&] { return wrongSharedObject(handle, kRelocations); }}});
}
BENCHMARK(BM_LoadPairedImageVsDynamicLinker)->Unit(benchmark::kMicrosecond);

} // namespace

// The functions the shared object imports: benchImport000 to benchImport299.
// clang-format off
#define D10(M, ...) \
    M(__VA_ARGS__##0) M(__VA_ARGS__##1) M(__VA_ARGS__##2) M(__VA_ARGS__##3) M(__VA_ARGS__##4) \
    M(__VA_ARGS__##5) M(__VA_ARGS__##6) M(__VA_ARGS__##7) M(__VA_ARGS__##8) M(__VA_ARGS__##9)
#define D100(M, p) \
    D10(M, p##0) D10(M, p##1) D10(M, p##2) D10(M, p##3) D10(M, p##4) \
    D10(M, p##5) D10(M, p##6) D10(M, p##7) D10(M, p##8) D10(M, p##9)
#define DEFINE(name) extern "C" __attribute__((used, visibility("default"))) void name() {}
D100(DEFINE, benchImport0)
D100(DEFINE, benchImport1)
D100(DEFINE, benchImport2)
// clang-format on
