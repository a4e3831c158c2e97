/*
 * Hands a test's function to a service running on the booted board. boot() keeps it in a file-wide
 * pointer and starts the board, whose service table ends with the test's own service; that one
 * opens the audio record, passes it to the function and then finishes the run.
 */
#include "audio_board.h"

#include "storage.h"

#include "dolv/bench/protocol.h"
#include "board_bench.h"
#include "board_boot.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"

#include <gtest/gtest.h>

#include "glimmet_tables.h"

int32_t storage_srv(void* context);

namespace {

void (*scenario_body)(Audio* audio) = nullptr;

int32_t audio_test_srv(void*) {
    scenario_body(static_cast<Audio*>(tovu_record_open(RECORD_AUDIO)));
    dolv::test::finish();
}

} // namespace

// The services the audio service builds on, the audio service and the test's own, in the order
// of the generated table.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {storage_srv, "StorageSrv", "storage", 8192, GlimmetInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, GlimmetInternalApplicationFlagDefault},
    {audio_test_srv, "AudioTestSrv", "audio_test", 8192, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = sizeof(GLIMMET_SERVICES) / sizeof(GLIMMET_SERVICES[0]);

namespace audio_board {

dolv::test::CoreResult boot(const std::string& card_image, void (*scenario)(Audio* audio),
                            dolv::cpu::TimeMode mode, int timeout_seconds) {
    // Set before boot_board(), because the test service takes no argument of its own and reads the
    // scenario from this pointer.
    scenario_body = scenario;
    dolv::test::BoardOptions options;
    options.mode = mode;
    options.timeout_seconds = timeout_seconds;
    options.coprocessor = false;
    options.card_image = card_image;
    return dolv::test::boot_board(options);
}

std::string bench(const std::string& line) {
    return dolv::test::bench(line);
}

std::string snd(const std::vector<int16_t>& samples) {
    std::string bytes;
    for (int16_t s : samples) {
        // Low byte first. The cast to unsigned keeps sign bits out of the shift: -2 is 0xFFFE and
        // becomes FE, then FF.
        bytes.push_back(char(uint16_t(s) & 0xFFu));
        bytes.push_back(char(uint16_t(s) >> 8));
    }
    return bytes;
}

} // namespace audio_board
