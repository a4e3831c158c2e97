/**
 * @file back_display.h
 * The back display service: the 160 x 80 grey OLED behind its SSD1320 controller.
 *
 * The GUI hands over 8-bit grey frames (back_display_draw); they are converted to the
 * controller's 4-bit format in the caller's thread and sent by the service "BackDisplaySrv" on
 * the next rising edge of the controller's frame signal, so that no frame is torn. The contrast
 * follows a stored brightness (0 to 100 %) or, in automatic mode (255), the light level of
 * "light_sensor_events". The panel sleeps while any holder asks for it. The service publishes
 * itself as the record "back_display".
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_BACK_DISPLAY "back_display"

#define BACK_DISPLAY_WIDTH 160U
#define BACK_DISPLAY_HEIGHT 80U
/** The brightness that follows the light level. */
#define BACK_DISPLAY_BRIGHTNESS_AUTO 255

typedef struct BackDisplaySrv BackDisplaySrv;

/** Converts a frame of 160 x 80 bytes (one 8-bit grey value a pixel, rows from the top) for the
 *  next frame signal. Any thread but the service's own; null arguments halt. */
void back_display_draw(BackDisplaySrv* display, const uint8_t* frame);

/** 0 to 100 %, or BACK_DISPLAY_BRIGHTNESS_AUTO; stored in the service's settings. */
void back_display_set_brightness(BackDisplaySrv* display, uint8_t brightness);
uint8_t back_display_get_brightness(BackDisplaySrv* display);

/** A holder asks for sleep (true) or gives its request back (false); the panel is off while any
 *  request is in force. Calls must be paired. */
void back_display_sleep_mode(BackDisplaySrv* display, bool sleep);

uint32_t back_display_get_width(void);
uint32_t back_display_get_height(void);

#ifdef __cplusplus
}

/** Entry of the service thread "BackDisplaySrv" (a services-table row, C++ linkage). */
int32_t back_display_srv(void* context);
#endif
