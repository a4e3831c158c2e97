// The front LED matrix: driver chain, row-scan shift register and supply.

#include "dolv/sim/led_matrix.h"

#include "dolv/cpu.h"
#include "dolv/sim/gpio.h"
#include "dolv/sim/octospi.h"
#include "dolv/sim/spi.h"
#include "dolv/sim/tim.h"

#include <lodepng.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace dolv::sim {

namespace {

// Outputs of one driver chip. A data latch fills one output's word for one line, so a full frame
// takes 16 latches for each scan line.
constexpr unsigned kChannels = 16;
constexpr unsigned kFrameLatches = kMatrixScanLines * kChannels; // 384
// A burst with fewer pulses than this still moves the line counters on, but burst() does not
// record its line as shown.
constexpr unsigned kLineGclks = 138;
constexpr Pin kPowerPin = pin('B', 12);

// The values are the numbers of clocks counted with the latch line high, so they cannot be
// renumbered. command() also computes with them: configuration writes 1 to 4 must stay at 4, 6, 8
// and 10.
enum Command : unsigned {
    kDataLatch = 1,
    kWriteCfg5 = 2,
    kVsync = 3,
    kWriteCfg1 = 4,
    kWriteCfg2 = 6,
    kWriteCfg3 = 8,
    kWriteCfg4 = 10,
    kEnOp = 12,
    kDisOp = 13,
    kPreactive = 14,
};

// One driver chip with two frame memories. Latches fill memory[front ^ 1] while pixel() reads
// memory[front], so a frame being written stays out of sight until swap().
struct Chip {
    uint16_t shift = 0;
    std::array<uint16_t, 6> cfg{};
    bool preactive = false;
    bool enabled = false;
    std::array<std::array<uint16_t, kChannels>, kMatrixScanLines> memory[2]{};
    unsigned front = 0;
    unsigned write_position = 0;
    bool complete = false;
    unsigned line = 0;
    bool restart_lines = false;
    unsigned refused = 0, stray = 0, vsyncs = 0, swaps = 0;

    // The field in bits 8 to 12 holds the count less one: 0x1700 gives 23 + 1 = 24 lines. The
    // result runs from 1 to 32 and can exceed kMatrixScanLines, which is why pixel() checks the
    // line before it indexes the memory.
    unsigned scan_lines() const { return ((cfg[1] >> 8) & 0x1Fu) + 1; }

    void swap() {
        front ^= 1u;
        write_position = 0;
        complete = false;
        ++swaps;
    }

    // Runs the command for a latch pulse of n clocks. The caller must have loaded `shift` with
    // this chip's 16 bits first, because latches and configuration writes take their value from
    // it.
    void command(unsigned n) {
        switch (n) {
            case kDataLatch:
                // After the last latch the position stays at 384 until a swap or a Vsync. A
                // further latch before that starts the frame over and withdraws `complete`, so a
                // half overwritten frame is not swapped in.
                if (write_position >= kFrameLatches) {
                    write_position = 0;
                    complete = false;
                }
                memory[front ^ 1u][write_position / kChannels][write_position % kChannels] = shift;
                if (++write_position == kFrameLatches) {
                    complete = true;
                }
                return;
            case kVsync:
                ++vsyncs;
                // A Vsync that comes before the frame is full swaps nothing: the old frame stays
                // in view, and the next latch starts again at position 0.
                if (complete) {
                    swap();
                }
                write_position = 0;
                restart_lines = true;
                return;
            case kPreactive:
                preactive = true;
                return;
            case kWriteCfg1:
            case kWriteCfg2:
            case kWriteCfg3:
            case kWriteCfg4:
            case kWriteCfg5:
            case kEnOp:
            case kDisOp:
                // One kPreactive admits one guarded command. Latches and Vsyncs in between leave
                // it standing; a guarded command without it is counted as refused and changes
                // nothing.
                if (!preactive) {
                    ++refused;
                    return;
                }
                preactive = false;
                if (n == kEnOp || n == kDisOp) {
                    enabled = n == kEnOp;
                } else {
                    // Counts 4, 6, 8 and 10 give indexes 1 to 4, for example 10 / 2 - 1 = 4. Count
                    // 2 would give 0, so it is sent to index 5 by itself.
                    cfg[n == kWriteCfg5 ? 5 : n / 2 - 1] = shift;
                }
                return;
            case 5:
            case 7:
            case 9:
            case 11:
            case 15:
                return; // reads and the memory test: nothing the LEDs show
            default:
                ++stray;
                return;
        }
    }
};

} // namespace

