// The audio service in the whole firmware, booted through main with the storage service and a
// card the system's FAT tools made: a service of the test's own plays sound files through the
// service's API, as the applications will, and reads what the amplifier played through the
// bench's "audio" command, run in core context as the bench's server runs them. Each recording
// is written as a WAV file below $DOLV_TEST_OUTPUT/audio and checked with sox and Python
// (check_recording.py) against the files it played.

#include "audio_board.h"
#include "audio_i.h"


#include "dolv/cpu.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/sai.h"

#include "tovu_hal_cortex.h"
#include "tovu_hal_power.h"

#include "tovu/core/kernel.h"
#include "tovu/core/pubsub.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using audio_board::CardFile;
using audio_board::bench;
namespace sim = dolv::sim;

namespace {

std::string g_out; // where the recordings and the files they are checked against go

// A folder per test: the tests run in parallel, and several use the same file names.
std::string out_dir() {
    if (g_out.empty()) {
        const char* env = std::getenv("DOLV_TEST_OUTPUT");
        const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        if (env == nullptr) {
            g_out = dolv::test::temporary_dir("dolv_audio");
        } else {
            ::mkdir(env, 0755);
            ::mkdir((std::string(env) + "/audio").c_str(), 0755);
            g_out = std::string(env) + "/audio/" + test;
            ::mkdir(g_out.c_str(), 0755);
        }
    }
    return g_out;
}

void write_host_file(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// A sound file for the card, also kept beside the recordings for the checker.
CardFile sound(const std::string& name, const std::vector<int16_t>& samples) {
    std::string bytes = audio_board::snd(samples);
    write_host_file(out_dir() + "/" + name, bytes);
    return {"sounds/" + name, bytes};
}

std::string host_sound(const std::string& name) {
    return out_dir() + "/" + name;
}

std::string wav(const std::string& name) {
    return out_dir() + "/" + name + ".wav";
}

// check_recording.py on a recording (sox and Python).
void check(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", DOLV_AUDIO_CHECKER};
    argv.insert(argv.end(), args.begin(), args.end());
    audio_board::ToolResult t = audio_board::run_tool(argv);
    EXPECT_EQ(t.status, 0) << t.output;
}

// Samples that tell where they come from: `base` + i x 7 folded into [base, base + span).
std::vector<int16_t> pattern(size_t count, int base, int span) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i) {
        s[i] = int16_t(base + int((i * 7919u) % unsigned(span)));
    }
    return s;
}

// Whether the output holds a log line of `tag` that ends in `text` (colour codes may follow the
// tag).
bool logged(const std::string& output, const std::string& tag, const std::string& text) {
    const std::string mark = "[" + tag + "] ";
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1)) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

// ---- In the scenario (the test's own service) --------------------------------------------------

sim::Ns4168& amp() {
    return *sim::board_chips()->amplifier;
}

// Waits (at most 10 s of the board's time) until the output has stopped.
void wait_stopped() {
    for (int i = 0; i < 2000 && sim::sai1_running(); ++i) {
        tovu_delay_ms(5);
    }
    EXPECT_FALSE(sim::sai1_running()) << "the output did not stop";
    tovu_delay_ms(2);
}

std::string base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) {
            break; // the padding
        }
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFFu));
        }
    }
    return out;
}

// The amplifier's recording through the bench, as a WAV file; then a new recording starts.
void save(const std::string& name) {
    std::string answer = bench("audio wav");
    ASSERT_EQ(answer.rfind("ok wav ", 0), 0u) << answer.substr(0, 80);
    write_host_file(wav(name), base64_decode(answer.substr(7)));
    EXPECT_EQ(bench("audio record"), "ok");
}

std::vector<AudioEvent> g_events;

void count_event(const void* message, void*) {
    g_events.push_back(*static_cast<const AudioEvent*>(message));
}

// The settings file as it is on the card now (read by this thread, whose "/data" is its own).
std::string settings_file() {
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    std::string text;
    if (storage_file_open(file, "/ext/apps_data/audio/audio.json", FSAM_READ, FSOM_OPEN_EXISTING)) {
        char buf[256];
        uint32_t n = storage_file_read(file, buf, sizeof buf);
        text.assign(buf, n);
        storage_file_close(file);
    }
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return text;
}

// ---- Files ----------------------------------------------------------------------------------

// Special values first: halves at 0.5 round away from zero, the extremes of the range.
std::vector<int16_t> scaled_samples() {
    std::vector<int16_t> s = {3, -3, 1, -1, 5, -5, 1000, -1001, 32767, -32768};
    std::vector<int16_t> rest = pattern(5990, -20000, 40000);
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

} // namespace

