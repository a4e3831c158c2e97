// The heatshrink decoder stand-in: a known vector, the tests' encoder against an independent
// decoder (heatshrink-ts from the npm registry, run by node), round trips through every window
// and several lookaheads fed and drained in odd pieces, and the configurations no decoder
// exists for.

#include "heatshrink_decoder.h"
#include "heatshrink_encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Decodes `in` feeding `chunk` bytes at a time and draining `out_chunk` at a time.
std::vector<uint8_t> decode(const std::vector<uint8_t>& in, unsigned window, unsigned lookahead,
                            size_t chunk = 64, size_t out_chunk = 100, uint16_t buffer = 32) {
    // Both `chunk` and `out_chunk` must be at least 1: an empty sink would never advance `at`, and
    // a poll without room answers MORE forever.
    heatshrink_decoder* d = heatshrink_decoder_alloc(buffer, uint8_t(window), uint8_t(lookahead));
    EXPECT_NE(d, nullptr);
    std::vector<uint8_t> out;
    std::vector<uint8_t> piece(out_chunk);
    size_t at = 0;
    // Polls until the decoder answers EMPTY, which means its input buffer has been read to the
    // end, so the next sink finds room. The last poll may bring bytes along with EMPTY, so they
    // are appended before the result is tested.
    auto drain = [&] {
        HSD_poll_res r;
        do {
            size_t n = 0;
            r = heatshrink_decoder_poll(d, piece.data(), piece.size(), &n);
            EXPECT_GE(r, 0);
            out.insert(out.end(), piece.begin(), piece.begin() + long(n));
        } while (r == HSDR_POLL_MORE);
    };
    while (at < in.size()) {
        size_t n = 0;
        size_t want = std::min(chunk, in.size() - at);
        EXPECT_GE(heatshrink_decoder_sink(d, in.data() + at, want, &n), 0);
        // Advances by what was accepted, not by what was offered: with the default 32-byte buffer,
        // a chunk of 64 goes in as two sinks.
        at += n;
        drain();
    }
    while (heatshrink_decoder_finish(d) == HSDR_FINISH_MORE) {
        drain();
    }
    heatshrink_decoder_free(d);
    return out;
}

// Seeded, so that a failing configuration can be run again on the same data.
std::vector<uint8_t> sample(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v;
    // Runs, repeats at every distance, text and noise, so every kind of record occurs.
    const std::string words = "the quick brown fox jumps over the lazy dog 0123456789 ";
    while (v.size() < size) {
        switch (rng() % 4) {
            case 0:
                v.insert(v.end(), 1 + rng() % 300, uint8_t(rng()));
                break;
            case 1:
                if (!v.empty()) {
                    // `from + i` stays inside the vector because each step adds a byte, even when
                    // `n` exceeds the distance back; the repeat then overlaps itself. An index is
                    // used since push_back may move the storage.
                    size_t from = rng() % v.size(), n = 1 + rng() % 600;
                    for (size_t i = 0; i < n; ++i) {
                        v.push_back(v[from + i]);
                    }
                }
                break;
            case 2:
                v.insert(v.end(), words.begin() + rng() % 20, words.end());
                break;
            default:
                for (size_t n = 1 + rng() % 100; n > 0; --n) {
                    v.push_back(uint8_t(rng()));
                }
        }
    }
    // The last piece usually overshoots, so it is cut to the exact size.
    v.resize(size);
    return v;
}

// A folder of the test's own under the test temporary folder, removed with its files when the
// test ends.
struct ScratchDir {
    // Stays empty when the folder could not be made, which the test checks and the destructor
    // relies on. Keep a single owner: a copy would remove the folder as soon as either one ends.
    std::string path;
    ScratchDir() {
        std::string tmpl = std::string(::testing::TempDir()) + "heatshrink_XXXXXX";
        if (mkdtemp(tmpl.data()) != nullptr) {
            path = tmpl;
        }
    }
    ~ScratchDir() {
        if (!path.empty()) {
            std::error_code ignored;
            // The overload with an error code reports a failed removal without throwing out of the
            // destructor.
            std::filesystem::remove_all(path, ignored);
        }
    }
    std::string file(const std::string& name) const {
        return path + "/" + name;
    }
};

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    // The temporary stream closes at the end of this statement, so the data is written out before
    // another process opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                std::streamsize(data.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which then differs from the expected
    // data.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Heatshrink, TheDocumentedVector) {
    // "this is a test" with an 8-bit window and a 4-bit lookahead, as heatshrink-ts documents it
    const std::vector<uint8_t> encoded = {0xba, 0x5a, 0x2d, 0x37, 0x39, 0x00, 0x08,
                                          0xac, 0x32, 0x0b, 0xa5, 0x96, 0xe7, 0x74};
    // Eleven literals of 9 bits and one back-reference of 13 make exactly 112 bits, so these 14
    // bytes have no padding. After "this " the fields 00000010 and 0010 mean distance 3 and length
    // 3, which repeats "is ". The small, uneven pieces split records across sinks.
    std::vector<uint8_t> out = decode(encoded, 8, 4, 3, 5, 4);
    EXPECT_EQ(std::string(out.begin(), out.end()), "this is a test");
}

