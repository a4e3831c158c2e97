/**
 * @file http_api_streaming.h
 * Screen streaming: GET /api/screen/ws opens a WebSocket on which the device sends the picture
 * of one of its displays about ten times a second, to at most API_STREAMING_CLIENTS_MAX clients.
 *
 * A client chooses its display with a text message {"display": 0} (front) or {"display": 1}
 * (back) and is answered with a status text ("Start streaming...", "Change screen", "Same screen
 * ignore", "Wrong display value", "Unknown client state"). Frames come as binary messages, each
 * one run-length encoded frame (toolbox/rle.h) without a header: the front frame's 3456 bytes
 * (blue, green, red) in blocks of 3, or the back frame at four bits a pixel (6400 bytes) in
 * blocks of 2. In dual-screen mode (clients on both displays) each display gets every second
 * frame.
 *
 * The thread "FrameUpd" runs while a client is connected: it captures the chosen display under
 * the GUI lock, encodes it and wakes the connections that watch that display; the web server
 * thread sends. Every API_STREAMING_HEARTBEAT_MS each client is pinged; one that has not
 * answered by the next heartbeat is closed. A client whose previous frame still waits to be
 * sent gets no new one, so one that stops reading holds at most a frame.
 */
#pragma once

#include "web_server.h"

#ifdef __cplusplus
extern "C" {
#endif

#define API_STREAMING_CLIENTS_MAX 4U
#define API_STREAMING_HEARTBEAT_MS 10000U
/** The pause of "FrameUpd" after each frame. */
#define API_STREAMING_FRAME_PERIOD_MS 100U
/** The longest wait for the frame buffers' mutex before a send or a cycle is skipped. */
#define API_STREAMING_MUTEX_WAIT_MS 10U
/** The room of an encoded frame (an encoding that would reach it is not sent) and of a
 *  captured one. */
#define API_STREAMING_COMPRESSED_SIZE 7000U
#define API_STREAMING_RAW_SIZE 6400U

/** The route's context (ApiStreamingCtx): made once with the API's route list. */
void* http_api_streaming_ws_alloc(void);
void http_api_streaming_ws_free(void* context);

/** /api/screen/ws, any method: the WebSocket upgrade (a request without "Sec-WebSocket-Key" is
 *  not handled; a fifth client gets 400 "Exceed max clients count"). */
bool http_api_streaming_ws_callback(const TovuString* path, struct mg_connection* c,
                                    struct mg_http_message* hm, void* context);

/** The row of the API table. */
#define HTTP_API_STREAMING_ROW                                                                     \
    {"screen/ws", "*", HttpHandlerCustom,                                                          \
     {.custom = {http_api_streaming_ws_alloc, http_api_streaming_ws_free,                          \
                 http_api_streaming_ws_callback, NULL}}}

#ifdef __cplusplus
}
#endif
