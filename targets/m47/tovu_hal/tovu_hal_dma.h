/**
 * @file tovu_hal_dma.h
 * DMA controllers' clocks and the allocator of GPDMA1 channels.
 *
 * Drivers take a channel number from the allocator, program it with the vendor-style helpers
 * (LL_DMA_Init and friends on GPDMA1) and install their routine for the channel's interrupt slot
 * (tovu_hal_dma_get_gpdma_interrupt_id). Channels 11 down to 0 are handed out; 12 to 15 never.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu_hal_interrupt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOVU_HAL_GPDMA_CHANNELS 16
#define TOVU_HAL_LPDMA_CHANNELS 4

typedef struct {
    bool allocated;
    uint32_t interrupt_id; /**< a TovuHalInterruptId */
} TovuHalGpdmaChannel;

/** The same shape for LPDMA1 (declared; no LPDMA1 channel is ever allocated). */
typedef struct {
    bool allocated;
    uint32_t interrupt_id;
} TovuHalLpdmaChannel;

/** Clocks of GPDMA1 and LPDMA1 on. */
void tovu_hal_dma_init_early(void);

/** Clocks of GPDMA1 and LPDMA1 off. */
void tovu_hal_dma_deinit_early(void);

/** Hands out the highest free channel of 11 .. 0 (its registers reset, no handler installed);
 *  false when none is free. */
bool tovu_hal_dma_allocate_gpdma_channel(uint32_t* channel);

/** Marks the channel free, resets its registers and removes its interrupt handler. */
void tovu_hal_dma_free_gpdma_channel(uint32_t channel);

/** Stops a channel: suspended if it runs (a transfer finishes its current beat), reset, and
 *  every flag of it cleared, so that nothing of the stopped transfer (a completion that came
 *  while interrupts were masked) is credited to the next one. A channel that does not answer
 *  halts. */
void tovu_hal_dma_stop_gpdma_channel(uint32_t channel);

/** Starts a programmed channel: its flags cleared first, then enabled. */
void tovu_hal_dma_start_gpdma_channel(uint32_t channel);

/** The channel's interrupt slot. Halts for a channel above 15 ("Invalid GPDMA channel") or one
 *  that is not allocated ("GPDMA channel is not allocated"). */
TovuHalInterruptId tovu_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

#ifdef __cplusplus
}
#endif
