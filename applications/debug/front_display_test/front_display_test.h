/**
 * @file front_display_test.h
 * The front display test's drawing: one of its 14 patterns in one of its 7 colours on a 72 x 16
 * canvas, and the names it shows. Called under the GUI lock.
 */
#pragma once

#include "canvas.h"

#include <stdint.h>

/** Begin, clear, the pattern in the colour, end. A null canvas, a pattern above 13 or a colour
 *  above 6 halts. */
void front_display_test_set(Canvas* canvas, uint8_t pattern, uint8_t color);

/** The pattern's name; a pattern above 13 halts. */
const char* front_display_get_pattern_str(uint8_t pattern);

/** The colour's name; a colour above 6 halts. */
const char* front_display_get_color_str(uint8_t color);
