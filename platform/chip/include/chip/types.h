/**
 * @file types.h
 * The small status types that the chip's device header and the vendor-style low-level helpers
 * share.
 */
#pragma once

typedef enum {
    RESET = 0,
    SET = !RESET,
} FlagStatus,
    ITStatus;

typedef enum {
    DISABLE = 0,
    ENABLE = !DISABLE,
} FunctionalState;

typedef enum {
    SUCCESS = 0,
    ERROR = !SUCCESS,
} ErrorStatus;
