/**
 * @file message_app.h
 * The message screen: a label on the front display showing the application's argument (the
 * desktop's error text), or "Hello There" without one. A Short Back or the loader's stop ends it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
/** The application's entry (an application-table row): `args` is a text or null; returns 0. */
int32_t message_app(void* args);
#endif
