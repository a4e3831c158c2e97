// The display endpoints: draw and delete through the canvas application, both displays'
// brightness, and a single picture of either screen.

#include "http_api_display.h"

#include "http_api.h"

#include "back_display.h"
#include "canvas_app.h"
#include "desktop.h"
#include "front_display.h"
#include "gui.h"
#include "loader.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <mbedtls/base64.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Draws and clears elements through the canvas application, reads and sets the brightness of two
// displays, and returns one screen's picture as base64. A draw parses its whole JSON body into an
// element array before it looks for the canvas, so a malformed body never starts an application.
// Other services are reached through records that are opened for the call and closed before the
// handler returns. A handler that returns true has sent its reply; false means path text was left
// over and nothing was sent. The table at the end serves drawing and brightness, while the picture
// callback stands outside it.
#define TAG "HttpApiDisplay"

namespace {

constexpr const char* kAssetsFolder = "/ext/assets";
constexpr const char* kTimerAppName = "Dolv";
// The name the loader reports for a running canvas, compared on delete. Starting it goes through
// the desktop, which takes the lower-case id below instead.
constexpr const char* kCanvasAppName = "Canvas";
constexpr const char* kCanvasAppId = "canvas";
constexpr uint32_t kCanvasPollMs = 10;
// Lies outside 0 to 100, so one byte can carry either a percentage or the automatic setting.
constexpr uint8_t kBrightnessAuto = 255;

// Three bytes a pixel: 72 x 16 x 3 = 3456 bytes.
constexpr size_t kFrontFrameSize = 72U * 16U * 3U;
constexpr size_t kBackPixels = 160U * 80U;
// Two pixels share a byte, so 160 x 80 = 12800 pixels pack into 6400 bytes.
constexpr size_t kBackFrameSize = kBackPixels / 2U;

#define HTTP_FRAME_HEADERS HTTP_CORS_HEADERS "Content-Type: image/bmp\r\n"

struct ApiDisplayCtx {
    HttpHandlersList_t handlers;
};

// ---- the draw request's body ----------------------------------------------------------------

// A member that may be missing: true when it is there (and then *value holds its string, or
// NULL when it is there but is no string).
bool member_str(struct mg_str obj, const char* path, char** value) {
    *value = nullptr;
    // Presence is tested separately because mg_json_get_str gives NULL both for a missing member
    // and for one that is no string. The caller frees the string.
    if (mg_json_get(obj, path, nullptr) < 0) {
        return false;
    }
    *value = mg_json_get_str(obj, path);
    return true;
}

// "x" and "y": a number that is not negative, kept as its lowest 16 bits (70000 is 4464).
bool position(struct mg_str obj, const char* path, uint16_t* value) {
    double d = 0;
    // Fractions are dropped, so 12.9 becomes 12. The remainder is taken while the number is still
    // a double, because converting a double too large for the integer type is undefined;
    // infinities are refused here for the same reason.
    if (!mg_json_get_num(obj, path, &d) || !isfinite(d) || d < 0) {
        return false;
    }
    *value = static_cast<uint16_t>(static_cast<uint32_t>(fmod(trunc(d), 65536.0)));
    return true;
}

// "timeout": missing, not a number or negative is none; more than the canvas can count is its
// longest.
uint32_t lifetime(struct mg_str obj) {
    double d = 0;
    // Written as a negated comparison so that NaN also counts as none. A fraction below one
    // second, such as 0.5, passes this test but is cut to 0 by the cast.
    if (!mg_json_get_num(obj, "$.timeout", &d) || !(d > 0)) {
        return 0;
    }
    return d >= static_cast<double>(CANVAS_TIMEOUT_MAX_S) ? CANVAS_TIMEOUT_MAX_S
                                                           : static_cast<uint32_t>(d);
}

// Fills the element from its object by the body's rules; false when it breaks one.
bool api_display_draw_parse_element(struct mg_str obj, const char* app_id,
                                    CanvasElement* element) {
    // On false the element may be half filled: what was set so far stays in it, and it stays in
    // the caller's array until the draw handler clears that.
    element->element_id = mg_json_get_str(obj, "$.id");
    if (element->element_id == nullptr) {
        return false;
    }
    element->timeout = lifetime(obj);
    if (!position(obj, "$.x", &element->x) || !position(obj, "$.y", &element->y)) {
        return false;
    }
    char* display = nullptr;
    // A missing display keeps what the new element already holds; one that is present must be
    // exactly "front" or "back", so a number or another word fails the element.
    if (member_str(obj, "$.display", &display)) {
        bool front = display != nullptr && strcmp(display, "front") == 0;
        bool back = display != nullptr && strcmp(display, "back") == 0;
        free(display);
        if (!front && !back) {
            return false;
        }
        element->display = back ? GuiDisplayIdBack : GuiDisplayIdFront;
    }
    // The type is reduced to two flags so that its string can be freed once, ahead of the branches
    // that return.
    char* type = mg_json_get_str(obj, "$.type");
    bool image = type != nullptr && strcmp(type, "image") == 0;
    bool text = type != nullptr && strcmp(type, "text") == 0;
    free(type);
    if (image) {
        element->type = CanvasElementTypeImage;
        // The path in the body is a single file name, not a path: a slash in it fails the check.
        // With app_id "demo" and path "a.png" the element gets /ext/assets/demo/a.png.
        char* path = mg_json_get_str(obj, "$.path");
        // Both names become components of a path under the assets folder
        bool valid = path != nullptr && http_api_is_asset_name_valid(mg_str(path)) &&
                     http_api_is_asset_name_valid(mg_str(app_id));
        if (valid) {
            element->image.file_path =
                tovu_string_alloc_printf("%s/%s/%s", kAssetsFolder, app_id, path);
        }
        free(path);
        return valid;
    }
    if (text) {
        element->type = CanvasElementTypeText;
        // The element keeps this allocated string, so it is not freed here. An empty text is
        // accepted; a missing one, or one that is no string, is not.
        element->text.text_str = mg_json_get_str(obj, "$.text");
        return element->text.text_str != nullptr;
    }
    return false;
}

// The elements of the body in order; false when there are none, too many, or one breaks a rule.
bool parse_elements(struct mg_str body, const char* app_id, CanvasElementsArray_t* elements) {
    int length = 0;
    int offset = mg_json_get(body, "$.elements", &length);
    // An object must be turned away here, since mg_json_next would walk its members just as it
    // walks an array's items.
    if (offset < 0 || length <= 1 || body.buf[offset] != '[') {
        return false;
    }
    struct mg_str array = mg_str_n(body.buf + offset, (size_t)length);
    struct mg_str key;
    struct mg_str value;
    size_t ofs = 0;
    // mg_json_next returns the offset to continue from and 0 at the end, so an empty array runs no
    // pass and fails on the size test below.
    while ((ofs = mg_json_next(array, ofs, &key, &value)) > 0) {
        // Tested before the push, so 32 elements pass and a 33rd fails the whole request rather
        // than being dropped.
        if (elements->size == API_DISPLAY_DRAW_ELEMENTS_MAX) {
            TOVU_LOG_W(TAG, "A draw carries at most %u elements",
                       static_cast<unsigned>(API_DISPLAY_DRAW_ELEMENTS_MAX));
            return false;
        }
        CanvasElement* element = canvas_elements_array_push_new(elements);
        if (!api_display_draw_parse_element(value, app_id, element)) {
            return false;
        }
    }
    return elements->size > 0;
}

// ---- the canvas application -----------------------------------------------------------------

// Whether the running application has that name.
bool running_app_is(Loader* loader, const char* name) {
    TovuString* running = tovu_string_alloc();
    // The name is compared only when the loader could give one; otherwise the answer is false.
    bool is = loader_get_application_name(loader, running) && tovu_string_equal_str(running, name);
    tovu_string_free(running);
    return is;
}

// The canvas, opened: the running one, or one the desktop starts for it (waited for, bounded).
// NULL with the reply sent when there is none to be had.
CanvasApp* open_canvas(struct mg_connection* c) {
    // A canvas that is already up is used at once, without asking the loader or the desktop. On
    // success the record stays open and the caller must close it.
    auto* canvas = static_cast<CanvasApp*>(tovu_record_try_open(RECORD_CANVAS));
    if (canvas != nullptr) {
        return canvas;
    }
    auto* loader = static_cast<Loader*>(tovu_record_open(RECORD_LOADER));
    // Replacing the current application would end this one, so a draw is refused with 423 while it
    // runs.
    bool timer_runs = running_app_is(loader, kTimerAppName);
    tovu_record_close(RECORD_LOADER);
    if (timer_runs) {
        http_reply_error(c, 423, "Loader is occupied by another application");
        return nullptr;
    }
    auto* desktop = static_cast<Desktop*>(tovu_record_open(RECORD_DESKTOP));
    bool queued = desktop_replace_current_app(desktop, kCanvasAppId, "");
    tovu_record_close(RECORD_DESKTOP);
    if (queued) {
        // At 10 ms a step the 5000 ms limit allows 500 tries. The calling thread is held up for as
        // long as this takes. If the desktop did not accept the request, the wait is skipped and
        // 503 follows directly.
        for (uint32_t waited = 0; waited < API_DISPLAY_CANVAS_WAIT_MS; waited += kCanvasPollMs) {
            tovu_delay_ms(kCanvasPollMs);
            canvas = static_cast<CanvasApp*>(tovu_record_try_open(RECORD_CANVAS));
            if (canvas != nullptr) {
                return canvas;
            }
        }
        TOVU_LOG_W(TAG, "The canvas did not start within %u ms",
                   static_cast<unsigned>(API_DISPLAY_CANVAS_WAIT_MS));
    }
    http_reply_error(c, 503, "Failed to load app");
    return nullptr;
}

bool api_display_draw_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char* app_id = mg_json_get_str(hm->body, "$.app_id");
    CanvasElementsArray_t elements;
    canvas_elements_array_init(&elements);
    // The app_id test must come first, because parsing an image element builds a string from it.
    if (app_id == nullptr || !parse_elements(hm->body, app_id, &elements)) {
        http_reply_error(c, 400, "Bad Request");
    } else {
        CanvasApp* canvas = open_canvas(c);
        // On NULL open_canvas has already replied, so nothing more may be sent here.
        if (canvas != nullptr) {
            bool accepted = canvas_show_elements(canvas, app_id, &elements);
            tovu_record_close(RECORD_CANVAS);
            if (accepted) {
                http_reply_ok(c);
            } else {
                http_reply_error(c, 400, "Bad Request");
            }
        }
    }
    // Reached from success and failure alike, so elements parsed before a bad one are released
    // too. app_id is freed last and may be NULL.
    canvas_elements_array_clear(&elements);
    free(app_id);
    return true;
}

