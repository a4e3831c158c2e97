#include "args.h"

#include "toolbox/strint.h"

#include "tovu/core/check.h"

namespace {

const char* const kTrimmed = " \n\r\t";

} // namespace

bool args_read_string_and_trim(TovuString* args, TovuString* word) {
    tovu_check(args != NULL);
    tovu_check(word != NULL);
    size_t size = tovu_string_size(args);
    if (size == 0) {
        return false;
    }
    size_t space = tovu_string_search_char(args, ' ', 0);
    size_t end = space == TOVU_STRING_FAILURE ? size : space;
    tovu_string_set_n(word, args, 0, end);
    tovu_string_right(args, end);
    tovu_string_trim(args, kTrimmed);
    return true;
}

bool args_read_int_and_trim(TovuString* args, int32_t* value) {
    tovu_check(args != NULL);
    tovu_check(value != NULL);
    if (tovu_string_empty(args)) {
        return false;
    }
    int32_t number = 0;
    if (strint_to_int32(tovu_string_get_cstr(args), NULL, &number, 10) != StrintParseNoError) {
        return false;
    }
    *value = number;
    tovu_string_trim(args, kTrimmed); // the number may follow whitespace
    TovuString* word = tovu_string_alloc();
    args_read_string_and_trim(args, word);
    tovu_string_free(word);
    return true;
}

bool args_read_probably_quoted_string_and_trim(TovuString* args, TovuString* word) {
    tovu_check(args != NULL);
    tovu_check(word != NULL);
    if (tovu_string_size(args) >= 2 && tovu_string_get_char(args, 0) == '"') {
        size_t closing = tovu_string_search_char(args, '"', 1);
        if (closing == TOVU_STRING_FAILURE) {
            return false;
        }
        tovu_string_set_n(word, args, 1, closing - 1);
        tovu_string_right(args, closing + 1);
        tovu_string_trim(args, kTrimmed);
        return true;
    }
    return args_read_string_and_trim(args, word);
}
