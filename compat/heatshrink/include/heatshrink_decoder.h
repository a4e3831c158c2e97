/*
 * Stream decompression with heatshrink's decoder API: this project's own implementation of that
 * library's public interface, written from its documentation and the format it describes, not
 * from its source.
 *
 * The format is LZSS as a bit stream, most significant bit first: a 1 bit and 8 bits give a
 * literal byte; a 0 bit, `window_sz2` bits and `lookahead_sz2` bits give a back-reference, whose
 * fields hold the distance back and the length, each less one. A partial record at the end of
 * the input is padding. The decoder is fed with sink, drained with poll, and told that the input
 * has ended with finish.
 */
#ifndef HEATSHRINK_DECODER_H
#define HEATSHRINK_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef enum {
    HSDR_SINK_OK,         /**< data sunk, ready to poll */
    HSDR_SINK_FULL,       /**< out of space in the internal buffer */
    HSDR_SINK_ERROR_NULL = -1,
} HSD_sink_res;

typedef enum {
    HSDR_POLL_EMPTY,      /**< input exhausted */
    HSDR_POLL_MORE,       /**< more data remaining, call again with a fresh output buffer */
    HSDR_POLL_ERROR_NULL = -1,
    HSDR_POLL_ERROR_UNKNOWN = -2,
} HSD_poll_res;

typedef enum {
    HSDR_FINISH_DONE,     /**< output is done */
    HSDR_FINISH_MORE,     /**< more output remains */
    HSDR_FINISH_ERROR_NULL = -1,
} HSD_finish_res;

typedef struct heatshrink_decoder heatshrink_decoder;

/** A decoder with an input buffer of `input_buffer_size` bytes (at least 1), a window of
 * 2^expansion_buffer_sz2 bytes (4 to 15) and back-references of up to 2^lookahead_sz2 bytes
 * (3 to expansion_buffer_sz2 - 1); null for other parameters. Its memory comes from malloc. */
heatshrink_decoder* heatshrink_decoder_alloc(uint16_t input_buffer_size,
                                             uint8_t expansion_buffer_sz2, uint8_t lookahead_sz2);
void heatshrink_decoder_free(heatshrink_decoder* hsd);
/** Back to the state of a new decoder (empty window and input). */
void heatshrink_decoder_reset(heatshrink_decoder* hsd);

/** Copies up to `size` bytes of input into the decoder; `*input_size` tells how many. */
HSD_sink_res heatshrink_decoder_sink(heatshrink_decoder* hsd, const uint8_t* in_buf, size_t size,
                                     size_t* input_size);
/** Writes up to `out_buf_size` decoded bytes; `*output_size` tells how many. */
HSD_poll_res heatshrink_decoder_poll(heatshrink_decoder* hsd, uint8_t* out_buf,
                                     size_t out_buf_size, size_t* output_size);
/** The input has ended: DONE when nothing more can come out. */
HSD_finish_res heatshrink_decoder_finish(heatshrink_decoder* hsd);

#ifdef __cplusplus
}
#endif

#endif