bool api_display_delete_callback(const TovuString* path, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    auto* loader = static_cast<Loader*>(tovu_record_open(RECORD_LOADER));
    // loader_stop names no application, so the check keeps a delete from stopping a different one.
    // With no canvas running the reply is still OK, which makes a repeated delete harmless.
    if (running_app_is(loader, kCanvasAppName)) {
        loader_stop(loader);
    }
    tovu_record_close(RECORD_LOADER);
    http_reply_ok(c);
    return true;
}

// ---- brightness -----------------------------------------------------------------------------

// "auto" (255) or a whole number from 0 to 100.
bool parse_brightness(const char* text, uint8_t* value) {
    // Only this exact lower-case word selects automatic; "255" is refused by the limit below. On
    // false the value is left untouched.
    if (strcmp(text, "auto") == 0) {
        *value = kBrightnessAuto;
        return true;
    }
    unsigned v = 0;
    if (text[0] == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        // The limit is tested after each digit, so a long run of digits cannot overflow v: "101"
        // goes 1, 10, 101 and stops there. Leading zeros are allowed, so "007" gives 7.
        v = v * 10U + (unsigned)(*p - '0');
        if (v > 100U) {
            return false;
        }
    }
    *value = (uint8_t)v;
    return true;
}

// The buffer needs at least 5 bytes: strncpy adds the closing zero only when there is room after
// "auto".
void brightness_text(uint8_t value, char* out, size_t size) {
    if (value == kBrightnessAuto) {
        strncpy(out, "auto", size);
    } else {
        snprintf(out, size, "%u", (unsigned)value);
    }
}

