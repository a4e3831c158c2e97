/**
 * @file args.h
 * Reading a command's argument string word by word. Trimming always removes spaces, line
 * feeds, carriage returns and tabs from both ends.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The first word (up to the first space, or the whole text) goes to word; it and the
 * whitespace after it leave args. False when args is empty. */
bool args_read_string_and_trim(TovuString* args, TovuString* word);

/** The first word read as a signed 32-bit decimal number (the number at its start); on success
 * the word leaves args. False, args unchanged, when args is empty or starts with no number. */
bool args_read_int_and_trim(TovuString* args, int32_t* value);

/** A word in double quotes (no escapes) when args starts with one and has two characters or
 * more, everything up to the closing quote leaving args (false without one); otherwise as
 * args_read_string_and_trim. */
bool args_read_probably_quoted_string_and_trim(TovuString* args, TovuString* word);

#ifdef __cplusplus
}
#endif
