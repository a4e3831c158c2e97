// The decoder as a small state machine over a bit reader: each record is read whole before it
// is acted on (its bits may arrive across several sinks), and a back-reference is copied out of
// the window byte by byte, so that a poll may stop anywhere in it.

#include "heatshrink_decoder.h"

#include <cstdlib>
#include <cstring>

namespace {

enum class Step : uint8_t {
    Tag,       // the record's first bit
    Literal,   // 8 bits of a literal
    Distance,  // window_sz2 bits of a back-reference
    Length,    // lookahead_sz2 bits of a back-reference
    Copy,      // copying a back-reference out
};

} // namespace

struct heatshrink_decoder {
    uint8_t window_bits;
    uint8_t lookahead_bits;
    uint16_t input_capacity;
    uint16_t input_size;  // bytes in `input`
    uint16_t input_index; // next byte to take bits from
    uint32_t bits;        // bits taken from the input, not yet used (the newest lowest)
    uint8_t bit_count;
    Step step;
    uint16_t distance; // of the back-reference being copied
    uint16_t to_copy;  // bytes of it still to come
    uint16_t head;     // where the next output byte goes in the window
    uint8_t* input;
    uint8_t* window;   // 2^window_bits bytes of the latest output
};

namespace {

// Takes `count` bits (at most 16) when the input holds them; false otherwise (nothing taken).
bool take_bits(heatshrink_decoder* d, uint8_t count, uint16_t& out) {
    while (d->bit_count < count) {
        if (d->input_index == d->input_size) {
            return false;
        }
        d->bits = (d->bits << 8) | d->input[d->input_index++];
        d->bit_count = uint8_t(d->bit_count + 8);
    }
    d->bit_count = uint8_t(d->bit_count - count);
    out = uint16_t((d->bits >> d->bit_count) & ((1u << count) - 1u));
    d->bits &= (1u << d->bit_count) - 1u;
    return true;
}

void emit(heatshrink_decoder* d, uint8_t byte, uint8_t* out, size_t& written) {
    out[written++] = byte;
    d->window[d->head] = byte;
    d->head = uint16_t((d->head + 1u) & ((1u << d->window_bits) - 1u));
}

} // namespace

heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size,
                                             uint8_t expansion_buffer_sz2, uint8_t lookahead_sz2) {
    if (input_buffer_size == 0 || expansion_buffer_sz2 < HEATSHRINK_MIN_WINDOW_BITS ||
        expansion_buffer_sz2 > HEATSHRINK_MAX_WINDOW_BITS ||
        lookahead_sz2 < HEATSHRINK_MIN_LOOKAHEAD_BITS || lookahead_sz2 >= expansion_buffer_sz2) {
        return nullptr;
    }
    heatshrink_decoder* d = static_cast<heatshrink_decoder*>(malloc(sizeof(heatshrink_decoder)));
    if (d == nullptr) {
        return nullptr;
    }
    d->window_bits = expansion_buffer_sz2;
    d->lookahead_bits = lookahead_sz2;
    d->input_capacity = input_buffer_size;
    d->input = static_cast<uint8_t*>(malloc(input_buffer_size));
    d->window = static_cast<uint8_t*>(malloc(size_t(1) << expansion_buffer_sz2));
    if (d->input == nullptr || d->window == nullptr) {
        heatshrink_decoder_free(d);
        return nullptr;
    }
    heatshrink_decoder_reset(d);
    return d;
}

void heatshrink_decoder_free(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return;
    }
    free(hsd->input);
    free(hsd->window);
    free(hsd);
}

void heatshrink_decoder_reset(heatshrink_decoder* hsd) {
    hsd->input_size = 0;
    hsd->input_index = 0;
    hsd->bits = 0;
    hsd->bit_count = 0;
    hsd->step = Step::Tag;
    hsd->distance = 0;
    hsd->to_copy = 0;
    hsd->head = 0;
    // A back-reference before any output reads zeros.
    memset(hsd->window, 0, size_t(1) << hsd->window_bits);
}

HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size) {
    if (hsd == nullptr || in_buf == nullptr || input_size == nullptr) {
        return HSDR_SINK_ERROR_NULL;
    }
    if (hsd->input_index == hsd->input_size) {
        // Everything buffered has been read: start the buffer over.
        hsd->input_index = 0;
        hsd->input_size = 0;
    }
    size_t room = size_t(hsd->input_capacity - hsd->input_size);
    if (room == 0) {
        *input_size = 0;
        return HSDR_SINK_FULL;
    }
    size_t n = size < room ? size : room;
    memcpy(hsd->input + hsd->input_size, in_buf, n);
    hsd->input_size = uint16_t(hsd->input_size + n);
    *input_size = n;
    return HSDR_SINK_OK;
}

HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf,
                                     size_t out_buf_size, size_t* output_size) {
    if (hsd == nullptr || out_buf == nullptr || output_size == nullptr) {
        return HSDR_POLL_ERROR_NULL;
    }
    size_t written = 0;
    const uint16_t mask = uint16_t((1u << hsd->window_bits) - 1u);
    while (true) {
        if (written == out_buf_size) {
            *output_size = written;
            return HSDR_POLL_MORE;
        }
        uint16_t value = 0;
        switch (hsd->step) {
            case Step::Tag:
                if (!take_bits(hsd, 1, value)) {
                    *output_size = written;
                    return HSDR_POLL_EMPTY;
                }
                hsd->step = value ? Step::Literal : Step::Distance;
                break;
            case Step::Literal:
                if (!take_bits(hsd, 8, value)) {
                    *output_size = written;
                    return HSDR_POLL_EMPTY;
                }
                emit(hsd, uint8_t(value), out_buf, written);
                hsd->step = Step::Tag;
                break;
            case Step::Distance:
                if (!take_bits(hsd, hsd->window_bits, value)) {
                    *output_size = written;
                    return HSDR_POLL_EMPTY;
                }
                hsd->distance = uint16_t(value + 1u);
                hsd->step = Step::Length;
                break;
            case Step::Length:
                if (!take_bits(hsd, hsd->lookahead_bits, value)) {
                    *output_size = written;
                    return HSDR_POLL_EMPTY;
                }
                hsd->to_copy = uint16_t(value + 1u);
                hsd->step = Step::Copy;
                break;
            case Step::Copy:
                emit(hsd, hsd->window[(hsd->head - hsd->distance) & mask], out_buf, written);
                if (--hsd->to_copy == 0) {
                    hsd->step = Step::Tag;
                }
                break;
            default:
                return HSDR_POLL_ERROR_UNKNOWN;
        }
    }
}

HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd) {
    if (hsd == nullptr) {
        return HSDR_FINISH_ERROR_NULL;
    }
    if (hsd->step == Step::Copy) {
        return HSDR_FINISH_MORE;
    }
    // What is left can only be an unfinished record: padding of the last byte, or a cut stream.
    if (hsd->input_index == hsd->input_size) {
        return HSDR_FINISH_DONE;
    }
    return HSDR_FINISH_MORE;
}