bool api_display_get_brightness_callback(const TovuString* path, struct mg_connection* c,
                                         struct mg_http_message* hm, void* context) {
    (void)hm;
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    auto* front = static_cast<FrontDisplaySrv*>(tovu_record_open(RECORD_FRONT_DISPLAY));
    auto* back = static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));
    char front_text[8];
    char back_text[8];
    // Both settings are turned into text while their records are still open; the reply is built
    // from the local copies.
    brightness_text(front_display_get_brightness_setting(front), front_text, sizeof front_text);
    brightness_text(back_display_get_brightness(back), back_text, sizeof back_text);
    tovu_record_close(RECORD_BACK_DISPLAY);
    tovu_record_close(RECORD_FRONT_DISPLAY);
    mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"front\":\"%s\",\"back\":\"%s\"}\n", front_text,
                  back_text);
    return true;
}

// A query variable of at most 4 characters: 1 when it is there, 0 when it is not, -1 when it
// is there but longer.
int brightness_var(struct mg_http_message* hm, const char* name, char* out, size_t size) {
    int n = mg_http_get_var(&hm->query, name, out, size);
    if (n >= 0) {
        return 1;
    }
    // Mongoose returns -3 for a variable that was found but could not be decoded into the buffer.
    // Keeping this apart from a missing one lets the caller refuse it instead of ignoring it.
    return n == -3 ? -1 : 0;
}

