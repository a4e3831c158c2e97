/*
 * Sets up a simulated board for tests of the Lottie service and checks the pictures they get.
 * with_service writes the given files to the card, starts the service thread and passes the opened
 * record to the body, where record_frame can gather ticks and pixels in a Frames. expect_picture
 * compares such a picture with a stored reference, while render_directly gets one from rlottie
 * alone.
 */
#include "lottie_test_util.h"

#include "frame_ref.h"
#include "storage_test_util.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>
#include <rlottie_capi.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace lottie_test {

std::string asset(const std::string& name) {
    std::ifstream in(std::string(LOTTIE_ASSETS_DIR) + "/" + name, std::ios::binary);
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value; a
    // missing file gives an empty string.
    EXPECT_TRUE(in.good()) << "no generated animation " << name;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

dolv::test::CoreResult with_service(const std::vector<std::pair<std::string, std::string>>& files,
                                    std::function<void(LottieService*)> body) {
    std::string dir = storage_test::repartitioned_board();
    return storage_test::on_board(dir, [files, body](Storage* storage) {
        for (const auto& [path, bytes] : files) {
            // Creates each parent directory in turn, outermost first. The search starts at index
            // 5: for "/ext/a/b.json" the slash at 4 is skipped and only "/ext/a" is made.
            for (size_t at = path.find('/', 5); at != std::string::npos; at = path.find('/', at + 1)) {
                storage_simply_mkdir(storage, path.substr(0, at).c_str());
            }
            // The extra byte keeps the requested size above zero for an empty file.
            uint8_t* buffer = static_cast<uint8_t*>(storage_test::dma_memory(bytes.size() + 1));
            std::memcpy(buffer, bytes.data(), bytes.size());
            File* f = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(f, path.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
            ASSERT_EQ(storage_file_write(f, buffer, uint32_t(bytes.size())), bytes.size()) << path;
            storage_file_free(f);
        }
        TovuThread* srv = tovu_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        tovu_thread_set_appid(srv, "lottie");
        tovu_thread_start(srv);
        LottieService* service = static_cast<LottieService*>(tovu_record_open(RECORD_LOTTIE));
        body(service);
    });
}

void record_frame(const uint32_t* buffer, void* context) {
    Frames* frames = static_cast<Frames*>(context);
    frames->ticks.push_back(tovu_get_tick());
    // Replaces the previous picture; if pixels is still 0, the tick counts but last stays empty.
    frames->last.assign(buffer, buffer + frames->pixels);
}

void expect_picture(const std::vector<uint32_t>& picture, int width, int height, const std::string& name) {
    ASSERT_EQ(picture.size(), size_t(width * height)) << name << ": no picture";
    // Premultiplied, a pixel over black is its colour without its alpha: an RGB888 frame (blue,
    // green, red in memory).
    std::vector<uint8_t> frame;
    frame.reserve(picture.size() * 3);
    for (uint32_t p : picture) {
        // Lowest byte first: 0xFF102030 becomes 30 20 10, and the alpha byte is dropped.
        frame.push_back(uint8_t(p));
        frame.push_back(uint8_t(p >> 8));
        frame.push_back(uint8_t(p >> 16));
    }
    lvtest::expect_frame_named(frame.data(), width, height, LV_COLOR_FORMAT_RGB888,
                               LOTTIE_TEST_REF_DIR, "lottie", name);
}

std::vector<uint32_t> render_directly(const std::string& json, size_t frame, int width, int height) {
    std::vector<uint32_t> picture(size_t(width * height));
    Lottie_Animation* a = lottie_animation_from_data(json.c_str(), "direct", "");
    EXPECT_NE(a, nullptr);
    if (a == nullptr) return picture;
    lottie_animation_render(a, frame, picture.data(), size_t(width), size_t(height), size_t(width) * 4);
    lottie_animation_destroy(a);
    return picture;
}

} // namespace lottie_test
