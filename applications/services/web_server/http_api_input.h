/**
 * @file http_api_input.h
 * Remote keys: POST /api/input?key=NAME clicks one key; a WebSocket on /api/input presses and
 * releases keys by name ({"ok":1} presses OK, {"ok":0} releases it). One state of held keys
 * serves every input WebSocket: a key held through one is held for all, and the close of any
 * releases every key still held.
 */
#pragma once

#include "web_server.h"

#include "input.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The names a client uses and the key each produces ("up" is the encoder step Down). */
typedef struct {
    const char* name;
    InputKey key;
} InputKeyName;

#define INPUT_KEYS_COUNT 10U
extern const InputKeyName input_keys[INPUT_KEYS_COUNT];

/** The input module's context: the keys of input_keys and whether each is held. */
typedef struct {
    InputKey key[INPUT_KEYS_COUNT];
    bool state[INPUT_KEYS_COUNT];
    Input* input;
} InputKeyState;

void* http_api_input_alloc(void);
void http_api_input_free(void* context);

/** /api/input: the WebSocket upgrade, POST ?key=NAME, 405 for any other method. */
bool http_api_input_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context);

/** The row of the API table. */
#define HTTP_API_INPUT_ROW                                                                         \
    {"input", "*", HttpHandlerCustom,                                                              \
     {.custom = {http_api_input_alloc, http_api_input_free, http_api_input_callback, NULL}}}

#ifdef __cplusplus
}
#endif
