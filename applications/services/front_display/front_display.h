/**
 * @file front_display.h
 * The front display service "FrontDisplaySrv" (record "front_display"): it owns the 72 x 16 RGB
 * LED matrix, takes finished frames from the GUI by hand-over, keeps the newest and sends it to
 * the LED driver as soon as the previous transfer has ended; it sets the brightness from its
 * setting or, in automatic mode, from the light level, and stops and restarts the matrix when
 * the supply's power-good line drops and returns.
 *
 * A frame is 3456 bytes: 72 x 16 pixels, row after row, each pixel blue, green, red.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_FRONT_DISPLAY "front_display"
/** The brightness setting that follows the light level. */
#define FRONT_DISPLAY_BRIGHTNESS_AUTO 255U

typedef struct FrontDisplaySrv FrontDisplaySrv;

/** Hands a 3456-byte frame over: returns once the service has copied it (the caller may reuse
 *  its buffer then). Null arguments are failed checks. */
void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame_buffer);

/** Sets the brightness (0 to 100 percent, or 255 for automatic) and stores it in the setting;
 *  does not wait. */
void front_display_set_brightness(FrontDisplaySrv* display, uint8_t brightness);

/** The stored setting (0 to 100, or 255 for automatic). */
uint8_t front_display_get_brightness_setting(FrontDisplaySrv* display);

/** The brightness in percent in force: the setting, or in automatic mode
 *  min(25 + floor(0.75 x L x L), 100) with L the light level (at most 10). */
uint8_t front_display_get_brightness(FrontDisplaySrv* display);

#ifdef __cplusplus
}

/** Entry of the service thread "FrontDisplaySrv" (a services-table row, C++ linkage). */
int32_t front_display_srv(void* context);
#endif
