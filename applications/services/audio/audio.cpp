// The audio service: requests through its queue, the buffer's halves refilled from the card as
// the DMA sends them, the volume and its settings file.

#include "audio_i.h"

#include "json_config/json_config.h"
#include "tovu_hal_sai.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <stdlib.h>

#define TAG "Audio"

static_assert(sizeof(AudioEvent) == 1, "an event is one byte");

// ---- Client API (other threads) -----------------------------------------------------------------

static void audio_post(Audio* audio, const AudioMessage* message) {
    tovu_check(tovu_message_queue_put(audio->message_queue, message, TovuWaitForever) ==
               TovuStatusOk);
}

bool audio_play_file(Audio* audio, const char* file_name) {
    tovu_check(audio != NULL);
    tovu_check(file_name != NULL);
    bool result = false;
    AudioMessage message = {};
    message.type = AudioMessageTypePlayFile;
    message.lock = api_lock_alloc_locked();
    message.result = &result;
    message.file_name = file_name;
    audio_post(audio, &message);
    api_lock_wait_unlock_and_free(message.lock);
    return result;
}

void audio_stop(Audio* audio) {
    tovu_check(audio != NULL);
    AudioMessage message = {};
    message.type = AudioMessageTypeStop;
    audio_post(audio, &message);
}

void audio_set_volume(Audio* audio, float volume) {
    tovu_check(audio != NULL);
    tovu_check(volume >= 0.0f && volume <= 1.0f); // false for NaN too
    AudioMessage message = {};
    message.type = AudioMessageTypeSetVolume;
    message.set_volume = volume;
    audio_post(audio, &message);
}

float audio_get_volume(Audio* audio) {
    tovu_check(audio != NULL);
    float volume = 0.0f;
    AudioMessage message = {};
    message.type = AudioMessageTypeGetVolume;
    message.lock = api_lock_alloc_locked();
    message.get_volume = &volume;
    audio_post(audio, &message);
    api_lock_wait_unlock_and_free(message.lock);
    return volume;
}

TovuPubSub* audio_get_pubsub(Audio* audio) {
    tovu_check(audio != NULL);
    return audio->event_pubsub;
}

// ---- Settings ---------------------------------------------------------------------------------

// The stored volume, or the default (written back when missing). A stored number outside 0.0
// to 1.0 is cut into it: a negative one would turn the scaling of -32768 into 32768.
static float audio_load_volume(void) {
    const float default_volume = AUDIO_VOLUME_DEFAULT;
    float volume = default_volume;
    json_config_read_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY_VOLUME, &volume,
                                   &default_volume);
    float cut = volume >= 0.0f ? (volume <= 1.0f ? volume : 1.0f) : 0.0f;
    if (cut != volume) {
        TOVU_LOG_W(TAG, "Stored volume %.2f out of range, using %.1f", double(volume),
                   double(cut));
    }
    return cut;
}

// The settings file is written only while nothing plays: a write to the card could hold the
// service past a refill.
static void audio_save_volume_if_idle(Audio* audio) {
    if (!audio->volume_save_pending || audio->playing) {
        return;
    }
    audio->volume_save_pending = false;
    if (json_config_write_single_number(AUDIO_SETTINGS_PATH, AUDIO_SETTINGS_KEY_VOLUME,
                                        audio->volume) != JsonConfigStatusOk) {
        TOVU_LOG_W(TAG, "Failed to save volume");
    }
}

// ---- Playback ---------------------------------------------------------------------------------

// The DMA interrupt: a half of the buffer has been sent.
static void audio_sai_callback(TovuHalSaiEvent event, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    uint32_t half =
        event == TovuHalSaiEventHalfTransfer ? AudioBufferIndexPing : AudioBufferIndexPong;
    audio->halves_sent = audio->halves_sent | half;
    tovu_event_loop_set_custom_event(audio->event_loop, half);
}

// Output stopped, and what it has sent so far forgotten: half events raised before the stop
// belong to the sound that stopped.
static void audio_stop_output(Audio* audio) {
    tovu_hal_sai_stop();
    audio->playing = false;
    TOVU_CRITICAL_ENTER();
    audio->halves_sent = 0;
    TOVU_CRITICAL_EXIT();
}

static void audio_end_playback(Audio* audio) {
    audio_stop_output(audio);
    if (storage_file_is_open(audio->file) && !storage_file_close(audio->file)) {
        TOVU_LOG_W(TAG, "Failed to close file");
    }
    audio_save_volume_if_idle(audio);
}

