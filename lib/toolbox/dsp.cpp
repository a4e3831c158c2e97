/*
 * Blends linearly: alpha 1 holds the previous output, alpha 0 passes the input.
 */
#include "dsp.h"

float dsp_low_pass(float input, float previous_output, float alpha) {
    return alpha * previous_output + (1.0f - alpha) * input;
}