class LedMatrix final : public OctospiDevice, public SpiDevice {
public:
    // The callbacks registered here keep `this`, so the object must stay at its address for as
    // long as they can run; attach_led_matrix() creates it on the heap and does not delete it.
    LedMatrix() {
        attach_gpio();
        attach_octospi1();
        set_octospi1_device(this);
        attach_spi2().set_device(this);
        attach_scan_timers();
        tim5_on_period_end([this] { period_end(); });
        tim8_on_burst([this](unsigned pulses, uint64_t period) { burst(pulses, period); });
        tim5_on_quiet([this] { return steady(); });
        // The level is read once here because the watch below deals with changes; without it a
        // supply that is already up would count as off.
        powered_ = pin_level(kPowerPin);
        watch_pin(kPowerPin, [this](bool level) {
            if (!level) {
                power_off();
            }
            powered_ = level;
        });
    }

    // ---- The chain --------------------------------------------------------------------------
    // The data line shifts into chip 0's register, whose top bit shifts on into chip 1's, and so
    // on; the clocks with the latch line high are counted, and the latch line's fall runs the
    // command of that count in every chip. The clocks between two falls shift at once.
    void octospi_clocks(unsigned clocks, uint8_t data, uint8_t le) override {
        if (!powered_) {
            return;
        }
        uint8_t pending = 0;
        unsigned pending_clocks = 0;
        // The first clock is in the highest bit. With 4 clocks, data 1010 and latch 1100, the
        // first two clocks raise the count to 2; at the third the latch line is low, so bits 10
        // enter the chain and command 2 runs, and the last two bits follow after it. The count
        // outlives the call, so a command may span several bytes.
        for (unsigned k = clocks; k-- > 0;) {
            bool le_high = (le >> k) & 1u;
            if (!le_high && le_count_ > 0) {
                shift_in(pending, pending_clocks);
                pending = 0;
                pending_clocks = 0;
                execute();
            }
            pending = uint8_t(pending << 1 | ((data >> k) & 1u));
            ++pending_clocks;
            if (le_high) {
                ++le_count_;
            }
        }
        shift_in(pending, pending_clocks);
    }

    void octospi_idle() override {
        // The lines drop low when the clock stops, which is a fall of the latch line too. Without
        // this a command whose last clock ends the burst would wait for the next byte.
        if (powered_ && le_count_ > 0) {
            execute();
        }
    }

    // ---- The 74HC595 ------------------------------------------------------------------------
    void spi_frame(uint8_t byte, bool cpol, bool cpha) override {
        // It shifts on the rising clock edge: with the data changing on that edge (modes 1 and
        // 2) it takes each bit one clock late.
        if (cpol != cpha) {
            byte = uint8_t(byte >> 1 | (last_bit_ << 7));
        }
        last_bit_ = byte & 1u;
        // The byte stays in the shift stage; the outputs change when period_end() copies it over.
        shift_595_ = byte;
    }

    // ---- Scanning ---------------------------------------------------------------------------
    void period_end() {
        uint32_t rise = 0;
        if (!tim5_latch_configured(&rise)) {
            return; // no latch edge: the outputs keep what they hold
        }
        // The pulse rose at count `rise` of the period that just ended.
        uint64_t rise_offset = uint64_t(rise) * tim5_tick_ps();
        // The row outputs change in the dark if the latch edge comes at or after the end of the
        // pulse burst. With a burst of 690,000 ps, an edge at 1,000,000 ps is dark and one at
        // 500,000 ps is not. last_burst_ps_ must still belong to the ended period, so this has to
        // run before the next burst() replaces it.
        latch_in_dark_ = rise_offset >= last_burst_ps_;
        outputs_595_ = shift_595_;
    }

