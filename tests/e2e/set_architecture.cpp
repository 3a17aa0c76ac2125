// Writes a copy of an image container with another architecture byte in its header, for the
// tests of images built for other processors.
//   tov_set_architecture <in.tov> <out.tov> <architecture id>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: tov_set_architecture <in.tov> <out.tov> <architecture id>\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In the file form the header follows the first word; its architecture byte is at 10.
    constexpr size_t kHeader = 4, kArchitecture = kHeader + 10;
    if (bytes.size() <= kArchitecture || std::memcmp(&bytes[kHeader], "XTOV", 4) != 0) {
        std::fprintf(stderr, "tov_set_architecture: %s is not an image container\n", argv[1]);
        return 1;
    }
    bytes[kArchitecture] = static_cast<char>(std::atoi(argv[3]));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 1;
}
