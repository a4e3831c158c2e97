// Filling the halves of the sample buffer from the sound file, at the service's volume.

#include "audio_i.h"

#include <math.h>
#include <string.h>

void audio_scale_samples(int16_t* samples, size_t count, float volume) {
    for (size_t i = 0; i < count; i++) {
        samples[i] = int16_t(lroundf(float(samples[i]) * volume));
    }
}

uint32_t audio_buffer_fill(Audio* audio, int16_t* destination, uint32_t samples) {
    uint32_t bytes = storage_file_read(audio->file, destination, samples * sizeof(int16_t));
    uint32_t got = bytes / sizeof(int16_t); // an odd last byte is no sample
    if (audio->volume < 1.0f) {
        audio_scale_samples(destination, got, audio->volume);
    }
    memset(destination + got, 0, (samples - got) * sizeof(int16_t));
    return got;
}
