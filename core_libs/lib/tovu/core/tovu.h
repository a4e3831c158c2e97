/**
 * @file tovu.h
 * The core runtime's start-up: tovu_init before the scheduler, tovu_run to start it, and the
 * reaper loop that "Init" runs for ever after start-up.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** Clean-up queue, log and record registry; before the scheduler runs, outside interrupts. */
void tovu_init(void);

/** Starts the scheduler; returns only if the kernel could not start. */
void tovu_run(void);

/** Reaps ended threads for ever (the body of "Init" after start-up). */
__attribute__((noreturn)) void tovu_background(void);

#ifdef __cplusplus
}
#endif
