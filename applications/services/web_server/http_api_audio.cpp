// Sounds over the API: play an uploaded sound, stop it, read and set the volume.

#include "http_api_audio.h"

#include "audio.h"
#include "http_api.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The longest app id and file name a play request may give, and the longest volume text.
constexpr size_t AUDIO_NAME_MAX = 31;
constexpr size_t AUDIO_VOLUME_TEXT_MAX = 4;
constexpr float AUDIO_VOLUME_MARGIN = 0.001F;

const HttpHandler api_audio_handlers[] = {
    {"play", "POST", HttpHandlerCustom, {.custom = {NULL, NULL, api_audio_play_callback, NULL}}},
    {"play", "DELETE", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_audio_delete_callback, NULL}}},
    {"volume", "GET", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_audio_get_volume_callback, NULL}}},
    {"volume", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_audio_set_volume_callback, NULL}}},
};

// A query variable of at most max characters (NUL-terminated in dst of max + 1): its length, or
// -1 when the query has none, it is empty or it is longer.
int query_text(struct mg_http_message* hm, const char* name, char* dst, size_t max) {
    if (hm->query.len == 0) {
        return -1;
    }
    int n = mg_http_get_var(&hm->query, name, dst, max + 1);
    return n > 0 ? n : -1;
}

Audio* open_audio(void) {
    return (Audio*)tovu_record_open(RECORD_AUDIO);
}

} // namespace

void* http_api_audio_alloc(void) {
    ApiAudioCtx* ctx = (ApiAudioCtx*)calloc(1, sizeof *ctx);
    tovu_check(ctx != NULL);
    http_handler_add_table(&ctx->handlers, api_audio_handlers,
                           sizeof api_audio_handlers / sizeof api_audio_handlers[0]);
    return ctx;
}

void http_api_audio_free(void* context) {
    ApiAudioCtx* ctx = (ApiAudioCtx*)context;
    http_handler_list_free(&ctx->handlers);
    free(ctx);
}

bool http_api_audio_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context) {
    return http_handle_request(path, &((ApiAudioCtx*)context)->handlers, c, hm);
}

bool api_audio_play_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char app_id[AUDIO_NAME_MAX + 1];
    char file[AUDIO_NAME_MAX + 1];
    int app_id_len = query_text(hm, "app_id", app_id, AUDIO_NAME_MAX);
    int file_len = query_text(hm, "path", file, AUDIO_NAME_MAX);
    // Each value is one name inside the assets folder: never a parent, the folder or a path
    if (app_id_len < 0 || file_len < 0 ||
        !http_api_is_asset_name_valid(mg_str_n(app_id, (size_t)app_id_len)) ||
        !http_api_is_asset_name_valid(mg_str_n(file, (size_t)file_len))) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    char sound[sizeof HTTP_API_AUDIO_ASSETS_FOLDER + 2 * (AUDIO_NAME_MAX + 1)];
    snprintf(sound, sizeof sound, "%s/%.*s/%.*s", HTTP_API_AUDIO_ASSETS_FOLDER, app_id_len, app_id,
             file_len, file);
    Audio* audio = open_audio();
    bool started = audio_play_file(audio, sound);
    tovu_record_close(RECORD_AUDIO);
    if (started) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

bool api_audio_delete_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    audio_stop(open_audio());
    tovu_record_close(RECORD_AUDIO);
    http_reply_ok(c);
    return true;
}

bool api_audio_get_volume_callback(const TovuString* path, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    float volume = audio_get_volume(open_audio());
    tovu_record_close(RECORD_AUDIO);
    // Truncated to whole percent; the float that a set of N stored (N / 100) may lie just under
    // N / 100 (0.53 is 0.52999997): a margin well below a percent reads it back as N
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"volume\":%lu}\n",
                  (unsigned long)(volume * 100.0F + AUDIO_VOLUME_MARGIN));
    return true;
}

bool api_audio_set_volume_callback(const TovuString* path, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char text[AUDIO_VOLUME_TEXT_MAX + 1];
    int length = query_text(hm, "volume", text, AUDIO_VOLUME_TEXT_MAX);
    unsigned value = 0;
    bool valid = length > 0;
    for (int i = 0; valid && i < length; i++) {
        valid = text[i] >= '0' && text[i] <= '9';
        value = value * 10U + (unsigned)(text[i] - '0');
    }
    if (!valid || value > 100U) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    audio_set_volume(open_audio(), (float)value / 100.0F);
    tovu_record_close(RECORD_AUDIO);
    http_reply_ok(c);
    return true;
}
