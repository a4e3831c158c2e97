/**
 * @file label_i.h
 * The label's instance (for the module and its tests).
 */
#pragma once

#include "label.h"

#include "tovu/core/tovu_string.h"

struct Label {
    Widget base;
    lv_obj_t* label;  /**< the library label, pointing at text's buffer */
    TovuString* text; /**< the text shown */
};
