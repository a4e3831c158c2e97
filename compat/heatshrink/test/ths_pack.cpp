// ths_pack WINDOW LOOKAHEAD IN OUT: writes IN compressed as a ".ths" archive to OUT.
#include "heatshrink_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

// Exit status 2 means bad arguments, 1 a file that could not be read or written.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: ths_pack WINDOW LOOKAHEAD IN OUT\n");
        return 2;
    }
    unsigned window = unsigned(std::atoi(argv[1])), lookahead = unsigned(std::atoi(argv[2]));
    // atoi gives 0 for text, and a negative number wraps to a huge unsigned one, so both fail this
    // range check.
    if (window < 4 || window > 15 || lookahead < 3 || lookahead >= window) {
        std::fprintf(stderr, "ths_pack: no heatshrink configuration %u/%u (window 4 to 15, "
                             "lookahead 3 to window - 1)\n",
                     window, lookahead);
        return 2;
    }
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ths_pack: cannot read %s\n", argv[3]);
        return 1;
    }
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> packed = heatshrink_test::encode(data, window, lookahead);
    std::ofstream out(argv[4], std::ios::binary);
    // The range check above keeps both parameters within one byte each.
    const uint8_t header[7] = {'H', 'S', 'D', 'S', 1, uint8_t(window), uint8_t(lookahead)};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    // Closing flushes what is still buffered, so the check below also catches a write that fails
    // only then.
    out.close();
    if (!out) {
        std::fprintf(stderr, "ths_pack: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
