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
// Refresh: from the first display-on, the controller scans its memory once every
// kFramePeriodNs, and goes on while the display is off (the panel is dark, the timing runs on).
// Each refresh begins with a blanking time of kBlankingNs, during which the frame signal FR
// (PC5, an output of the controller) is high; then the panel's rows 0 to 79 are taken from
// memory one after another, evenly over the rest of the period. Before the first display-on FR
// is low. What a refresh took from memory is kept once it ends (refreshed_pixel), and a refresh
// whose rows do not all show memory as it was at one instant (a write overtook the scan, or the
// scan overtook a write) counts as torn.
//
// Host code, core context only.
#pragma once

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/spi.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace dolv::sim {

class Ssd1320 final : public SpiDevice {
public:
    static constexpr unsigned kWidth = 160, kHeight = 80;
    static constexpr unsigned kColumns = 80, kRows = 160; // graphic memory
    static constexpr uint64_t kFramePeriodNs =
        10'000'000; // about 100 Hz with the init table's clock
    static constexpr uint64_t kBlankingNs = 500'000;

    Ssd1320();
    ~Ssd1320() override;
    Ssd1320(const Ssd1320&) = delete;
    Ssd1320& operator=(const Ssd1320&) = delete;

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
    const std::vector<uint8_t>& last_parameters(uint8_t command) const { return params_[command]; }
    unsigned commands() const { return commands_; }
    unsigned unknown_commands() const { return unknown_; }
    unsigned format_errors() const { return format_errors_; }
    uint64_t data_bytes() const { return data_bytes_; }

    // Refreshes completed since power-on, those of them torn, and the grey level (0-15, from
    // memory) that the last completed refresh showed at panel pixel (x, y).
    uint64_t refreshes() const { return refreshes_; }
    uint64_t torn_refreshes() const { return torn_; }
    uint8_t refreshed_pixel(unsigned x, unsigned y) const;
    // Called at the end of every refresh (core context), after refreshes() counts it.
    void set_refresh_observer(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    void command_byte(uint8_t byte);
    void execute();
    void data_byte(uint8_t byte);
    void set_display_on(bool on);
    void start_refresh();
    void end_refresh();
    void latch_rows(uint64_t now_ps);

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

    // The scan.
    PinDriver fr_;
    cpu::EventId refresh_event_ = 0, blanking_event_ = 0;
    bool scanning_ = false;
    uint64_t refresh_start_ps_ = 0;
    unsigned latched_ = 0;                           // panel rows taken from memory in this refresh
    std::array<uint64_t, kHeight> last_write_ps_{};  // per memory row 0-79
    std::array<uint64_t, kHeight> written_before_{}; // last write before the row was taken
    std::array<uint64_t, kHeight> written_after_{};  // first write after it (0: none yet)
    std::array<uint64_t, kHeight> latch_ps_{};
    std::array<uint8_t, kColumns * kHeight> scan_{};  // rows taken so far
    std::array<uint8_t, kColumns * kHeight> shown_{}; // the last completed refresh
    uint64_t refreshes_ = 0, torn_ = 0;
    std::function<void()> observer_;
};

} // namespace dolv::sim
