/**
 * @file tovu_hal_sai.h
 * The audio output: 16-bit mono samples at about 44.1 kHz from a circular buffer in RAM, moved by
 * a GPDMA1 channel to SAI1 block A, which drives the NS4168 amplifier over a three-wire I2S link
 * (PA8 bit clock, PA9 frame sync, PA10 data; amplifier control on PC7).
 *
 * The buffer plays in a circle: the channel's one-word linked-list item (the buffer's start
 * address) reloads the source address at the end of every block. The callback runs in the DMA
 * interrupt after each half of the buffer has been sent (HalfTransfer: the first half,
 * TransferComplete: the second) and must only signal a thread.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ns4168.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    TovuHalSaiEventHalfTransfer = 0,
    TovuHalSaiEventTransferComplete = 1,
} TovuHalSaiEvent;

typedef void (*TovuHalSaiCallback)(TovuHalSaiEvent event, void* context);

typedef struct {
    TovuHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    /** Start address of the sample buffer; also the channel's linked-list item. */
    uint32_t dma_data_ptr;
    uint32_t dma_data_size; /**< bytes */
    NS4168* ns4168;
} TovuHalSai;

/** Kernel clock, bus and pins, the amplifier object, block A's configuration for 44.1 kHz (the
 *  nearest rate the divider gives), its DMA channel and interrupt; logs under "TovuHalSAI".
 *  False (logged) when the block cannot be disabled. */
bool tovu_hal_sai_init(void);

/** The sample buffer: `buffer_depth` 16-bit samples (its size in bytes is twice that). Null or
 *  a depth of 0 halts. */
void tovu_hal_sai_set_buffer(int16_t* buffer, uint32_t buffer_depth);

/** The routine called in the DMA interrupt at each half of the buffer, with its context. */
void tovu_hal_sai_set_callback(TovuHalSaiCallback callback, void* context);

/** Amplifier on (its control pin made an output first), then the DMA and the block started;
 *  the buffer must be set and the channel idle. A block that does not start halts. */
void tovu_hal_sai_start(void);

/** The block and the DMA stopped (each halts when it does not stop in time), the block's FIFO
 *  emptied, then the amplifier off. Stopping what never started succeeds. */
void tovu_hal_sai_stop(void);

/** Sets / clears the block's enable bit and waits until it reads back; false when it did not
 *  within (SystemCoreClock / 7000) x 4 polls. */
bool tovu_hal_sai_enable(void);
bool tovu_hal_sai_disable(void);

/** True at once when the channel is not enabled; else suspends it (false when it does not
 *  report suspended within the same bound), resets it and clears its flags. */
bool tovu_hal_sai_stop_dma(void);

#ifdef __cplusplus
}
#endif
