/*
 * Turns the timer's settings into JSON text and back, through one file. Loading reads the file
 * whole, parses it and checks each value before the result counts as good; saving builds the
 * document from the structure, prints it and replaces the file. Both directions walk the same
 * tables of mode keys and number rules, so what is written can be read back. Each call opens the
 * storage record and closes it again, and no state is kept between calls.
 */
#include "dolv_settings.h"

#include "storage.h"

#include "tovu/core/check.h"
#include "tovu/core/record.h"

#include <cjson/cJSON.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The JSON library allocates through the runtime heap (on the host it is a shared library of
// its own and is handed the firmware's functions; on the device they are the same already).
void dolv_settings_install_heap(void) {
    cJSON_Hooks hooks = {malloc, free};
    // Installed on each load and save, because dolv_settings_save releases the printed text with
    // free(), which must match the library's allocator.
    cJSON_InitHooks(&hooks);
}

// Indexed by DolvTimerMode in both directions, so the order must be that of the enum. Changing a
// key makes files that hold the old one fail to load.
const char* const dolv_settings_mode_keys[DolvTimerModeMax] = {"infinite", "simple", "interval"};

// The values the timer's set-up offers: a range and a step.
struct NumberRule {
    const char* key;
    // A pointer to member, so one loop can read or write any of the configuration's numbers.
    uint32_t DolvTimerConfig::*field;
    uint32_t min;
    uint32_t max;
    // Steps count from zero, not from min, so min must itself be a multiple of step.
    uint32_t step;
};

// Used by the parser and the serializer alike: a new number needs one row here, and files without
// its key then fail to load.
const NumberRule dolv_settings_number_rules[] = {
    {"time", &DolvTimerConfig::time_mn, 5, 1440, 5},
    {"work_time", &DolvTimerConfig::work_time_mn, 5, 480, 5},
    {"rest_time", &DolvTimerConfig::rest_time_mn, 5, 480, 5},
    {"cycle_count", &DolvTimerConfig::cycle_count, 2, 35, 1},
};

// The number's integer value when it is one of the rule's values.
bool dolv_settings_read_number(const cJSON* object, const NumberRule& rule, uint32_t* value) {
    const cJSON* item = cJSON_GetObjectItem(object, rule.key);
    // A missing key gives a null item, which this test also refuses.
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    // Fractions are cut off before the checks: 5.9 counts as 5 and is accepted for a time, while 7
    // is refused because it is not a multiple of 5.
    double number = trunc(item->valuedouble);
    // Written as a negated "inside the range" so that a NaN, for which each comparison is false,
    // is refused too. The range check also makes the conversion to uint32_t below well defined.
    if (!(number >= double(rule.min) && number <= double(rule.max))) {
        return false;
    }
    uint32_t integer = uint32_t(number);
    if (integer % rule.step != 0) {
        return false;
    }
    *value = integer;
    return true;
}

bool dolv_settings_read_bool(const cJSON* object, const char* key, bool* value) {
    const cJSON* item = cJSON_GetObjectItem(object, key);
    if (!cJSON_IsBool(item)) {
        return false;
    }
    *value = cJSON_IsTrue(item);
    return true;
}

bool dolv_settings_parse_timer_config(const cJSON* object, DolvTimerConfig* config) {
    if (!cJSON_IsObject(object)) {
        return false;
    }
    const cJSON* mode = cJSON_GetObjectItem(object, "mode");
    if (!cJSON_IsString(mode)) {
        return false;
    }
    bool mode_found = false;
    for (uint32_t i = 0; i < DolvTimerModeMax; ++i) {
        // The mode's text is compared ignoring case, so "Interval" is taken as "interval".
        if (strcasecmp(mode->valuestring, dolv_settings_mode_keys[i]) == 0) {
            config->mode = DolvTimerMode(i);
            mode_found = true;
            break;
        }
    }
    if (!mode_found) {
        return false;
    }
    for (const NumberRule& rule : dolv_settings_number_rules) {
        if (!dolv_settings_read_number(object, rule, &(config->*rule.field))) {
            return false;
        }
    }
    return dolv_settings_read_bool(object, "enable_autostart", &config->enable_autostart) &&
           dolv_settings_read_bool(object, "enable_demo_mode", &config->enable_demo_mode);
}

