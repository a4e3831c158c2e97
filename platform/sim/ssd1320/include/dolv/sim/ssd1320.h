// The SSD1320 grey-scale OLED controller of the 160 x 80 back display, on SPI1.
//
// A frame counts only while its chip select (PA6) is low; the data/command pin (PC4) sampled at
// the frame's last bit tells a command byte (low) from a display-data byte (high). The
// controller accepts SPI modes 0 and 3 only (other frames are counted as format errors).
// Commands are decoded with their parameter counts (display off/on, clock, multiplex, offset,
// start line, remaps, COM configuration, contrast, pre-charge, VCOMH, IREF, the grey-scale table,
// addressing mode, column and row windows, entire-display-on and inverse); an unknown command is
// counted. Display data fills the graphic memory (80 column addresses of two 4-bit pixels by
// 160 rows) inside the window, in the addressing mode's order, wrapping inside the window.
//
// The panel: 160 x 80 pixels, row y showing memory row y, pixel x the low (even x) or high (odd
// x) nibble of column address x / 2. It lights only while the display is on and the panel
// supply (PA0) is high.
//
// Host code, core context only.
#pragma once

#include "dolv/sim/gpio.h"
#include "dolv/sim/spi.h"

#include <array>
#include <cstdint>
#include <vector>

namespace dolv::sim {

class Ssd1320 final : public SpiDevice {
public:
    static constexpr unsigned kWidth = 160, kHeight = 80;
    static constexpr unsigned kColumns = 80, kRows = 160; // graphic memory

    Ssd1320();

    void spi_frame(uint8_t byte, bool cpol, bool cpha) override;

    // The grey level (0-15) in memory behind panel pixel (x, y).
    uint8_t pixel(unsigned x, unsigned y) const;
    // What the panel shows there: 0 while dark; entire-display-on and inverse applied.
    uint8_t shown(unsigned x, unsigned y) const;
    bool display_on() const { return display_on_; }
    bool panel_powered() const;
    bool lit() const { return display_on_ && panel_powered(); }

    uint8_t contrast() const { return contrast_; }
    uint8_t multiplex() const { return multiplex_; }
    uint8_t display_offset() const { return offset_; }
    uint8_t start_line() const { return start_line_; }
    uint8_t addressing_mode() const { return addressing_; }
    const std::array<uint8_t, 15>& grey_table() const { return grey_; }
    // Parameter bytes of the last command of this code (empty when never received).
    const std::vector<uint8_t>& last_parameters(uint8_t command) const {
        return params_[command];
    }
    unsigned commands() const { return commands_; }
    unsigned unknown_commands() const { return unknown_; }
    unsigned format_errors() const { return format_errors_; }
    uint64_t data_bytes() const { return data_bytes_; }

private:
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);

    std::array<uint8_t, kColumns * kRows> ram_{};
    bool display_on_ = false;
    bool entire_on_ = false;
    bool inverse_ = false;
    uint8_t contrast_ = 0x7F, multiplex_ = 0x9F, offset_ = 0, start_line_ = 0, addressing_ = 0;
    std::array<uint8_t, 15> grey_{};
    uint8_t col_start_ = 0, col_end_ = kColumns - 1, row_start_ = 0, row_end_ = kRows - 1;
    uint8_t col_ = 0, row_ = 0;

    uint8_t command_ = 0;
    int needed_ = -1; // parameter bytes still due (-1: none pending)
    std::vector<uint8_t> collecting_;
    std::array<std::vector<uint8_t>, 256> params_;
    unsigned commands_ = 0, unknown_ = 0, format_errors_ = 0;
    uint64_t data_bytes_ = 0;
};

} // namespace dolv::sim
