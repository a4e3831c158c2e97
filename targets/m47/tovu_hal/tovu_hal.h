/**
 * @file tovu_hal.h
 * The hardware layer's two initialisation sequences and their counterpart.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Early initialisation: before the kernel and before any thread exists. */
void tovu_hal_init_early(void);

/** Full initialisation: in "Init", with the kernel running. */
void tovu_hal_init(void);

/** Undoes the early initialisation before control passes to another image. */
void tovu_hal_deinit_early(void);

#ifdef __cplusplus
}
#endif