static bool audio_start_playback(Audio* audio, const char* file_name) {
    audio_stop_output(audio);
    audio->should_stop = false;
    if (storage_file_is_open(audio->file) && !storage_file_close(audio->file)) {
        TOVU_LOG_E(TAG, "Failed to close file");
        return false; // the new sound would be read through a file in an unknown state
    }
    if (!storage_file_open(audio->file, file_name, FSAM_READ, FSOM_OPEN_EXISTING)) {
        TOVU_LOG_E(TAG, "Failed to open file: %s", file_name);
        storage_file_close(audio->file); // a failed open leaves the handle to be closed
        return false;
    }
    if (audio_buffer_fill(audio, audio->buffer, AUDIO_BUFFER_SAMPLES) == 0) {
        TOVU_LOG_E(TAG, "Failed to load file data: %s", file_name);
        storage_file_close(audio->file);
        return false;
    }
    tovu_hal_sai_start();
    audio->playing = true;
    return true;
}

// The service thread, woken by the DMA interrupt: the half just sent is filled with what comes
// next, or playback ends.
static void audio_refill_callback(uint32_t events, void* context) {
    (void)events; // the halves come from halves_sent, which a stop empties
    Audio* audio = static_cast<Audio*>(context);
    TOVU_CRITICAL_ENTER();
    uint32_t halves = audio->halves_sent;
    audio->halves_sent = 0;
    TOVU_CRITICAL_EXIT();
    if (halves == 0 || !audio->playing) {
        return;
    }
    if (audio->should_stop) {
        audio_end_playback(audio);
        return;
    }
    if (halves == AudioBufferIndexBoth) {
        // A whole buffer behind: what the DMA sends no longer follows the file
        TOVU_LOG_W(TAG, "Refill missed, playback stopped");
        audio_end_playback(audio);
        return;
    }
    int16_t* half = audio->buffer + (halves == AudioBufferIndexPing ? 0U : AUDIO_HALF_SAMPLES);
    if (audio_buffer_fill(audio, half, AUDIO_HALF_SAMPLES) == 0) {
        // The end of the file: this half is silence, and the next half event stops
        audio->should_stop = true;
    }
}

// ---- Requests ---------------------------------------------------------------------------------

static void audio_message_callback(TovuEventLoopObject object, void* context) {
    Audio* audio = static_cast<Audio*>(context);
    tovu_check(object == audio->message_queue);
    AudioMessage message;
    tovu_check(tovu_message_queue_get(audio->message_queue, &message, 0) == TovuStatusOk);
    bool result = false;
    switch (message.type) {
        case AudioMessageTypePlayFile:
            result = audio_start_playback(audio, message.file_name);
            audio_save_volume_if_idle(audio);
            break;
        case AudioMessageTypeStop:
            audio->should_stop = true;
            break;
        case AudioMessageTypeSetVolume: {
            audio->volume = message.set_volume;
            audio->volume_save_pending = true;
            audio_save_volume_if_idle(audio);
            AudioEvent event = {AudioEventVolumeUpdate};
            tovu_pubsub_publish(audio->event_pubsub, &event);
            break;
        }
        case AudioMessageTypeGetVolume:
            *message.get_volume = audio->volume;
            break;
        default:
            tovu_crash("Unknown audio message");
    }
    if (message.result != NULL) {
        *message.result = result;
    }
    if (message.lock != NULL) {
        api_lock_unlock(message.lock);
    }
}

// ---- Service ----------------------------------------------------------------------------------

int32_t audio_srv(void* context) {
    (void)context;
    Audio* audio = static_cast<Audio*>(calloc(1, sizeof(Audio)));
    tovu_check(audio != NULL);
    audio->event_loop = tovu_event_loop_alloc();
    audio->message_queue = tovu_message_queue_alloc(AUDIO_MESSAGE_QUEUE_SIZE, sizeof(AudioMessage));
    audio->storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = audio_load_volume();
    tovu_event_loop_subscribe_message_queue(audio->event_loop, audio->message_queue,
                                            TovuEventLoopEventIn, audio_message_callback, audio);
    tovu_event_loop_set_custom_event_callback(audio->event_loop, audio_refill_callback, audio);
    tovu_hal_sai_set_buffer(audio->buffer, AUDIO_BUFFER_SAMPLES);
    tovu_hal_sai_set_callback(audio_sai_callback, audio);
    audio->event_pubsub = tovu_pubsub_alloc();
    tovu_record_create(RECORD_AUDIO, audio);
    tovu_event_loop_run(audio->event_loop);
    tovu_crash("AudioSrv loop returned");
    return 0;
}
