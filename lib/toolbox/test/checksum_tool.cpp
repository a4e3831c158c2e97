// Prints the firmware's CRC-32 and MD5 of each file named on the command line, computed on the
// emulated core, for checksums_test.py to compare with Python's own:
//     <file> <crc32 whole> <crc32 in 512-byte pieces> <crc32 in 7-byte pieces> <md5>
#include "firmware_test.h"

#include "toolbox/crc32_calc.h"
#include "toolbox/md5_calc.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Loads each named file into memory before the core starts, so an unreadable name ends the tool
// with status 2 before any checksum is printed. The lambda then runs on the core, feeding the same
// bytes to MD5 through a cursor that must start at zero for each file, and to CRC-32 whole and in
// two piece sizes. What it prints is captured in the result, and main passes that text and the
// exit code on.
struct Source {
    const std::vector<uint8_t>* data;
    size_t at;
};

size_t read_piece(void* context, uint8_t* buffer, size_t size, bool* error) {
    auto* s = static_cast<Source*>(context);
    (void)error;
    // Each call advances the offset by no more than what is left, so this subtraction cannot wrap.
    // At the end n is 0, which marks the end of the data.
    size_t n = std::min(size, s->data->size() - s->at);
    std::copy_n(s->data->begin() + long(s->at), n, buffer);
    s->at += n;
    return n;
}

uint32_t crc_in_pieces(const std::vector<uint8_t>& data, size_t piece) {
    uint32_t crc = 0;
    // The last piece may be short: 1000 bytes in pieces of 512 go in as 512 and then 488. An empty
    // file skips the loop and gives 0.
    for (size_t at = 0; at < data.size(); at += piece) {
        crc = crc32_calc_buffer(crc, data.data() + at, std::min(piece, data.size() - at));
    }
    return crc;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        files.emplace_back(argv[i], std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }
    dolv::test::FirmwareOptions options;
    options.start_kernel = false;
    options.log_to_output = false;
    dolv::test::CoreResult r = dolv::test::run_firmware(
        [&files] {
            TovuString* text = tovu_string_alloc();
            for (const auto& [name, data] : files) {
                Source source{&data, 0};
                uint8_t digest[16];
                if (!md5_calc_pieces(read_piece, &source, digest)) {
                    std::printf("md5 failed for %s\n", name.c_str());
                    continue;
                }
                md5_digest_to_string(digest, text);
                std::printf("checksum %s %08x %08x %08x %s\n", name.c_str(),
                            crc32_calc_buffer(0, data.data(), data.size()),
                            crc_in_pieces(data, 512), crc_in_pieces(data, 7),
                            tovu_string_get_cstr(text));
            }
            std::fflush(stdout);
            tovu_string_free(text);
        },
        options);
    std::fputs(r.output.c_str(), stdout);
    return r.exit_code;
}
