/**
 * @file audio.h
 * The audio service "AudioSrv" (record "audio"): plays one sound file at a time through the SAI
 * output and the amplifier, streaming it from the card, scaled by one global volume that it
 * keeps as "volume" in its settings file "/data/audio.json". A new sound cuts the current one
 * off. Volume changes are announced on its hub.
 *
 * A sound file (".snd") is raw PCM without a header: signed 16-bit little-endian samples, one
 * channel, 44,100 samples a second (an odd last byte is ignored). A file of 0 bytes cannot be
 * played.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/pubsub.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_AUDIO "audio"

typedef enum __attribute__((packed)) {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

/** One message of the hub. */
typedef struct {
    AudioEventType type;
} AudioEvent;

typedef struct Audio Audio;

/** Stops what plays, opens the file and fills the buffer; true once the new sound plays. False
 *  (logged) when the file cannot be opened or holds no sample; the output stays stopped. Blocks
 *  until the service answers. Null arguments halt. */
bool audio_play_file(Audio* audio, const char* file_name);

/** Playback stops at the next half of the buffer; returns at once (it waits only for room in
 *  the service's queue). While nothing plays it only marks the stop, which the next play
 *  clears. */
void audio_stop(Audio* audio);

/** The volume, 0.0 to 1.0 (anything else halts); returns at once (after room in the queue).
 *  The service publishes AudioEventVolumeUpdate and stores it in its settings file once
 *  nothing plays (a write to the card would hold up the refills). */
void audio_set_volume(Audio* audio, float volume);

/** The volume in force; blocks until the service answers. */
float audio_get_volume(Audio* audio);

/** The hub of AudioEvent messages. */
TovuPubSub* audio_get_pubsub(Audio* audio);

#ifdef __cplusplus
}

/** Entry of the service thread "AudioSrv" (a services-table row). */
int32_t audio_srv(void* context);
#endif
