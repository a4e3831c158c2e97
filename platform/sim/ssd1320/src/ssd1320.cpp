#include "dolv/sim/ssd1320.h"

namespace dolv::sim {

namespace {

constexpr Pin kCs = pin('A', 6);
constexpr Pin kDc = pin('C', 4);
constexpr Pin kVcc = pin('A', 0);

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

Ssd1320::Ssd1320() {
    for (unsigned i = 0; i < grey_.size(); ++i) {
        grey_[i] = uint8_t(i * 4);
    }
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
            display_on_ = false;
            break;
        case 0xAF:
            display_on_ = true;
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
