/**
 * @file http_api_display.h
 * The display endpoints under "/api": drawing texts and images on both displays through the
 * canvas application (draw, delete), the brightness of both displays, and one raw picture of
 * either screen ("screen"). Web server thread.
 */
#pragma once

#include "web_server.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The most elements one draw request may carry. */
#define API_DISPLAY_DRAW_ELEMENTS_MAX 32U
/** How long a draw waits for the canvas application to publish its record. */
#define API_DISPLAY_CANVAS_WAIT_MS 5000U

/** The "display" row: the context holding the list of handlers_display. */
void* http_api_display_alloc(void);
void http_api_display_free(void* context);
/** Walks handlers_display with the remaining path. */
bool http_api_display_callback(const TovuString* path, struct mg_connection* c,
                               struct mg_http_message* hm, void* context);

/** The "screen" row: GET (any method) /api/screen?display=0 or 1, the front frame as it is or
 *  the back frame at four bits a pixel, in base64. */
bool http_api_streaming_single_frame_callback(const TovuString* path, struct mg_connection* c,
                                              struct mg_http_message* hm, void* context);

/** The back display's 8-bit grey frame (width x height bytes, an even count) at four bits a
 *  pixel: byte i holds pixel 2i in its low nibble and pixel 2i+1 in its high one, each the upper
 *  four bits of its grey. */
void back_buffer_l8_to_l4(const uint8_t* l8, uint8_t* l4, size_t pixels);

extern const HttpHandler handlers_display[];
extern const size_t handlers_display_count;

#ifdef __cplusplus
}
#endif
