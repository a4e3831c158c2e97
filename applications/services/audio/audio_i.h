/**
 * @file audio_i.h
 * The audio service's object, its messages and the two-half sample buffer.
 */
#pragma once

#include "audio.h"

#include "storage.h"

#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/message_queue.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_MESSAGE_QUEUE_SIZE 8U
#define AUDIO_BUFFER_SAMPLES 4096U /* two halves, played in a circle */
#define AUDIO_HALF_SAMPLES (AUDIO_BUFFER_SAMPLES / 2U)
#define AUDIO_SETTINGS_PATH "/data/audio.json"
#define AUDIO_SETTINGS_KEY_VOLUME "volume"
#define AUDIO_VOLUME_DEFAULT 1.0f

typedef enum __attribute__((packed)) {
    AudioMessageTypePlayFile = 0,
    AudioMessageTypeStop = 1,
    AudioMessageTypeSetVolume = 2,
    AudioMessageTypeGetVolume = 3,
} AudioMessageType;

typedef struct {
    AudioMessageType type;
    TovuApiLock lock; /**< none for Stop and SetVolume */
    bool* result;     /**< PlayFile only */
    union {
        const char* file_name;
        float set_volume;
        float* get_volume;
    };
} AudioMessage;

/** The halves of the buffer, also the custom-event bits of their refills. */
typedef enum {
    AudioBufferIndexPing = 1, /**< the first half */
    AudioBufferIndexPong = 2, /**< the second half */
    AudioBufferIndexBoth = 3,
} AudioBufferIndex;

struct Audio {
    TovuEventLoop* event_loop;
    TovuMessageQueue* message_queue; /**< AUDIO_MESSAGE_QUEUE_SIZE AudioMessage */
    Storage* storage;
    File* file; /**< reused for every sound */
    TovuPubSub* event_pubsub;
    int16_t buffer[AUDIO_BUFFER_SAMPLES];
    float volume; /**< 0.0 to 1.0 */
    bool should_stop;
    /** Halves the DMA has sent since the service last looked (AudioBufferIndex bits): set in the
     *  DMA interrupt, taken by the service thread, dropped when a sound is stopped. */
    volatile uint32_t halves_sent;
    bool playing;             /**< the SAI output runs */
    bool volume_save_pending; /**< the settings file waits for the output to stop */
};

#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(AudioMessage) == 16, "a message is 16 bytes with 32-bit pointers");
#endif

/** Every sample becomes the nearest integer to sample x volume (halves away from zero). */
void audio_scale_samples(int16_t* samples, size_t count, float volume);

/**
 * Fills `samples` samples at `destination` from the open file: what the read gives (an odd last
 * byte dropped), scaled when the volume is below 1.0, then zeros to the end. Returns the samples
 * read (0: the file is at its end, or could not be read; the area is all zeros).
 */
uint32_t audio_buffer_fill(Audio* audio, int16_t* destination, uint32_t samples);

#ifdef __cplusplus
}
#endif