    void burst(unsigned pulses, uint64_t period_ps) {
        // Stored even without power, since period_end() goes on comparing latch edges with it.
        last_burst_ps_ = uint64_t(pulses) * period_ps;
        if (!powered_) {
            return;
        }
        int physical = decode(outputs_595_);
        Chip& c0 = chips_[0];
        unsigned shown = c0.line;
        // A line lights if the burst is long enough, the last latch fell in the dark and the
        // decoders select exactly one row.
        bool lit = pulses >= kLineGclks && latch_in_dark_ && physical >= 0;
        for (Chip& c : chips_) {
            if (c.restart_lines) {
                c.line = 0;
                c.restart_lines = false;
            }
        }
        // Read after a pending restart and before the counters advance, so it is the line this
        // burst shows. Chip 0 stands for the whole chain here.
        shown = c0.line;
        if (lit) {
            // Ties the lit row to the memory line shown on it; the two differ when the row scan
            // and the chips' counters are out of step, and pixel() then shows the picture
            // displaced.
            shown_line_[unsigned(physical)] = shown;
            shown_at_ps_[unsigned(physical)] = cpu::now_ps();
            shown_valid_[unsigned(physical)] = true;
            ++lines_shown_;
        }
        // The counters advance on an unlit burst as well, so a dark burst uses up a line.
        for (Chip& c : chips_) {
            c.line = c.line + 1;
            if (c.line >= c.scan_lines()) {
                c.line = 0;
                // The end of a scan cycle: a complete frame is shown when the chips update on
                // their own.
                if ((c.cfg[3] & 0x4u) && c.complete) {
                    c.swap();
                }
            }
        }
    }

    LedPixel pixel(unsigned x, unsigned y) {
        LedPixel p{0, 0, 0};
        if (x >= kMatrixWidth || y >= kMatrixHeight || !powered_) {
            return p;
        }
        unsigned physical = x % kMatrixScanLines, group = x / kMatrixScanLines;
        // A row counts as lit for two full scans after its last burst. While TIM5 is parked no age
        // limit applies, and the same window runs from `resumed`, as the old time stamps need a
        // new scan to be renewed.
        uint64_t window = 2ull * kMatrixScanLines * tim5_period_ps(), resumed = 0;
        bool parked = tim5_parked(&resumed);
        uint64_t now = cpu::now_ps();
        bool recent = now - shown_at_ps_[physical] <= window || now - resumed <= window;
        if (!shown_valid_[physical] || !(parked || recent)) {
            return p;
        }
        unsigned line = shown_line_[physical];
        // The channels run in two halves: y 0 to 7 map to channels 8 to 15, and y 8 to 15 map to
        // channels 7 down to 0.
        unsigned channel = y >= 8 ? 15 - y : y + 8;
        uint16_t grey[3];
        for (unsigned colour = 0; colour < 3; ++colour) {
            const Chip& c = chips_[group * 3 + colour];
            grey[colour] = (c.enabled && line < kMatrixScanLines) ? c.memory[c.front][line][channel]
                                                                  : uint16_t(0);
        }
        return LedPixel{grey[0], grey[1], grey[2]};
    }

    // Nothing in the chips waits for the next scan lines: no frame half written or waiting to
    // be shown, no Vsync to act on, no command half clocked.
    bool steady() const {
        if (le_count_ != 0) {
            return false;
        }
        for (const Chip& c : chips_) {
            if (c.write_position != 0 || c.complete || c.restart_lines) {
                return false;
            }
        }
        return true;
    }

    LedChipState chip(unsigned i) {
        // The index wraps instead of running past the array: 10 gives chip 1.
        const Chip& c = chips_[i % kMatrixChips];
        return LedChipState{c.cfg, c.enabled, c.refused, c.stray, c.vsyncs, c.swaps};
    }

    // Works through the pin: the driver held in fault_ pulls it low and the pin watch then clears
    // the chips. Repeated calls with false keep the one driver; true releases it.
    void set_power_good(bool good) {
        if (good) {
            fault_.reset();
        } else if (!fault_) {
            fault_ = std::make_unique<PinDriver>(kPowerPin, Drive::Low);
        }
    }

