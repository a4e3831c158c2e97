// The bench's audio command. The amplifier (the NS4168 model) records what it plays; the bench
// tells its state and the SAI's rate and underruns, clears the recording and hands it out as a
// WAV file.

#include "audio_commands.h"

#include "dolv/bench/protocol.h"

#include "png.h"

#include "dolv/sim/board_chips.h"
#include "dolv/sim/sai.h"

namespace dolv::bench {

namespace {

void put_le(std::string& out, uint32_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(char((value >> (8 * i)) & 0xFFu));
    }
}

const char* link_name(sim::Ns4168::Link link) {
    switch (link) {
        case sim::Ns4168::Link::I2s:
            return "i2s";
        case sim::Ns4168::Link::Other:
            return "other";
        default:
            return "none";
    }
}

void audio(Call& call) {
    sim::BoardChips* c = sim::board_chips();
    if (c == nullptr) {
        call.error("the board's chips are not attached");
        return;
    }
    sim::Ns4168& amp = *c->amplifier;
    if (call.count() == 0) {
        call.ok(std::string("amplifier ") + (amp.on() ? "on" : "off") + " pulses " +
                std::to_string(amp.last_pulses()) + " rate " +
                std::to_string(sim::sai1_frame_rate_hz()) + " underruns " +
                std::to_string(sim::sai1_underruns()) + " samples " +
                std::to_string(amp.recording().size()) + " dropped " +
                std::to_string(amp.dropped()) + " link " + link_name(amp.link()));
        return;
    }
    int what = pick(call.arg(0), {"record", "wav"});
    if (call.count() != 1 || what < 0) {
        call.usage();
        return;
    }
    if (what == 0) {
        amp.clear_recording();
        call.ok();
        return;
    }
    // Nothing recorded yet: the rate the link runs at, or the nominal one before it ever ran
    uint32_t rate = amp.recording_rate_hz() != 0 ? amp.recording_rate_hz()
                    : sim::sai1_frame_rate_hz() != 0 ? sim::sai1_frame_rate_hz()
                                                     : 44100u;
    std::string wav = encode_wav(amp.recording(), rate);
    call.ok("wav " + base64_encode(reinterpret_cast<const uint8_t*>(wav.data()), wav.size()));
}

const Command kAudioCommands[] = {
    {"audio", "[record|wav]",
     "what the amplifier plays: record clears its recording, wav gives the recording as a mono "
     "16-bit WAV file (base64); alone: the amplifier (on or off, the pulses of its mode), the "
     "SAI's frame rate and underruns, the samples recorded and dropped, the link's format",
     audio},
};

} // namespace

std::string encode_wav(const std::vector<int16_t>& samples, uint32_t rate_hz) {
    const uint32_t data = uint32_t(samples.size() * 2);
    std::string out;
    out.reserve(44 + data);
    out += "RIFF";
    put_le(out, 36 + data, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);          // format chunk size
    put_le(out, 1, 2);           // PCM
    put_le(out, 1, 2);           // one channel
    put_le(out, rate_hz, 4);     // frames a second
    put_le(out, rate_hz * 2, 4); // bytes a second
    put_le(out, 2, 2);           // bytes a frame
    put_le(out, 16, 2);          // bits a sample
    out += "data";
    put_le(out, data, 4);
    for (int16_t s : samples) {
        put_le(out, uint16_t(s), 2);
    }
    return out;
}

void add_audio_commands() {
    add_commands(kAudioCommands);
}

} // namespace dolv::bench
