#include "json_config/json_config.h"

#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The JSON library allocates through the runtime heap. On the device it is built against the
// firmware's C library, whose malloc and free are the heap already; on the host it is a shared
// library of its own, so the firmware's functions are handed to it. The same pair every time, so
// calling this again from another thread changes nothing.
void json_config_install_heap(void) {
    cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
}

// A number for the library, which keeps doubles: a float is taken as the shortest decimal that
// reads back as that float, so 0.3 is written "0.3" rather than "0.30000001192092896".
static cJSON* json_config_create_number(float value) {
    char text[24];
    for (int digits = 1; digits <= 9 && isfinite(value); digits++) {
        snprintf(text, sizeof(text), "%.*g", digits, (double)value);
        if (strtof(text, NULL) == value) {
            return cJSON_CreateNumber(strtod(text, NULL));
        }
    }
    return cJSON_CreateNumber((double)value);
}

static cJSON* json_config_create_number(int32_t value) {
    return cJSON_CreateNumber(value);
}

// A new empty object, marked for rewriting (the file is replaced at free).
JsonConfigStatus json_config_start_empty(JsonConfig* config) {
    config->root = cJSON_CreateObject();
    config->write_pending = true;
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_read_file(JsonConfig* config, File* file) {
    uint64_t size = storage_file_size(file);
    if (size == 0) {
        return json_config_start_empty(config);
    }
    // A flat settings file is small: a larger one is not ours to load (nor to replace).
    if (size > JSON_CONFIG_FILE_SIZE_MAX) {
        return JsonConfigStatusError;
    }
    uint32_t length = (uint32_t)size;
    char* text = static_cast<char*>(calloc(length + 1U, 1U));
    uint32_t got = storage_file_read(file, text, length);
    JsonConfigStatus status;
    if (got != length) {
        status = JsonConfigStatusError;
    } else {
        config->root = cJSON_ParseWithLength(text, length);
        if (config->root != nullptr) {
            status = JsonConfigStatusOk;
        } else {
            status = json_config_start_empty(config);
        }
    }
    free(text);
    return status;
}

// Replaces key with item at the end of the object.
void json_config_put(JsonConfig* config, const char* key, cJSON* item) {
    cJSON_DeleteItemFromObjectCaseSensitive(config->root, key);
    cJSON_AddItemToObject(config->root, key, item);
    config->write_pending = true;
}

void json_config_check_usable(const JsonConfig* config, const char* key) {
    tovu_check(config);
    tovu_check(key);
    // Only a config whose open succeeded holds an object.
    tovu_check(config->root);
}

JsonConfigStatus json_config_rewrite(JsonConfig* config) {
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (!storage_file_open(file, config->file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        status = JsonConfigStatusError;
    } else {
        char* text = cJSON_Print(config->root);
        if (text != nullptr) {
            uint32_t length = (uint32_t)strlen(text);
            if (storage_file_write(file, text, length) != length) {
                status = JsonConfigStatusError;
            }
            cJSON_free(text);
        }
        if (!storage_file_close(file)) {
            status = JsonConfigStatusError;
        }
    }
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return status;
}

// A number under key, converted by `convert`; when the key holds no number, the default (if
// given) is stored under it and handed out.
template <typename T, typename Convert>
JsonConfigStatus json_config_read_number_as(JsonConfig* config, const char* key, T* value,
                                            const T* default_value, Convert convert) {
    json_config_check_usable(config, key);
    tovu_check(value);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(config->root, key);
    if (cJSON_IsNumber(item)) {
        *value = convert(item);
        return JsonConfigStatusOk;
    }
    if (default_value != nullptr) {
        json_config_put(config, key, json_config_create_number(*default_value));
        *value = *default_value;
    }
    return JsonConfigStatusMissing;
}

// One value read from the file at path with `read`; a file that cannot be opened gives the
// default (if given) and the error.
template <typename T>
JsonConfigStatus
json_config_read_single(const char* path, const char* key, T* value, const T* default_value,
                        JsonConfigStatus (*read)(JsonConfig*, const char*, T*, const T*)) {
    JsonConfig* config = json_config_alloc();
    JsonConfigStatus status = json_config_open(config, path);
    if (status == JsonConfigStatusError) {
        if (default_value != nullptr)
            *value = *default_value;
    } else {
        status = read(config, key, value, default_value);
    }
    json_config_free(config);
    return status;
}

// One value written into the file at path with `write`, the file rewritten at once.
template <typename T>
JsonConfigStatus json_config_write_single(const char* path, const char* key, T value,
                                          JsonConfigStatus (*write)(JsonConfig*, const char*, T)) {
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, path) == JsonConfigStatusError) {
        json_config_free(config);
        return JsonConfigStatusError;
    }
    write(config, key, value);
    return json_config_free(config);
}

} // namespace