TEST(Heatshrink, RoundTripsThroughEveryWindow) {
    for (unsigned window = 4; window <= 15; ++window) {
        // The smallest, a middle and the largest lookahead for the window: 3, 5 and 9 for window
        // 10, but 3 each time for window 4.
        for (unsigned lookahead : {3u, window / 2 > 3 ? window / 2 : 3u, window - 1}) {
            if (lookahead >= window) {
                continue;
            }
            // Longer than the window even at 15 bits (34655 bytes against 32768), so the decoder's
            // window wraps around in every configuration.
            std::vector<uint8_t> input = sample(20000 + window * 977, window * 31 + lookahead);
            std::vector<uint8_t> encoded = heatshrink_test::encode(input, window, lookahead);
            // Literals alone would grow the data by an eighth, so a smaller result shows that
            // back-references were used.
            EXPECT_LT(encoded.size(), input.size()) << window << "/" << lookahead;
            for (auto [in_chunk, out_chunk] : {std::pair<size_t, size_t>{1, 1}, {7, 13}, {4096, 4096}}) {
                EXPECT_EQ(decode(encoded, window, lookahead, in_chunk, out_chunk), input)
                    << "window " << window << " lookahead " << lookahead << " pieces " << in_chunk;
            }
        }
    }
    // Nothing in, nothing out
    EXPECT_TRUE(decode({}, 8, 4).empty());
}

TEST(Heatshrink, TheEncoderAgainstAnIndependentDecoder) {
    const char* node_path = DOLV_HEATSHRINK_TS_DIR;
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty()) << "mkdtemp failed";
    std::string script = scratch.file("decode.js");
    // Node puts its own path and the script's in argv[0] and argv[1], so the arguments passed
    // below start at argv[2].
    std::ofstream(script) << "const hs = require(process.argv[2] + '/node_modules/heatshrink-ts');\n"
                             "const fs = require('fs');\n"
                             "const [w, l] = [Number(process.argv[3]), Number(process.argv[4])];\n"
                             "const d = new hs.HeatshrinkDecoder(w, l, 256);\n"
                             "d.process(new Uint8Array(fs.readFileSync(process.argv[5])));\n"
                             "fs.writeFileSync(process.argv[6], Buffer.from(d.getOutput()));\n";
    for (unsigned window = 8; window <= 15; ++window) {
        unsigned lookahead = window / 2;
        std::vector<uint8_t> input = sample(50000, window);
        std::vector<uint8_t> encoded = heatshrink_test::encode(input, window, lookahead);
        std::string in = scratch.file("in.hs"), out = scratch.file("out.bin");
        write_file(in, encoded);
        // Without this, the output of the previous window could be read if node wrote nothing.
        std::remove(out.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            std::string w = std::to_string(window), l = std::to_string(lookahead);
            execlp("node", "node", script.c_str(), node_path, w.c_str(), l.c_str(), in.c_str(),
                   out.c_str(), static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit ends the child without running the parent's
            // exit handlers or flushing its copied stdio buffers, and the status 127 fails the
            // check below.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "node with heatshrink-ts in " << node_path << " (scripts/setup installs it)";
        EXPECT_EQ(read_file(out), input) << "window " << window;
    }
}

TEST(Heatshrink, NoDecoderForOtherConfigurations) {
    struct Case {
        uint16_t buffer;
        uint8_t window, lookahead;
    };
    // The limits are tried from both sides: window 3 and 16, lookahead 2 and one equal to the
    // window. In the last case only the empty buffer is at fault.
    for (Case c : {Case{16, 0, 3}, Case{16, 3, 2}, Case{16, 16, 8}, Case{16, 255, 8},
                   Case{16, 8, 8}, Case{16, 8, 2}, Case{16, 8, 9}, Case{0, 8, 4}}) {
        EXPECT_EQ(heatshrink_decoder_alloc(c.buffer, c.window, c.lookahead), nullptr)
            << int(c.window) << "/" << int(c.lookahead) << " buffer " << c.buffer;
    }
    // The smallest configuration that is accepted, with each parameter at its minimum.
    heatshrink_decoder* d = heatshrink_decoder_alloc(1, 4, 3);
    EXPECT_NE(d, nullptr);
    heatshrink_decoder_free(d);
    size_t n;
    uint8_t b = 0;
    // The null decoder is refused before anything is written, so `n` needs no value.
    EXPECT_EQ(heatshrink_decoder_sink(nullptr, &b, 1, &n), HSDR_SINK_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_poll(nullptr, &b, 1, &n), HSDR_POLL_ERROR_NULL);
    EXPECT_EQ(heatshrink_decoder_finish(nullptr), HSDR_FINISH_ERROR_NULL);
}
