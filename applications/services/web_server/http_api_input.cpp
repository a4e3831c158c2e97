// Remote keys over HTTP (one click) and over a WebSocket (press and hold).

#include "http_api_input.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <stdlib.h>
#include <string.h>

#define TAG "HttpInput"

// The longest key name a request may give.
#define INPUT_KEY_NAME_MAX 9U

const InputKeyName input_keys[INPUT_KEYS_COUNT] = {
    {"up", InputKeyDown},     {"down", InputKeyUp},       {"ok", InputKeyOk},
    {"back", InputKeyBack},   {"start", InputKeyStart},   {"dolv", InputKeyDolv},
    {"status", InputKeyStatus}, {"off", InputKeyOff},     {"apps", InputKeyApps},
    {"settings", InputKeySettings},
};

namespace {

// The first row whose name begins with the given text (compared over the text's length).
const InputKeyName* find_key(const char* text, size_t length) {
    for (const InputKeyName& row : input_keys) {
        if (length <= strlen(row.name) && strncmp(row.name, text, length) == 0) {
            return &row;
        }
    }
    return NULL;
}

// The message as one JSON value, or NULL when it is none. The whole message must be the value
// (white space may follow it): cJSON alone stops after a value's end, which would take "5abc", or
// a ping whose random payload begins with a digit, for JSON.
cJSON* parse_message(const char* text, size_t length) {
    if (length == 0) {
        return NULL;
    }
    const char* end = NULL;
    cJSON* json = cJSON_ParseWithLengthOpts(text, length, &end, false);
    if (json == NULL) {
        return NULL;
    }
    const char* stop = text + length;
    while (end < stop && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) {
        end++;
    }
    if (end != stop) {
        cJSON_Delete(json);
        return NULL;
    }
    return json;
}

void input_websocket_on_message(struct mg_connection* c, struct mg_ws_message* wm) {
    InputKeyState* state = (InputKeyState*)web_srv_connection_context(c)->context;
    cJSON* json = parse_message(wm->data.buf, wm->data.len);
    if (json == NULL) {
        c->is_draining = 1; // not JSON (a control frame included): closes once sent
        return;
    }
    for (size_t i = 0; i < INPUT_KEYS_COUNT; i++) {
        const cJSON* item = cJSON_IsObject(json)
                                ? cJSON_GetObjectItemCaseSensitive(json, input_keys[i].name)
                                : NULL;
        double value = cJSON_IsNumber(item) ? item->valuedouble : -1;
        if (value == 1 && !state->state[i]) {
            input_key_press(state->input, state->key[i]);
            state->state[i] = true;
        } else if (value == 0 && state->state[i]) {
            input_key_release(state->input, state->key[i]);
            state->state[i] = false;
        }
    }
    cJSON_Delete(json);
}

void input_websocket_on_close(struct mg_connection* c) {
    ConnectionContext* ctx = web_srv_connection_context(c);
    InputKeyState* state = (InputKeyState*)ctx->context;
    for (size_t i = 0; i < INPUT_KEYS_COUNT; i++) {
        if (state->state[i]) {
            input_key_release(state->input, state->key[i]);
            state->state[i] = false;
        }
    }
    memset(ctx, 0, sizeof *ctx);
    TOVU_LOG_I(TAG, "WS close");
}

} // namespace

void* http_api_input_alloc(void) {
    InputKeyState* state = (InputKeyState*)calloc(1, sizeof *state);
    tovu_check(state != NULL);
    for (size_t i = 0; i < INPUT_KEYS_COUNT; i++) {
        state->key[i] = input_keys[i].key;
    }
    state->input = (Input*)tovu_record_open(RECORD_INPUT);
    return state;
}

void http_api_input_free(void* context) {
    tovu_record_close(RECORD_INPUT);
    free(context);
}

bool http_api_input_callback(const TovuString* path, struct mg_connection* c,
                             struct mg_http_message* hm, void* context) {
    if (!tovu_string_empty(path)) {
        return false;
    }
    InputKeyState* state = (InputKeyState*)context;
    if (mg_strcmp(hm->method, mg_str("GET")) == 0 &&
        mg_http_get_header(hm, "Sec-WebSocket-Key") != NULL) {
        ConnectionContext* ctx = web_srv_connection_context(c);
        ctx->on_message = input_websocket_on_message;
        ctx->on_close = input_websocket_on_close;
        ctx->context = state;
        mg_ws_upgrade(c, hm, NULL);
        if (!c->is_websocket) {
            memset(ctx, 0, sizeof *ctx); // refused: its close releases nothing
        }
        return true;
    }
    if (mg_strcmp(hm->method, mg_str("POST")) != 0) {
        http_reply_error(c, 405, "Method Not Allowed");
        return true;
    }
    char key[INPUT_KEY_NAME_MAX + 1];
    // An empty value counts as none: over its zero length it would match the first row
    int length = mg_http_get_var(&hm->query, "key", key, sizeof key);
    const InputKeyName* row = length > 0 ? find_key(key, (size_t)length) : NULL;
    if (row == NULL) {
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    input_key_toggle(state->input, row->key);
    http_reply_ok(c);
    return true;
}
