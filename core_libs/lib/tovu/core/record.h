/**
 * @file record.h
 * Records: the registry of named global objects. A service publishes a pointer to itself under a
 * short name; opening a record waits without limit until it has been published.
 */
#pragma once

#include "tovu/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Creates the registry; part of the core start-up, before the scheduler runs. */
void tovu_record_init(void);

/** An entry of that name exists (also one that only waiting openers created). */
bool tovu_record_exists(const char* name);

/** Publishes `data` under `name`, releasing every waiting opener. Publishing twice halts. */
void tovu_record_create(const char* name, void* data);

/** Withdraws the record; false (and nothing changes) while it has holders. */
bool tovu_record_destroy(const char* name);

/** Counts one more holder and waits without limit until the record is published. */
void* tovu_record_open(const char* name);

/** Opens the record only when it is published now: its data with one more holder counted, or
 * NULL (nothing counted, nothing waits) while it is not. */
void* tovu_record_try_open(const char* name);
/** Counts one holder less; closing a record without holders halts. */
void tovu_record_close(const char* name);

#ifdef __cplusplus
}
#endif
