// Writes a seed corpus for the image fuzzer: metadata blocks of well-formed containers with
// imports, rebasing entries, fixups and configuration text, behind the byte that picks the
// code part's size.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "container.h"
#include "image/image.h"

namespace {

// Builds the container's file form from the layout, splits it back apart, and writes the seed the
// way the fuzzer reads its input: one size byte, then the word table's kFileFormShift bytes, then
// the rest of the metadata block.
bool writeSeed(const std::string &path, const tov::tovimage::Layout &layout) {
    std::vector<uint8_t> file = tov::tovimage::writeFileForm(layout);
    tov::image::FileForm form;
    if (!tov::image::splitFileForm(file.data(), file.size(), &form))
        return false;
    // A 4096-byte code part gives 1, which the fuzzer turns back into (1 & 3) * 4096 = 4096; an
    // empty code part gives 0.
    std::vector<uint8_t> seed(1, static_cast<uint8_t>(layout.code.size() / 4096));
    const uint8_t *words = reinterpret_cast<const uint8_t *>(form.wordTable);
    seed.insert(seed.end(), words, words + tov::image::kFileFormShift);
    seed.insert(seed.end(), form.metaRest, form.metaRest + form.metaRestSize);
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    bool ok = std::fwrite(seed.data(), 1, seed.size(), out) == seed.size();
    // The result of fclose counts as well, since buffered bytes can still fail to reach the file
    // when it closes.
    return std::fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: image_fuzz_seeds <directory>\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    tov::tovimage::Layout split;
    split.code.assign(4096, 0);
    split.data.assign(8192, 0);
    split.tailSize = 4096;
    split.config = "[TOV]\nSysStackSize=262144\n";
    split.imports = {"tovDebugPrint", "tovDeviceSetInt", "tovMissing"};
    split.rebases = {0, 16, 4096, 4100, 8000};
    split.fixups = {{4200, 0}, {4208, 1}};
    // Starts from the split layout, so it keeps the same imports, rebases and fixups, and puts all
    // 12288 bytes in data with none in code.
    tov::tovimage::Layout old = split;
    old.version = 0x1005;
    old.code.clear();
    old.data.assign(12288, 0);
    old.fixups.push_back({4216, 2});
    // Sets only code and data, leaving every other field at the Layout defaults.
    tov::tovimage::Layout bare;
    bare.code.assign(4096, 0);
    bare.data.assign(8192, 0);
    // The && chain stops at the first seed that fails, so later seeds are not written.
    return writeSeed(dir + "/split", split) && writeSeed(dir + "/old", old) &&
                   writeSeed(dir + "/bare", bare)
               ? 0
               : 1;
}
