/**
 * @file dsp.h
 * A one-pole low-pass filter.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/** alpha x previous output + (1 - alpha) x input, in single precision. */
float dsp_low_pass(float input, float previous_output, float alpha);

#ifdef __cplusplus
}
#endif