    bool power_good() const { return !fault_; }

    uint64_t lines_shown() const { return lines_shown_; }

private:
    // The chain's shift registers as one 144-bit register: chip i's 16 bits are bits 16 i to
    // 16 i + 15, in three words of 64 bits (the last one holds chip 8 alone).
    static_assert(kMatrixChips == 9, "the chain's register holds nine chips");
    void shift_in(uint8_t bits, unsigned n) {
        // With n = 0 the shifts by 64 - n below would be shifts by 64, which C++ leaves undefined.
        if (n == 0) {
            return;
        }
        // The top word goes first because each word needs the old top bits of the word below it.
        // The mask keeps chip 8's 16 bits and drops what leaves the end of the chain.
        chain_[2] = ((chain_[2] << n) | (chain_[1] >> (64 - n))) & 0xFFFFu;
        chain_[1] = (chain_[1] << n) | (chain_[0] >> (64 - n));
        chain_[0] = (chain_[0] << n) | (bits & ((1u << n) - 1u));
    }

    void execute() {
        unsigned n = le_count_;
        // Cleared at once, or the next low clock would run the same command again.
        le_count_ = 0;
        for (unsigned i = 0; i < kMatrixChips; ++i) {
            // Chip 5, for example, is word 1 shifted right by 16. All chips run the same command,
            // each with its own 16 bits.
            chips_[i].shift = uint16_t(chain_[i / 4] >> (16 * (i % 4)));
            chips_[i].command(n);
        }
    }

    // The physical scan line the decoders light for the shift register's outputs, or -1.
    static int decode(uint8_t q) {
        if (q & 0x20u) {
            return -1; // blanked
        }
        int decoder = -1, enables = 0;
        if (q & 0x01u) {
            decoder = 0, ++enables;
        }
        if (q & 0x02u) {
            decoder = 1, ++enables;
        }
        if (q & 0x40u) {
            decoder = 2, ++enables;
        }
        // With no decoder enabled, or with several, no single row can be named, so the burst
        // counts as unlit.
        if (enables != 1) {
            return -1;
        }
        // The address lines are wired in reverse: bit 4 is the lowest and bit 2 the highest. For
        // 0x1A decoder 1 is enabled and the address is 1 + 2 = 3, which gives row 11. Results stay
        // within 0 to 23, the range of the shown_ arrays.
        int address = ((q >> 4) & 1) | (((q >> 3) & 1) << 1) | (((q >> 2) & 1) << 2);
        return decoder * 8 + address;
    }

    void power_off() {
        for (Chip& c : chips_) {
            // Losing power wipes the frame memories, configuration and counters of the chip. The
            // row register and lines_shown_ keep their values.
            c = Chip{};
        }
        le_count_ = 0;
        chain_ = {};
        for (bool& v : shown_valid_) {
            v = false;
        }
    }

    std::array<Chip, kMatrixChips> chips_{};
    std::array<uint64_t, 3> chain_{};
    unsigned le_count_ = 0;
    bool powered_ = false;
    uint8_t shift_595_ = 0, outputs_595_ = 0;
    unsigned last_bit_ = 0;
    bool latch_in_dark_ = false;
    uint64_t last_burst_ps_ = 0;
    // Indexed by physical row; an entry means something only while shown_valid_ is set for that
    // row.
    std::array<unsigned, kMatrixScanLines> shown_line_{};
    std::array<uint64_t, kMatrixScanLines> shown_at_ps_{};
    std::array<bool, kMatrixScanLines> shown_valid_{};
    uint64_t lines_shown_ = 0;
    std::unique_ptr<PinDriver> fault_;
};

namespace {
LedMatrix* g_matrix;
} // namespace

LedMatrix& attach_led_matrix() {
    if (g_matrix == nullptr) {
        g_matrix = new LedMatrix();
    }
    return *g_matrix;
}

// Null until the matrix is attached, unlike the functions below, which attach it on first use.
LedMatrix* led_matrix() {
    return g_matrix;
}

