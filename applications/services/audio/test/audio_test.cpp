// The contract violations of the audio service's API halt with the crash report.

#include "firmware_test.h"

#include "audio.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
Audio* const some_audio = reinterpret_cast<Audio*>(8); // never reached: the checks come first
} // namespace

TEST(Audio, ContractViolationsHalt) {
    static const dolv::test::HaltCase kCases[] = {
        {"play without the service", [] { audio_play_file(nullptr, "/ext/a.snd"); },
         "tovu_check failed"},
        {"play without a file name", [] { audio_play_file(some_audio, nullptr); },
         "tovu_check failed"},
        {"volume above 1", [] { audio_set_volume(some_audio, 1.01f); }, "tovu_check failed"},
        {"volume below 0", [] { audio_set_volume(some_audio, -0.01f); }, "tovu_check failed"},
        {"volume not a number", [] { audio_set_volume(some_audio, std::nanf("")); },
         "tovu_check failed"},
        {"stop without the service", [] { audio_stop(nullptr); }, "tovu_check failed"},
    };
    dolv::test::expect_halts(kCases);
}
