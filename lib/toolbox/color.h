/**
 * @file color.h
 * Colour of a pixel as the displays take it, and its conversion from 0xRRGGBB.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} Color;

/** Splits 0xRRGGBB; a value above 0xFFFFFF halts the system. */
Color color_hex_to_rgb(uint32_t hex);

#ifdef __cplusplus
}
#endif
