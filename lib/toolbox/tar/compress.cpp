/*
 * Delivers decompressed heatshrink data in exact amounts from a source callback. Compressed bytes
 * pass from the source into an input buffer, from there into the decoder, and out into the
 * caller's memory. Reading drives all of this: it takes what the decoder has ready and feeds it
 * only when more is needed. Seeking is reading into a scratch buffer, and the position counts
 * output bytes, not compressed ones.
 */
#include "compress.h"

#include <heatshrink_decoder.h>

#include "tovu/core/check.h"

#include <stdlib.h>
#include <string.h>

struct CompressStreamDecoder {
    heatshrink_decoder* decoder;
    uint64_t position; // bytes delivered since the start
    uint8_t* input;
    size_t input_size; // of the buffer
    // These bytes sit at the front of the buffer; input the decoder has not taken yet stays here
    // between reads.
    size_t input_fill; // bytes waiting in it
    bool source_ended;
    CompressIoCallback source;
    void* context;
};

bool compress_config_heatshrink_is_valid(const CompressConfigHeatshrink* config) {
    return config != NULL && config->input_buffer_sz != 0 &&
           config->window_sz2 >= HEATSHRINK_MIN_WINDOW_BITS &&
           config->window_sz2 <= HEATSHRINK_MAX_WINDOW_BITS &&
           config->lookahead_sz2 >= HEATSHRINK_MIN_LOOKAHEAD_BITS &&
           config->lookahead_sz2 < config->window_sz2;
}

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
                                                     CompressIoCallback source, void* context) {
    tovu_check(type == CompressTypeHeatshrink);
    tovu_check(config != NULL);
    tovu_check(source != NULL);
    const CompressConfigHeatshrink* hs = static_cast<const CompressConfigHeatshrink*>(config);
    tovu_check(compress_config_heatshrink_is_valid(hs));
    // The zeroed memory already stands for position 0, no waiting input and a source that has not
    // ended.
    CompressStreamDecoder* d =
        static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    // The decoder's own buffer holds what one feed hands over.
    d->decoder = heatshrink_decoder_alloc(hs->input_buffer_sz, uint8_t(hs->window_sz2),
                                          uint8_t(hs->lookahead_sz2));
    tovu_check(d->decoder != NULL);
    d->input_size = hs->input_buffer_sz;
    d->input = static_cast<uint8_t*>(malloc(d->input_size));
    d->source = source;
    d->context = context;
    return d;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    tovu_check(decoder != NULL);
    heatshrink_decoder_free(decoder->decoder);
    free(decoder->input);
    free(decoder);
}

// Tops up the input buffer from the source and feeds the decoder as much as it takes.
static bool compress_stream_decoder_feed(CompressStreamDecoder* d) {
    // The source may return less than asked, so it is called until the buffer is full or it has
    // nothing more. Once it has ended it is not called again until a rewind.
    while (!d->source_ended && d->input_fill < d->input_size) {
        int32_t n = d->source(d->context, d->input + d->input_fill, d->input_size - d->input_fill);
        if (n <= 0) {
            d->source_ended = true; // a failed read ends the input too: the data stops here
            break;
        }
        d->input_fill += size_t(n);
    }
    size_t fed = 0;
    while (fed < d->input_fill) {
        size_t taken = 0;
        HSD_sink_res r =
            heatshrink_decoder_sink(d->decoder, d->input + fed, d->input_fill - fed, &taken);
        if (r < 0) {
            return false;
        }
        fed += taken;
        if (r == HSDR_SINK_FULL || taken == 0) {
            break; // the decoder is full: no more input during this read
        }
    }
    // Moves the bytes that were not taken to the front, because the next top-up appends after
    // input_fill: with 256 waiting and 100 fed, 156 remain and new input goes in at offset 156.
    memmove(d->input, d->input + fed, d->input_fill - fed);
    d->input_fill -= fed;
    return true;
}

bool compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* buffer, size_t size) {
    tovu_check(decoder != NULL);
    tovu_check(buffer != NULL || size == 0);
    size_t done = 0;
    while (done < size) {
        size_t produced = 0;
        // Polling comes before feeding, so output still held in the decoder from an earlier read
        // is delivered first and makes room for new input.
        HSD_poll_res r =
            heatshrink_decoder_poll(decoder->decoder, buffer + done, size - done, &produced);
        if (r < 0) {
            return false;
        }
        done += produced;
        if (done == size) {
            break;
        }
        // All three conditions are needed: after the source has ended, the buffer or the decoder
        // may still hold data that yields output.
        if (produced == 0 && decoder->source_ended && decoder->input_fill == 0) {
            return false; // the stream ended before `size` bytes
        }
        if (!compress_stream_decoder_feed(decoder)) {
            return false;
        }
    }
    // Reached only when the whole request was met; a failed read leaves the position as it was.
    decoder->position += size;
    return true;
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, uint64_t position) {
    tovu_check(decoder != NULL);
    tovu_check(position >= decoder->position);
    uint8_t* scratch = static_cast<uint8_t*>(malloc(decoder->input_size));
    bool ok = true;
    while (ok && decoder->position < position) {
        uint64_t left = position - decoder->position;
        // Goes in steps of at most the scratch size: from 100 to 1000 with an input buffer of 256
        // it reads 256 three times and then 132.
        size_t n = left < decoder->input_size ? size_t(left) : decoder->input_size;
        ok = compress_stream_decoder_read(decoder, scratch, n);
    }
    free(scratch);
    return ok;
}

bool compress_stream_decoder_rewind(CompressStreamDecoder* decoder) {
    tovu_check(decoder != NULL);
    heatshrink_decoder_reset(decoder->decoder);
    decoder->position = 0;
    decoder->input_fill = 0;
    // Without this the feed would not call the source again after a stream that was read to its
    // end.
    decoder->source_ended = false;
    return true;
}

uint64_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    tovu_check(decoder != NULL);
    return decoder->position;
}