// At volume 0.5 every sample is halved and rounded away from zero (3 to 2, -3 to -2); the file
// ends in silence, not in what the buffer held before. A 1000-byte file (500 samples) stops
// after two half events. A stop mark set while idle is cleared by the next play. Each play
// latches the amplifier's four pulses at the SAI's real rate of 44,642 Hz.
TEST(AudioBoard, ScalingAndTheEndOfAFile) {
    std::string card = audio_board::make_card(
        {sound("scaled.snd", scaled_samples()), sound("short.snd", pattern(500, 100, 20000))});
    dolv::test::CoreResult r = audio_board::boot(card, [](Audio* audio) {
        EXPECT_EQ(bench("audio"), "ok amplifier off pulses 0 rate 0 underruns 0 samples 0 "
                                  "dropped 0 link none");
        EXPECT_FLOAT_EQ(audio_get_volume(audio), 1.0f);
        audio_set_volume(audio, 0.5f);
        EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.5f);
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/scaled.snd"));
        tovu_delay_ms(20);
        EXPECT_NE(bench("audio").find("ok amplifier on pulses 4 rate 44642 underruns 0 "),
                  std::string::npos);
        wait_stopped();
        save("scaled");

        audio_set_volume(audio, 1.0f);
        audio_stop(audio); // idle: only the mark, which the play clears
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/short.snd"));
        wait_stopped();
        save("short_1000_bytes");
        EXPECT_EQ(sim::sai1_underruns(), 0u);
        EXPECT_FALSE(amp().on());
    });
    EXPECT_CORE_PASSED(r);
    check({"plays", wav("scaled"), host_sound("scaled.snd"), "0.5"});
    check({"plays", wav("short_1000_bytes"), host_sound("short.snd"), "1"});
}

// A sound of three seconds streams through 65 refills without a gap; a new sound cuts into the
// one playing from its own first sample, and half events of the old one are dropped.
TEST(AudioBoard, LongSoundsWrapAndANewSoundCutsIn) {
    std::string card = audio_board::make_card({sound("long.snd", pattern(3 * 44100, -30000, 25000)),
                                               sound("a.snd", pattern(44100, 1, 30000)),
                                               sound("b.snd", pattern(9000, -30000, 29000))});
    dolv::test::CoreResult r = audio_board::boot(card, [](Audio* audio) {
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/long.snd"));
        wait_stopped();
        save("long_wrap");
        EXPECT_EQ(sim::sai1_underruns(), 0u);

        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/a.snd"));
        tovu_delay_ms(150);
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/b.snd"));
        wait_stopped();
        save("b_cuts_a");
        EXPECT_EQ(sim::sai1_underruns(), 0u);
    });
    EXPECT_CORE_PASSED(r);
    check({"plays", wav("long_wrap"), host_sound("long.snd"), "1"});
    check({"cut", wav("b_cuts_a"), host_sound("a.snd"), host_sound("b.snd")});
}

