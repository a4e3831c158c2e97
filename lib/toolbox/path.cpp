/*
 * Cuts and joins paths purely as text. Cleaning is the shared first step for taking a directory
 * name and for appending, so both see a path without trailing slashes. The functions for file
 * names and extensions take the text as given, so a path ending in '/' has an empty file name
 * there.
 */
#include "path.h"

#include "tovu/core/check.h"

#include <string.h>

namespace {

constexpr const char* kWhitespace = " \n\r\t";

// Position of the last '/' of the string, or TOVU_STRING_FAILURE.
size_t last_slash(const TovuString* s) {
    return tovu_string_search_rchar(s, '/', 0);
}

} // namespace

void path_cleanup(TovuString* path) {
    tovu_check(path != nullptr);
    // Whitespace goes first because it would hide the slashes before it: "/ext/a// " becomes
    // "/ext/a//", then size falls from 8 to 6. A path of slashes alone ends up empty.
    tovu_string_trim(path, kWhitespace);
    size_t size = tovu_string_size(path);
    while (size > 0 && tovu_string_get_char(path, size - 1) == '/') {
        --size;
    }
    tovu_string_left(path, size);
}

void path_extract_dirname(const char* path, TovuString* dirname) {
    tovu_check(path != nullptr && dirname != nullptr);
    tovu_string_set_str(dirname, path);
    path_cleanup(dirname);
    size_t slash = last_slash(dirname);
    if (slash != TOVU_STRING_FAILURE) {
        tovu_string_left(dirname, slash);
    }
}

void path_extract_filename(const TovuString* path, TovuString* filename, bool trim_ext) {
    tovu_check(path != nullptr && filename != nullptr);
    size_t slash = last_slash(path);
    size_t start = slash == TOVU_STRING_FAILURE ? 0 : slash + 1;
    tovu_string_set_n(filename, path, start, tovu_string_size(path) - start);
    if (trim_ext) {
        // For "/ext/a.b.txt" the name starts at 5 and is "a.b.txt"; its last dot, at 3, leaves
        // "a.b".
        size_t dot = tovu_string_search_rchar(filename, '.', 0);
        if (dot != TOVU_STRING_FAILURE && dot > 0) {
            tovu_string_left(filename, dot);
        }
    }
}

void path_extract_filename_no_ext(const char* path, TovuString* filename) {
    tovu_check(path != nullptr && filename != nullptr);
    const char* slash = strrchr(path, '/');
    const char* start = slash == nullptr ? path : slash + 1;
    const char* dot = strrchr(start, '.');
    size_t length = dot == nullptr ? strlen(start) : size_t(dot - start);
    tovu_string_set_str(filename, start);
    tovu_string_left(filename, length);
}

void path_extract_extension(const TovuString* path, char* ext, size_t capacity) {
    tovu_check(path != nullptr && ext != nullptr && capacity > 0);
    size_t dot = tovu_string_search_rchar(path, '.', 0);
    if (dot == TOVU_STRING_FAILURE) {
        return;
    }
    size_t slash = last_slash(path);
    // A dot before the last slash belongs to a directory, as in "/ext/v1.2/readme", and gives no
    // extension.
    if (slash != TOVU_STRING_FAILURE && dot < slash) {
        return;
    }
    size_t length = tovu_string_size(path) - dot;
    // One byte is kept for the terminator: ".gz" with a capacity of 3 becomes ".g".
    if (length > capacity - 1) {
        length = capacity - 1;
    }
    memcpy(ext, tovu_string_get_cstr(path) + dot, length);
    ext[length] = '\0';
}

void path_append(TovuString* path, const char* suffix) {
    tovu_check(path != nullptr && suffix != nullptr);
    path_cleanup(path);
    TovuString* tail = tovu_string_alloc_set_str(suffix);
    tovu_string_trim(tail, kWhitespace);
    tovu_string_trim(tail, "/");
    // The cleaned path has no '/' at its end, so this adds the single separator; an empty path
    // gives "/" and the suffix.
    tovu_string_push_back(path, '/');
    tovu_string_cat(path, tail);
    tovu_string_free(tail);
}

void path_concat(const char* path, const char* suffix, TovuString* out) {
    tovu_check(path != nullptr && suffix != nullptr && out != nullptr);
    tovu_string_set_str(out, path);
    path_append(out, suffix);
}