bool api_display_set_brightness_callback(const TovuString* path, struct mg_connection* c,
                                         struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    // Room for "auto", the longest value accepted, and its closing zero.
    char front[4 + 1];
    char back[4 + 1];
    int has_front = hm->query.len > 0 ? brightness_var(hm, "front", front, sizeof front) : 0;
    int has_back = hm->query.len > 0 ? brightness_var(hm, "back", back, sizeof back) : 0;
    // At least one display must be named. One that is not named keeps its brightness.
    bool ok = has_front != 0 || has_back != 0;
    uint8_t value = 0;
    if (ok && has_front != 0) {
        ok = has_front > 0 && parse_brightness(front, &value);
        if (ok) {
            auto* display = static_cast<FrontDisplaySrv*>(tovu_record_open(RECORD_FRONT_DISPLAY));
            front_display_set_brightness(display, value);
            tovu_record_close(RECORD_FRONT_DISPLAY);
        }
    }
    // Skipped when front was named but not valid, so the back display is then left alone.
    if (ok && has_back != 0) {
        ok = has_back > 0 && parse_brightness(back, &value);
        if (ok) {
            auto* display = static_cast<BackDisplaySrv*>(tovu_record_open(RECORD_BACK_DISPLAY));
            back_display_set_brightness(display, value);
            tovu_record_close(RECORD_BACK_DISPLAY);
        }
    }
    if (ok) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, "Bad Request");
    }
    return true;
}

} // namespace

