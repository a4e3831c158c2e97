/**
 * @file http_api_audio.h
 * Sounds over the API: POST /api/audio/play?app_id=ID&path=FILE plays
 * "/ext/assets/ID/FILE", DELETE /api/audio/play stops it, GET /api/audio/volume reads the
 * volume (0 to 100) and POST /api/audio/volume?volume=N sets it.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The folder of uploaded assets, one folder per application id. */
#define HTTP_API_AUDIO_ASSETS_FOLDER "/ext/assets"

/** The audio module's context: the list of its table. */
typedef struct {
    HttpHandlersList_t handlers;
} ApiAudioCtx;

void* http_api_audio_alloc(void);
void http_api_audio_free(void* context);
/** /api/audio: walks the module's table. */
bool http_api_audio_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context);

bool api_audio_play_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context);
bool api_audio_delete_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);
bool api_audio_get_volume_callback(const TovuString* path, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context);
bool api_audio_set_volume_callback(const TovuString* path, struct mg_connection* c,
                                   struct mg_http_message* hm, void* context);

/** The row of the API table. */
#define HTTP_API_AUDIO_ROW                                                                         \
    {"audio", "*", HttpHandlerCustom,                                                              \
     {.custom = {http_api_audio_alloc, http_api_audio_free, http_api_audio_callback, NULL}}}

#ifdef __cplusplus
}
#endif
