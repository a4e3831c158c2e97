// Set-up of the Lottie service's tests: a board whose card holds the given files, the storage
// service and the Lottie service running, and pictures compared with reference PNGs.
#pragma once

#include "lottie_service.h"
#include "storage.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firmware_test.h"

namespace lottie_test {

// The bytes of a generated animation (wave.json, still.json).
std::string asset(const std::string& name);

// Puts each (card path, bytes) on a new repartitioned card, then runs body in a thread of the
// running kernel with the Lottie service started.
dolv::test::CoreResult with_service(const std::vector<std::pair<std::string, std::string>>& files,
                                    std::function<void(LottieService*)> body);

// What a task's callback saw: the tick of each call and a copy of the newest picture.
struct Frames {
    std::vector<uint32_t> ticks;
    std::vector<uint32_t> last;
    size_t pixels = 0; // of the picture
};
void record_frame(const uint32_t* buffer, void* context); // context: a Frames* with pixels set

// Compares a premultiplied ARGB8888 picture, shown over black, with test/ref/<name>.png
// (DOLV_UPDATE_REFERENCES=1 writes the reference instead; a copy goes to $DOLV_TEST_OUTPUT/lottie).
void expect_picture(const std::vector<uint32_t>& picture, int width, int height, const std::string& name);

// The renderer's own picture of one frame of a document, outside the service.
std::vector<uint32_t> render_directly(const std::string& json, size_t frame, int width, int height);

} // namespace lottie_test