void back_buffer_l8_to_l4(const uint8_t* l8, uint8_t* l4, size_t pixels) {
    // An odd count would leave the last pixel without a partner.
    tovu_check(l8 != nullptr && l4 != nullptr && pixels % 2U == 0U);
    for (size_t i = 0; i < pixels / 2U; i++) {
        // Greys 0x12 and 0xAB become 0xA1: the second pixel keeps its upper half in place, the
        // first one's is shifted down.
        l4[i] = (uint8_t)((l8[2 * i + 1] & 0xF0U) | (l8[2 * i] >> 4));
    }
}

bool http_api_streaming_single_frame_callback(const TovuString* path, struct mg_connection* c,
                                              struct mg_http_message* hm, void* context) {
    (void)context;
    if (!tovu_string_empty(path)) {
        return false;
    }
    char display[2 + 1];
    int n = mg_http_get_var(&hm->query, "display", display, sizeof display);
    // The length must be exactly 1, which turns away "01" as well as the negative results for a
    // missing or overlong value.
    if (n != 1 || (display[0] != '0' && display[0] != '1')) {
        http_reply_error(c, 400, "Wrong display");
        return true;
    }
    bool front = display[0] == '0';
    size_t size = front ? kFrontFrameSize : kBackFrameSize;
    auto* frame = static_cast<uint8_t*>(malloc(size));
    auto* gui = static_cast<Gui*>(tovu_record_open(RECORD_GUI));
    // The lock covers fetching the buffer and copying it, so the picture comes from one moment.
    // Encoding and sending work on the copy after the unlock and do not hold up drawing.
    gui_lock(gui);
    const uint8_t* buffer =
        gui_display_get_frame_buffer(gui, front ? GuiDisplayIdFront : GuiDisplayIdBack);
    if (front) {
        memcpy(frame, buffer, size);
    } else {
        back_buffer_l8_to_l4(buffer, frame, kBackPixels);
    }
    gui_unlock(gui);
    tovu_record_close(RECORD_GUI);
    // Base64 turns each started group of 3 bytes into 4 characters, and mbedtls needs one more
    // byte for a closing zero: 3456 bytes need 4609, and 6400 need 8537.
    size_t encoded_size = 4U * ((size + 2U) / 3U) + 1U;
    auto* encoded = static_cast<unsigned char*>(malloc(encoded_size));
    size_t encoded_length = 0;
    tovu_check(mbedtls_base64_encode(encoded, encoded_size, &encoded_length, frame, size) == 0);
    free(frame);
    mg_http_reply(c, 200, HTTP_FRAME_HEADERS, "%.*s\r\n", (int)encoded_length,
                  (const char*)encoded);
    free(encoded);
    return true;
}

void* http_api_display_alloc(void) {
    // Zeroed memory gives the handler list an empty start before the table's rows are added.
    auto* ctx = static_cast<ApiDisplayCtx*>(calloc(1, sizeof(ApiDisplayCtx)));
    http_handler_add_table(&ctx->handlers, handlers_display, handlers_display_count);
    return ctx;
}

void http_api_display_free(void* context) {
    auto* ctx = static_cast<ApiDisplayCtx*>(context);
    // The list is a member of the context, so it is released before the memory that holds it.
    http_handler_list_free(&ctx->handlers);
    free(ctx);
}

bool http_api_display_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context) {
    return http_handle_request(path, &static_cast<ApiDisplayCtx*>(context)->handlers, c, hm);
}

// The same name may appear twice because the method is part of the row: POST draws, DELETE clears.
const HttpHandler handlers_display[] = {
    {"draw", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_display_draw_callback, NULL}}},
    {"draw", "DELETE", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_display_delete_callback, NULL}}},
    {"brightness", "GET", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_display_get_brightness_callback, NULL}}},
    {"brightness", "POST", HttpHandlerCustom,
     {.custom = {NULL, NULL, api_display_set_brightness_callback, NULL}}},
};

// Must be computed here, where the array's length is known; the header declares the array without
// one.
const size_t handlers_display_count = sizeof handlers_display / sizeof handlers_display[0];
