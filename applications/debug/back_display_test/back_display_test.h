/**
 * @file back_display_test.h
 * The back display test's drawing: one of its 13 patterns in one of its 16 greys on a 160 x 80
 * canvas, and the patterns' names. Called under the GUI lock.
 */
#pragma once

#include "canvas.h"

#include <stdint.h>

/** Begin, clear, line width 1, the pattern in the grey of index `color`, end. A null canvas, a
 *  colour above 15 or a pattern above 12 halts. */
void back_display_test_canvas_update(Canvas* canvas, uint8_t pattern, uint8_t color);

/** The pattern's name; a pattern above 12 halts. */
const char* back_display_test_pattern_to_string(uint8_t pattern);
