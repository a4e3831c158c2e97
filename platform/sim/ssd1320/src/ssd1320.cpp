#include "dolv/sim/ssd1320.h"

#include <algorithm>
#include <limits>

namespace dolv::sim {

namespace {

constexpr Pin kCs = pin('A', 6);
constexpr Pin kDc = pin('C', 4);
constexpr Pin kVcc = pin('A', 0);
constexpr Pin kFr = pin('C', 5);

constexpr uint64_t kPeriodPs = Ssd1320::kFramePeriodNs * 1000;
constexpr uint64_t kBlankingPs = Ssd1320::kBlankingNs * 1000;
constexpr uint64_t kRowPs = (kPeriodPs - kBlankingPs) / Ssd1320::kHeight;

// Parameter bytes per command; -1 marks codes the controller does not know.
constexpr int parameters(uint8_t c) {
    switch (c) {
        case 0xA0: case 0xA1: case 0xA4: case 0xA5: case 0xA6: case 0xA7:
        case 0xAE: case 0xAF: case 0xBF: case 0xC0: case 0xC8: case 0xE3:
            return 0;
        case 0x20: case 0x81: case 0xA2: case 0xA8: case 0xAD: case 0xBC:
        case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB: case 0xFD:
            return 1;
        case 0x21: case 0x22:
            return 2;
        case 0xD8: // a setting of three bytes, kept and not interpreted
            return 3;
        case 0xBE: // the grey-scale table
            return 15;
        default:
            return -1;
    }
}

} // namespace

Ssd1320::Ssd1320() : fr_(kFr, Drive::Low) {
    for (unsigned i = 0; i < grey_.size(); ++i) {
        grey_[i] = uint8_t(i * 4);
    }
}

Ssd1320::~Ssd1320() {
    cpu::cancel(refresh_event_);
    cpu::cancel(blanking_event_);
}

// ---- The scan ----------------------------------------------------------------------------------

void Ssd1320::set_display_on(bool on) {
    display_on_ = on;
    if (on && !scanning_) {
        start_refresh(); // the first display-on starts the scan, which never stops after
    }
}

void Ssd1320::start_refresh() {
    if (scanning_) {
        end_refresh();
    }
    refresh_start_ps_ = cpu::now_ps();
    latched_ = 0;
    written_after_.fill(0);
    scanning_ = true;
    fr_.set(Drive::High);
    // The frame signal's edges wake the idle core only when something sees them at once.
    blanking_event_ = cpu::at_unobserved(
        refresh_start_ps_ + kBlankingPs,
        [this] {
            blanking_event_ = 0;
            fr_.set(Drive::Low);
        },
        [] { return pin_edge_observed(kFr, false); });
    refresh_event_ = cpu::at_unobserved(
        refresh_start_ps_ + kPeriodPs,
        [this] {
            refresh_event_ = 0;
            start_refresh();
        },
        [] { return pin_edge_observed(kFr, true); });
}

void Ssd1320::latch_rows(uint64_t now_ps) {
    if (!scanning_ || now_ps < refresh_start_ps_ + kBlankingPs) {
        return;
    }
    uint64_t due =
        std::min<uint64_t>(kHeight, (now_ps - refresh_start_ps_ - kBlankingPs) / kRowPs + 1);
    for (; latched_ < due; ++latched_) {
        unsigned r = latched_;
        std::copy_n(&ram_[r * kColumns], kColumns, &scan_[r * kColumns]);
        written_before_[r] = last_write_ps_[r];
        latch_ps_[r] = refresh_start_ps_ + kBlankingPs + r * kRowPs;
    }
}

void Ssd1320::end_refresh() {
    latch_rows(refresh_start_ps_ + kPeriodPs);
    // The rows show memory as it was at one instant T when, for some k, rows 0 to k - 1 were
    // taken at or before T with no write to them after their taking up to T, and rows k to 79
    // after T with no write to them between T and their taking.
    constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    std::array<uint64_t, kHeight + 1> latest_before{}; // max over rows k.. of written_before_
    latest_before[kHeight] = 0;
    for (unsigned r = kHeight; r-- > 0;) {
        latest_before[r] = std::max(latest_before[r + 1], written_before_[r]);
    }
    bool whole = false;
    uint64_t earliest_after = kNever; // min over rows ..k-1 of written_after_
    for (unsigned k = 0; k <= kHeight && !whole; ++k) {
        if (k > 0 && written_after_[k - 1] != 0) {
            earliest_after = std::min(earliest_after, written_after_[k - 1]);
        }
        uint64_t lo = std::max(k > 0 ? latch_ps_[k - 1] : 0, latest_before[k]);
        uint64_t hi = std::min(k < kHeight ? latch_ps_[k] : kNever, earliest_after);
        whole = lo < hi;
    }
    torn_ += !whole;
    shown_ = scan_;
    scanning_ = false;
    ++refreshes_;
    if (observer_) {
        observer_();
    }
}

uint8_t Ssd1320::refreshed_pixel(unsigned x, unsigned y) const {
    if (x >= kWidth || y >= kHeight) {
        return 0;
    }
    uint8_t b = shown_[y * kColumns + x / 2];
    return (x & 1) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

bool Ssd1320::panel_powered() const {
    return pin_level(kVcc);
}

void Ssd1320::spi_frame(uint8_t byte, bool cpol, bool cpha) {
    if (pin_level(kCs)) {
        return; // not selected
    }
    if (cpol != cpha) {
        ++format_errors_; // sampled on the wrong edge: not a byte the controller can read
        return;
    }
    if (pin_level(kDc)) {
        data_byte(byte);
    } else {
        command_byte(byte);
    }
}

void Ssd1320::command_byte(uint8_t byte) {
    if (needed_ > 0) {
        collecting_.push_back(byte);
        if (--needed_ == 0) {
            execute();
        }
        return;
    }
    command_ = byte;
    collecting_.clear();
    int n = parameters(byte);
    if (n < 0) {
        ++unknown_;
        needed_ = -1;
        return;
    }
    needed_ = n;
    if (n == 0) {
        execute();
    }
}

void Ssd1320::execute() {
    ++commands_;
    needed_ = -1;
    const std::vector<uint8_t>& p = collecting_;
    params_[command_] = p;
    switch (command_) {
        case 0xAE:
            set_display_on(false);
            break;
        case 0xAF:
            set_display_on(true);
            break;
        case 0xA4:
            entire_on_ = false;
            break;
        case 0xA5:
            entire_on_ = true;
            break;
        case 0xA6:
            inverse_ = false;
            break;
        case 0xA7:
            inverse_ = true;
            break;
        case 0x81:
            contrast_ = p[0];
            break;
        case 0xA8:
            multiplex_ = p[0];
            break;
        case 0xD3:
            offset_ = p[0];
            break;
        case 0xA2:
            start_line_ = p[0];
            break;
        case 0x20:
            addressing_ = uint8_t(p[0] & 1);
            break;
        case 0xBE:
            for (unsigned i = 0; i < grey_.size(); ++i) {
                grey_[i] = p[i];
            }
            break;
        case 0xBF:
            for (unsigned i = 0; i < grey_.size(); ++i) {
                grey_[i] = uint8_t(i * 4);
            }
            break;
        case 0x21:
            col_start_ = uint8_t(p[0] < kColumns ? p[0] : kColumns - 1);
            col_end_ = uint8_t(p[1] < kColumns ? p[1] : kColumns - 1);
            col_ = col_start_;
            break;
        case 0x22:
            row_start_ = uint8_t(p[0] < kRows ? p[0] : kRows - 1);
            row_end_ = uint8_t(p[1] < kRows ? p[1] : kRows - 1);
            row_ = row_start_;
            break;
        default:
            break; // kept in params_
    }
}

void Ssd1320::data_byte(uint8_t byte) {
    ++data_bytes_;
    if (row_ < kHeight) { // a row the panel shows
        uint64_t now = cpu::now_ps();
        latch_rows(now);
        if (scanning_ && row_ < latched_ && written_after_[row_] == 0) {
            written_after_[row_] = now;
        }
        last_write_ps_[row_] = now;
    }
    ram_[unsigned(row_) * kColumns + col_] = byte;
    if (addressing_ == 0) { // horizontal: along the row, then the next row
        if (col_ >= col_end_) {
            col_ = col_start_;
            row_ = row_ >= row_end_ ? row_start_ : uint8_t(row_ + 1);
        } else {
            ++col_;
        }
    } else { // vertical: down the column, then the next column
        if (row_ >= row_end_) {
            row_ = row_start_;
            col_ = col_ >= col_end_ ? col_start_ : uint8_t(col_ + 1);
        } else {
            ++row_;
        }
    }
}

uint8_t Ssd1320::pixel(unsigned x, unsigned y) const {
    if (x >= kWidth || y >= kHeight) {
        return 0;
    }
    uint8_t b = ram_[y * kColumns + x / 2];
    return (x & 1) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

uint8_t Ssd1320::shown(unsigned x, unsigned y) const {
    if (!lit()) {
        return 0;
    }
    if (entire_on_) {
        return 15;
    }
    uint8_t v = pixel(x, y);
    return inverse_ ? uint8_t(15 - v) : v;
}

} // namespace dolv::sim