// A missing or empty file (or one of a single byte): false, logged, nothing played. SetVolume publishes once and writes
// "volume" 0.3; during playback the file waits until the sound has ended.
TEST(AudioBoard, MissingFilesAndTheVolumeFile) {
    std::string card = audio_board::make_card(
        {sound("empty.snd", {}), {"sounds/one_byte.snd", std::string(1, '\x05')},
         sound("tone.snd", pattern(30000, 0, 9000))});
    dolv::test::CoreResult r = audio_board::boot(card, [](Audio* audio) {
        size_t latches = amp().latches().size();
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/none.snd"));
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/empty.snd"));
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/one_byte.snd")) << "no whole sample";
        EXPECT_EQ(amp().latches().size(), latches) << "the amplifier was never switched on";
        EXPECT_FALSE(sim::sai1_running());
        save("missing");

        // The default was written back at start
        EXPECT_EQ(settings_file(), "{\n\t\"volume\":\t1\n}");
        tovu_pubsub_subscribe(audio_get_pubsub(audio), count_event, nullptr);
        audio_set_volume(audio, 0.3f);
        EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.3f);
        EXPECT_EQ(settings_file(), "{\n\t\"volume\":\t0.3\n}");
        ASSERT_EQ(g_events.size(), 1u);
        EXPECT_EQ(g_events[0].type, AudioEventVolumeUpdate);

        // While a sound plays the file is left alone
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/tone.snd"));
        audio_set_volume(audio, 0.8f);
        EXPECT_FLOAT_EQ(audio_get_volume(audio), 0.8f);
        EXPECT_EQ(settings_file(), "{\n\t\"volume\":\t0.3\n}");
        EXPECT_EQ(g_events.size(), 2u);
        wait_stopped();
        tovu_delay_ms(50);
        EXPECT_EQ(settings_file(), "{\n\t\"volume\":\t0.8\n}");
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_TRUE(logged(r.output, "Audio", "Failed to open file: /ext/sounds/none.snd")) << r.output;
    EXPECT_TRUE(logged(r.output, "Audio", "Failed to load file data: /ext/sounds/empty.snd"))
        << r.output;
    EXPECT_TRUE(logged(r.output, "Audio", "Failed to load file data: /ext/sounds/one_byte.snd"));
    check({"silent", wav("missing")});
}

// A co-processor reset leaves the amplifier's pin analog; the next sound still plays, with the
// amplifier's four pulses.
TEST(AudioBoard, SoundAfterACoprocessorReset) {
    std::string card = audio_board::make_card({sound("after_reset.snd", pattern(7000, -9000, 18000))});
    dolv::test::CoreResult r = audio_board::boot(card, [](Audio* audio) {
        tovu_hal_power_reset_917(false);
        size_t latches = amp().latches().size();
        EXPECT_EQ(bench("audio record"), "ok");
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/after_reset.snd"));
        ASSERT_GT(amp().latches().size(), latches);
        EXPECT_EQ(amp().last_pulses(), 4u);
        wait_stopped();
        save("after_coprocessor_reset");
    });
    EXPECT_CORE_PASSED(r);
    check({"plays", wav("after_coprocessor_reset"), host_sound("after_reset.snd"), "1"});
}

// The service held off for longer than a half (a thread above it busy for 120 ms): both halves
// are pending at once, the output stops with a warning, and the next sound plays.
TEST(AudioBoard, ARefillMissedStopsTheOutput) {
    std::string card = audio_board::make_card({sound("long.snd", pattern(44100, 0, 30000)),
                                               sound("next.snd", pattern(1000, -5000, 4000))});
    dolv::test::CoreResult r = audio_board::boot(card, [](Audio* audio) {
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/long.snd"));
        tovu_delay_ms(10);
        tovu_thread_set_current_priority(TovuThreadPriorityHighest);
        tovu_hal_cortex_delay_us(120000);
        tovu_thread_set_current_priority(TovuThreadPriorityNormal);
        wait_stopped();
        EXPECT_LT(amp().recording().size(), 44100u / 2) << "stopped long before its end";
        EXPECT_EQ(bench("audio record"), "ok");
        ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/next.snd"));
        wait_stopped();
        save("after_a_missed_refill");
    });
    EXPECT_CORE_PASSED(r);
    EXPECT_TRUE(logged(r.output, "Audio", "Refill missed, playback stopped")) << r.output;
    check({"plays", wav("after_a_missed_refill"), host_sound("next.snd"), "1"});
}

// "volume" as the card holds it at start: -1 and 5.0 are cut into 0.0 to 1.0 (a -1 would make
// -32768 into 32768), "loud" gives the default, written back. Nothing halts.
TEST(AudioBoard, AStoredVolumeIsCutIntoItsRange) {
    struct Case {
        const char* name;
        const char* file;
        float volume;
        const char* log;
        const char* written;
    };
    static const Case kCases[] = {
        {"minus_one", "{\"volume\": -1}", 0.0f, "Stored volume -1.00 out of range, using 0.0",
         "{\"volume\": -1}"},
        {"five", "{\"volume\": 5.0}", 1.0f, "Stored volume 5.00 out of range, using 1.0",
         "{\"volume\": 5.0}"},
        {"loud", "{\"volume\": \"loud\"}", 1.0f, nullptr, "{\n\t\"volume\":\t1\n}"},
    };
    static const Case* current = nullptr;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        current = &c;
        std::string name = std::string("stored_") + c.name;
        std::string card = audio_board::make_card(
            {{"apps_data/audio/audio.json", c.file},
             sound("extremes.snd", {-32768, 32767, -1, 1, 1000, -1000})});
        dolv::test::CoreResult r = audio_board::boot(card, [](Audio* audio) {
            EXPECT_FLOAT_EQ(audio_get_volume(audio), current->volume);
            ASSERT_TRUE(audio_play_file(audio, "/ext/sounds/extremes.snd"));
            wait_stopped();
            save(std::string("stored_") + current->name);
            EXPECT_EQ(settings_file(), current->written);
        });
        EXPECT_CORE_PASSED(r);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(r.output, "Audio", c.log)) << r.output;
        }
        check({"plays", wav(name), host_sound("extremes.snd"), c.volume == 0.0f ? "0" : "1"});
    }
}
