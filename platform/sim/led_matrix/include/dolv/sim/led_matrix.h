// The front LED matrix of the board: 72 x 16 RGB LEDs driven by a chain of nine constant-current
// driver chips with 16-bit grey levels and two frame memories each, a 74HC595 whose outputs
// select one of 24 scan lines through three 3-to-8 decoders, and the matrix supply switched and
// sensed on PB12.
//
// Wiring (what the firmware's encoding must match):
// - the chain's data clock, data and latch enable come from OCTOSPI1 (CLK, IO0, IO1); the chip
//   next to the microcontroller is chip 0; chip i drives colour i % 3 (red, green, blue) of
//   column group i / 3 (columns 0-23, 24-47, 48-71);
// - channel k of a chip drives row 15 - k for k < 8 and row k - 8 for k >= 8;
// - scan line j lights column j of every group; the 74HC595 (SPI2 on PB13 / PC1, latched by the
//   rising edge of PA1) holds the decoder inputs: bit 0, 1 and 6 enable decoders A, B and C
//   (lines 0-7, 8-15, 16-23), bits 4, 3 and 2 are the address (A0, A1, A2), bit 5 blanks; any
//   other pattern lights no line (two enables at once: none, the lines would ghost);
// - the chips' grey-scale clock is TIM8's burst on PB2, one burst per scan line.
//
// Each chip shifts the data line in at every rising clock (the chain passes bit 15 on to the
// next chip) and counts the clocks while LE is high; when LE falls (at a clock with LE low, or
// when the clock stops and the lines drop) the count is the command:
//   1 data latch: the 16 bits go to the back frame memory at the write position (scan line
//     position / 16, channel position % 16), which advances; after 384 latches the frame is
//     complete; a latch after that starts a new frame at position 0;
//   3 Vsync: a complete frame becomes the shown one (the memories swap); the write position and
//     the scan line counter restart;
//   4, 6, 8, 10 (2): write configuration register 1 to 4 (5, debug) from the 16 bits, 12 / 13:
//     enable / disable operation, each only right after a 14 (pre-active); otherwise ignored
//     and counted as refused; 14 pre-active; the read commands and 15 have no effect here;
//   any other count is ignored and counted as a stray command.
// Configuration register 1: bits 8-12 scan lines - 1, bits 4-5 data mapping; 2: bits 0-7 current
// gain, bit 8 current divided by 4 when clear, bit 9 ghost optimisation off, bits 10-14
// blanking; 3: bits 0-1 test, bit 2 frame update on complete frames, bits 4-7 PWM addition,
// bit 8 register enable, bits 12-14 test; 4: bit 0 mapping, bit 14 PWM addition enable.
// With bit 2 of register 3 set, a complete frame is also shown at the next end of a scan cycle.
//
// At each grey-clock burst of 138 pulses (one scan line) the chips show scan line S (their
// counter, which then advances and wraps after configuration 1's scan lines) on the physical
// line the 74HC595 selects, provided that the chips are enabled and the latch rose after the
// previous burst had ended. A pixel is lit with the grey levels of the shown memory at the line
// it was last shown with, during the last two scan cycles (a stopped scan shows nothing).
// While the supply is off (PB12 low) the chips lose their registers and memories.
//
// Host code, core context only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dolv::sim {

constexpr unsigned kMatrixWidth = 72;
constexpr unsigned kMatrixHeight = 16;
constexpr unsigned kMatrixChips = 9;
constexpr unsigned kMatrixScanLines = 24;

struct LedPixel {
    uint16_t red, green, blue; // grey levels as the LEDs show them (0: dark)
    bool operator==(const LedPixel&) const = default;
};

struct LedChipState {
    std::array<uint16_t, 6> cfg; // index 1-5: configuration registers as decoded
    bool enabled;                // operation enabled
    unsigned refused_commands;   // configuration writes without pre-active
    unsigned stray_commands;     // LE counts that are no command
    unsigned vsyncs;             // Vsync commands received
    unsigned frames_shown;       // memory swaps
};

class LedMatrix;

// Attaches the matrix and the models it needs (OCTOSPI1, SPI2, TIM5, TIM8, GPIO), once per
// process; later calls return the same matrix.
LedMatrix& attach_led_matrix();
LedMatrix* led_matrix();

// What the viewer sees at this moment.
LedPixel led_matrix_pixel(unsigned x, unsigned y);
// The matrix as 16 lines of 72 characters: '.' dark, else the lit colours: R, G, B, Y (red and
// green), M (red and blue), C (green and blue), W (all three).
std::string led_matrix_text();
// The matrix as a PNG, each LED a `scale` x `scale` square (1 to 32) with its colour as a person
// would see it (the grey level with the eye's response, 8 bits). False (with `error`) when the
// image cannot be made or written; the file is written whole (temporary file, then renamed).
bool led_matrix_write_png(const std::string& path, unsigned scale, std::string& error);
// The same PNG in memory.
bool led_matrix_png(unsigned scale, std::vector<unsigned char>& png, std::string& error);
// The chain's chip `i` (0: next to the microcontroller).
LedChipState led_matrix_chip(unsigned i);
// The matrix supply's power-good output: false pulls PB12 low (a supply fault).
void led_matrix_set_power_good(bool good);
bool led_matrix_power_good();
// Scan lines shown since attach (bursts that lit a line).
uint64_t led_matrix_lines_shown();

} // namespace dolv::sim