bool dolv_settings_parse(const cJSON* document, DolvSettings* settings) {
    if (!cJSON_IsObject(document)) {
        return false;
    }
    const cJSON* version = cJSON_GetObjectItem(document, "version");
    // A missing version fails here, as does another number. Raising DOLV_SETTINGS_VERSION
    // therefore makes existing files fail to load, and the application replaces them with
    // defaults.
    if (!cJSON_IsNumber(version) || trunc(version->valuedouble) != DOLV_SETTINGS_VERSION) {
        return false;
    }
    return dolv_settings_parse_timer_config(cJSON_GetObjectItem(document, "timer"),
                                            &settings->timer_config);
}

cJSON* dolv_settings_serialize_timer_config(const DolvTimerConfig* config) {
    // The mode is about to index the key table, so an invalid one halts here instead of reading
    // past its end.
    tovu_check(config->mode < DolvTimerModeMax);
    cJSON* timer = cJSON_CreateObject();
    cJSON_AddStringToObject(timer, "mode", dolv_settings_mode_keys[config->mode]);
    for (const NumberRule& rule : dolv_settings_number_rules) {
        cJSON_AddNumberToObject(timer, rule.key, double(config->*rule.field));
    }
    cJSON_AddBoolToObject(timer, "enable_autostart", config->enable_autostart);
    cJSON_AddBoolToObject(timer, "enable_demo_mode", config->enable_demo_mode);
    return timer;
}

// The whole file, or null when it cannot be read whole or is not one of ours by size.
char* dolv_settings_read_text(File* file, uint32_t* length) {
    uint64_t size = storage_file_size(file);
    // A file of exactly 4096 bytes is still read. The limit also bounds the allocation below and
    // makes the cast to 32 bits lossless.
    if (size == 0 || size > DOLV_SETTINGS_FILE_SIZE_MAX) {
        return nullptr;
    }
    *length = uint32_t(size);
    // One zeroed byte more than the file keeps the text terminated. The caller owns the buffer and
    // frees it.
    char* text = static_cast<char*>(calloc(*length + 1U, 1U));
    if (storage_file_read(file, text, *length) != *length) {
        free(text);
        return nullptr;
    }
    return text;
}

} // namespace

bool dolv_settings_load(DolvSettings* settings) {
    tovu_check(settings != NULL);
    dolv_settings_install_heap();
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool result = false;
    if (storage_file_open(file, DOLV_SETTINGS_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        uint32_t length = 0;
        char* text = dolv_settings_read_text(file, &length);
        if (text != nullptr) {
            cJSON* document = cJSON_ParseWithLength(text, length);
            // Text that is not JSON gives a null document, which dolv_settings_parse refuses and
            // cJSON_Delete accepts.
            result = dolv_settings_parse(document, settings);
            cJSON_Delete(document);
            free(text);
        }
    }
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return result;
}

bool dolv_settings_save(const DolvSettings* settings) {
    tovu_check(settings != NULL);
    dolv_settings_install_heap();
    Storage* storage = static_cast<Storage*>(tovu_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool result = false;
    if (storage_file_open(file, DOLV_SETTINGS_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        cJSON* document = cJSON_CreateObject();
        cJSON_AddNumberToObject(document, "version", DOLV_SETTINGS_VERSION);
        // The document takes ownership of the timer object, so the single delete below frees both.
        cJSON_AddItemToObject(document, "timer",
                              dolv_settings_serialize_timer_config(&settings->timer_config));
        char* text = cJSON_Print(document);
        cJSON_Delete(document);
        // Printing gives null when memory runs out; the program halts here instead of passing null
        // to strlen.
        tovu_check(text != nullptr);
        uint32_t length = uint32_t(strlen(text));
        bool written = storage_file_write(file, text, length) == length;
        free(text);
        // The close writes what is still buffered: the file is saved only when it succeeds.
        result = storage_file_close(file) && written;
    }
    storage_file_free(file);
    tovu_record_close(RECORD_STORAGE);
    return result;
}
