// The bench's audio command: what the amplifier plays, and its recording as a WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dolv::bench {

void add_audio_commands();

// A mono 16-bit PCM WAV file (RIFF, 44-byte header) of these samples at this rate.
std::string encode_wav(const std::vector<int16_t>& samples, uint32_t rate_hz);

} // namespace dolv::bench