JsonConfig* json_config_alloc(void) {
    json_config_install_heap();
    JsonConfig* config = static_cast<JsonConfig*>(malloc(sizeof(JsonConfig)));
    config->file_path = nullptr;
    config->root = nullptr;
    config->write_pending = false;
    return config;
}

JsonConfigStatus json_config_open(JsonConfig* config, const char* path) {
    tovu_check(config);
    tovu_check(path);
    tovu_check(config->file_path == nullptr);
    config->file_path = strdup(path);

    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    JsonConfigStatus status;
    if (!storage_file_open(file, path, FSAM_READ_WRITE, FSOM_OPEN_ALWAYS)) {
        status = JsonConfigStatusError;
    } else {
        status = json_config_read_file(config, file);
    }
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return status;
}

JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* value,
                                      const int32_t* default_value) {
    // The library saturates numbers outside the int range.
    return json_config_read_number_as(config, key, value, default_value,
                                      [](const cJSON* item) { return (int32_t)item->valueint; });
}

JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* value,
                                         const float* default_value) {
    return json_config_read_number_as(config, key, value, default_value,
                                      [](const cJSON* item) { return (float)item->valuedouble; });
}

JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, TovuString* value,
                                      const char* default_value) {
    json_config_check_usable(config, key);
    tovu_check(value);
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(config->root, key);
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        tovu_string_set_str(value, item->valuestring);
        return JsonConfigStatusOk;
    }
    if (default_value != nullptr) {
        json_config_put(config, key, cJSON_CreateString(default_value));
        tovu_string_set_str(value, default_value);
    }
    return JsonConfigStatusMissing;
}

JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t value) {
    json_config_check_usable(config, key);
    json_config_put(config, key, cJSON_CreateNumber(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float value) {
    json_config_check_usable(config, key);
    json_config_put(config, key, json_config_create_number(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* value) {
    json_config_check_usable(config, key);
    tovu_check(value);
    json_config_put(config, key, cJSON_CreateString(value));
    return JsonConfigStatusOk;
}

JsonConfigStatus json_config_free(JsonConfig* config) {
    tovu_check(config);
    JsonConfigStatus status = JsonConfigStatusOk;
    if (config->write_pending && config->root != nullptr) {
        status = json_config_rewrite(config);
    }
    free(config->file_path);
    cJSON_Delete(config->root);
    free(config);
    return status;
}

JsonConfigStatus json_config_read_single_int(const char* path, const char* key, int32_t* value,
                                             const int32_t* default_value) {
    return json_config_read_single(path, key, value, default_value, json_config_read_int);
}

JsonConfigStatus json_config_read_single_number(const char* path, const char* key, float* value,
                                                const float* default_value) {
    return json_config_read_single(path, key, value, default_value, json_config_read_number);
}

JsonConfigStatus json_config_write_single_int(const char* path, const char* key, int32_t value) {
    return json_config_write_single(path, key, value, json_config_write_int);
}

JsonConfigStatus json_config_write_single_number(const char* path, const char* key, float value) {
    return json_config_write_single(path, key, value, json_config_write_number);
}

JsonConfigStatus json_config_write_single_str(const char* path, const char* key,
                                              const char* value) {
    return json_config_write_single(path, key, value, json_config_write_str);
}
