/**
 * @file json_config.h
 * Small settings files kept as one flat JSON object of number and string keys.
 *
 * The whole file is read when the config is opened and rewritten whole when it is freed with
 * changes. A key that is missing (or holds a value of the wrong kind) takes the caller's default,
 * which is then written back, so the file names every setting after its first use.
 *
 * A JsonConfig belongs to one thread. Null arguments and a second open of one config halt the
 * system; failures of the file give JsonConfigStatusError and never halt.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "tovu/core/tovu_string.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Files larger than this are refused by json_config_open (and left as they are). */
#define JSON_CONFIG_FILE_SIZE_MAX (4U * 1024U)

typedef enum __attribute__((packed)) {
    JsonConfigStatusOk = 0,
    /** The file or the key was missing or unusable and a fresh value took its place. */
    JsonConfigStatusMissing = 1,
    /** Opening, reading or writing the file failed. */
    JsonConfigStatusError = 2,
} JsonConfigStatus;

typedef struct cJSON cJSON;

typedef struct {
    char* file_path;    /**< own copy of the path */
    cJSON* root;        /**< the parsed object; null before open and after a failed one */
    bool write_pending; /**< rewrite the file when the config is freed */
} JsonConfig;

/** An empty config (no path, no object). */
JsonConfig* json_config_alloc(void);

/** Reads the file at path (created empty when missing). Error: the config holds no object and
 *  only json_config_free may follow. Missing: the file was empty or not JSON. */
JsonConfigStatus json_config_open(JsonConfig* config, const char* path);

/** Ok with the value when the key holds a number (a string for read_str). Otherwise Missing: with
 *  a default the key is set to it, marked for rewriting, and value gets it; without one (null)
 *  value is left as it was. */
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* value,
                                      const int32_t* default_value);
JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* value,
                                         const float* default_value);
JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, TovuString* value,
                                      const char* default_value);

/** Replace the key (it moves to the end of the object) and mark the file for rewriting; Ok. */
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value);
JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float value);
JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* value);

/** Rewrites the file when marked (Error when that failed), then frees everything. */
JsonConfigStatus json_config_free(JsonConfig* config);

/** Open, one read, free. When the open fails the value takes the default (if given) and the
 *  result is Error. */
JsonConfigStatus json_config_read_single_int(const char* path, const char* key, int32_t* value,
                                             const int32_t* default_value);
JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* value,
                                                const float* default_value);

/** Open, one write, free: Error when the open or the rewrite failed. */
JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value);
JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float value);
JsonConfigStatus json_config_write_single_str(const char* path, const char* key, const char* value);

#ifdef __cplusplus
}
#endif