LedPixel led_matrix_pixel(unsigned x, unsigned y) {
    return attach_led_matrix().pixel(x, y);
}

std::string led_matrix_text() {
    static const char kGlyph[8] = {'.', 'R', 'G', 'Y', 'B', 'M', 'C', 'W'};
    std::string out;
    for (unsigned y = 0; y < kMatrixHeight; ++y) {
        for (unsigned x = 0; x < kMatrixWidth; ++x) {
            LedPixel p = led_matrix_pixel(x, y);
            // Red is bit 0, green bit 1 and blue bit 2, so red with blue gives 5, the glyph M. Any
            // grey level above 0 counts as lit.
            unsigned i = (p.red ? 1u : 0u) | (p.green ? 2u : 0u) | (p.blue ? 4u : 0u);
            out += kGlyph[i];
        }
        out += '\n';
    }
    return out;
}

bool led_matrix_png(unsigned scale, std::vector<unsigned char>& png, std::string& error) {
    if (scale < 1 || scale > 32) {
        error = "scale must be 1 to 32";
        return false;
    }
    unsigned w = kMatrixWidth * scale, h = kMatrixHeight * scale;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    // Full scale gives 255, and half scale, 32768, gives 200.
    auto eye = [](uint16_t grey) {
        // The LEDs' light is linear in the grey level; the eye's response is about its 0.35th
        // power (the inverse of the firmware's gamma table).
        return (unsigned char)std::lround(255.0 * std::pow(grey / 65535.0, 0.35));
    };
    for (unsigned y = 0; y < kMatrixHeight; ++y) {
        for (unsigned x = 0; x < kMatrixWidth; ++x) {
            LedPixel p = led_matrix_pixel(x, y);
            unsigned char c[3] = {eye(p.red), eye(p.green), eye(p.blue)};
            for (unsigned dy = 0; dy < scale; ++dy) {
                for (unsigned dx = 0; dx < scale; ++dx) {
                    // A dark gap between the LEDs keeps them apart.
                    bool gap = scale >= 4 && (dx == scale - 1 || dy == scale - 1);
                    // Three bytes a pixel, row by row. At scale 4 the LED at x = 1, y = 0 starts
                    // at byte 12, and its last column and row stay black.
                    size_t at = (size_t(y * scale + dy) * w + x * scale + dx) * 3;
                    for (unsigned k = 0; k < 3; ++k) {
                        rgb[at + k] = gap ? 0 : c[k];
                    }
                }
            }
        }
    }
    // lodepng appends to the vector, so bytes of an earlier image would end up in front of the new
    // one.
    png.clear();
    // Always 8-bit RGB (no conversion to a smaller format), so that images compare as they are.
    lodepng::State state;
    state.info_raw.colortype = LCT_RGB;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGB;
    state.info_png.color.bitdepth = 8;
    state.encoder.auto_convert = 0;
    unsigned status = lodepng::encode(png, rgb, w, h, state);
    if (status != 0) {
        error = std::string("PNG encoding failed: ") + lodepng_error_text(status);
        return false;
    }
    return true;
}

bool led_matrix_write_png(const std::string& path, unsigned scale, std::string& error) {
    std::vector<unsigned char> png;
    if (!led_matrix_png(scale, png, error)) {
        return false;
    }
    size_t size = png.size();
    // The image goes to a neighbouring file and is renamed when complete, so a failed write leaves
    // an existing file at `path` as it was.
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    bool ok = f != nullptr && std::fwrite(png.data(), 1, size, f) == size;
    // fclose writes out what is still buffered, so its failure counts as a failed write.
    if (f != nullptr && std::fclose(f) != 0) {
        ok = false;
    }
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

LedChipState led_matrix_chip(unsigned i) {
    return attach_led_matrix().chip(i);
}

void led_matrix_set_power_good(bool good) {
    attach_led_matrix().set_power_good(good);
}

bool led_matrix_power_good() {
    return attach_led_matrix().power_good();
}

uint64_t led_matrix_lines_shown() {
    return attach_led_matrix().lines_shown();
}

} // namespace dolv::sim
