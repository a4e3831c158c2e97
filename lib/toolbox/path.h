/**
 * @file path.h
 * Path manipulation on strings: clean-up, directory and file names, extensions, joining.
 *
 * Whitespace here is space, line feed, carriage return and tab. Null arguments halt the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Trims whitespace at both ends, then removes every trailing '/'. */
void path_cleanup(TovuString* path);

/**
 * The path cleaned up and cut before its last '/' ("/ext/a/b/" gives "/ext/a", "/ext" gives an
 * empty string); a path without '/' is kept as it is.
 */
void path_extract_dirname(const char* path, TovuString* dirname);

/**
 * The part after the last '/' (the whole path when there is none); with `trim_ext`, cut at the
 * last '.' unless that '.' is the name's first character (".hidden" stays ".hidden").
 */
void path_extract_filename(const TovuString* path, TovuString* filename, bool trim_ext);

/**
 * The name after the last '/' up to its last '.' (to its end when it has no '.'); a name whose
 * only '.' is its first character becomes empty.
 */
void path_extract_filename_no_ext(const char* path, TovuString* filename);

/**
 * When the last '.' lies after the last '/' (or the path has no '/'), copies the extension with
 * its '.' into `ext`, truncated to `capacity` - 1 characters and terminated; otherwise `ext` is
 * left untouched. `capacity` must be at least 1.
 */
void path_extract_extension(const TovuString* path, char* ext, size_t capacity);

/**
 * Cleans up `path`, trims whitespace and then '/' from both ends of `suffix`, and appends "/"
 * and the suffix ("/ext/update/ " and " /fw.bin/" give "/ext/update/fw.bin").
 */
void path_append(TovuString* path, const char* suffix);

/** `out` = `path`, then path_append of `suffix`. */
void path_concat(const char* path, const char* suffix, TovuString* out);

#ifdef __cplusplus
}
#endif
