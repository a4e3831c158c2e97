// The localisation service: the locale at start and its two stored copies, the SetLocale
// request, and the contexts through which clients take their texts.

#include "l10n_i.h"

#include "tovu/core/check.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"

#include <tovu_hal_nvm.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The service thread restores the language from one of two stored copies, publishes its object and
// then serves requests in its event loop. Clients open contexts and take texts in their own
// threads, without the queue: they read the service's locale, which is set once before the record
// is created and not written again. Changing the language does go through the queue, as a pointer
// to a request on the caller's stack, and the caller waits on the request's lock until both copies
// have been handled.
#define TAG "L10nSrv"

// Indexed by the enum's value, so the rows must stay in the order of L10nLocale.
const L10nLocaleInfo L10N_LOCALE_INFO[L10nLocaleCOUNT] = {
    {.self_name = "English (US)", .iso_name = "en-US"},
    {.self_name = "Русский", .iso_name = "ru-RU"},
};

const L10nLocaleInfo* l10n_locale_info(L10nLocale locale) {
    tovu_check(locale < L10nLocaleCOUNT);
    return &L10N_LOCALE_INFO[locale];
}

// ---- Contexts -----------------------------------------------------------------------------

static const L10nTable* l10n_table_from_flash(const char* app_id, L10nLocale locale) {
    for (size_t i = 0; i < L10N_APP_LIST_COUNT; i++) {
        // Both the locale and the exact application id must match, and the first such row wins.
        if (L10N_APP_LIST[i].locale == locale && strcmp(L10N_APP_LIST[i].app_id, app_id) == 0) {
            return L10N_APP_LIST[i].table;
        }
    }
    return NULL;
}

static L10nTable* l10n_table_from_storage(L10nSrv* service, const char* directory,
                                          L10nLocale locale) {
    const char* name = L10N_LOCALE_INFO[locale].iso_name;
    // The separator and the terminating NUL add one byte each: "/a" with "en-US" needs 2 + 1 + 5 +
    // 1 = 9.
    size_t length = strlen(directory) + 1 + strlen(name) + 1;
    char* path = static_cast<char*>(malloc(length));
    snprintf(path, length, "%s/%s", directory, name);
    L10nTable* table = l10n_table_alloc_from_storage(service, path);
    if (table == NULL) {
        TOVU_LOG_W(TAG, "No table %s", path);
    }
    free(path);
    return table;
}

L10nContext* l10n_context_open(L10nSrv* service, const char* app_id_or_path, L10nSource source) {
    tovu_check(service != NULL);
    tovu_check(app_id_or_path != NULL);
    tovu_check(source == L10nSourceStorage || source == L10nSourceFlash);
    // Zeroed memory leaves both tables null and `plain` false, and the built-in source relies on
    // that for `plain`.
    L10nContext* context = static_cast<L10nContext*>(calloc(1, sizeof(L10nContext)));
    context->service = service;
    // The order is the lookup order: slot 0 is tried first and slot 1 is the fallback. With
    // English in force, both slots stand for en-US.
    const L10nLocale locales[2] = {service->locale, L10nLocaleEnUs};
    if (source == L10nSourceFlash) {
        for (size_t i = 0; i < 2; i++) {
            context->tables[i] = l10n_table_from_flash(app_id_or_path, locales[i]);
        }
    } else {
        L10nTable* loaded[2];
        for (size_t i = 0; i < 2; i++) {
            loaded[i] = l10n_table_from_storage(service, app_id_or_path, locales[i]);
        }
        // Templates from the card become formats: each must take exactly the arguments that the
        // clients' calls are written for, which the firmware's own record of the table gives.
        const L10nCardTable* reference = l10n_card_table_find(app_id_or_path);
        context->plain = reference != NULL && reference->plain;
        if (context->plain) {
            // Never formatted: the files' texts are used as they stand
        } else if (reference == NULL && (loaded[0] != NULL || loaded[1] != NULL)) {
            TOVU_LOG_W(TAG, "No built-in table for %s: texts with conversions are ignored",
                       app_id_or_path);
        }
        // This runs even without a reference, and then drops every text that has conversions. It
        // has to come before any text is formatted, because the arguments are read as the template
        // dictates.
        for (size_t i = 0; i < 2 && !context->plain; i++) {
            if (loaded[i] != NULL) {
                l10n_table_check(loaded[i], locales[i], reference);
            }
        }
        context->tables[0] = loaded[0];
        context->tables[1] = loaded[1];
    }
    if (context->tables[0] == NULL && context->tables[1] == NULL) {
        TOVU_LOG_W(TAG, "No table for %s: its texts are empty", app_id_or_path);
    }
    return context;
}

void l10n_context_close(L10nContext* context) {
    tovu_check(context != NULL);
    // With English in force, both slots may hold the same built-in table, which the free leaves
    // alone. Tables from files are loaded separately for each slot, so no block is freed twice.
    l10n_table_free(context->tables[0]);
    l10n_table_free(context->tables[1]);
    free(context);
}

const char* l10n_get(L10nContext* context, L10nKey key, ...) {
    tovu_check(context != NULL);
    const char* text = l10n_get_template(context, key);
    if (text == NULL) {
        TOVU_LOG_D(TAG, "Key %u not found", (unsigned)key);
        context->buffer[0] = '\0';
        return context->buffer;
    }
    int length;
    if (context->plain) {
        // The text goes in as an argument, so a '%' in it is copied and not read as a conversion.
        length = snprintf(context->buffer, sizeof(context->buffer), "%s", text);
    } else {
        va_list args;
        va_start(args, key);
        length = vsnprintf(context->buffer, sizeof(context->buffer), text, args);
        va_end(args);
    }
    if (length < 0) {
        context->buffer[0] = '\0';
    } else if ((size_t)length >= sizeof(context->buffer)) {
        // The length is what the whole result would have needed, so 128 or more means it was cut
        // at 127 bytes, perhaps inside a character. Of 64 two-byte Cyrillic letters, 63 and a half
        // fit, and the cut leaves 63 in 126 bytes.
        l10n_utf8_cut(context->buffer, sizeof(context->buffer));
    }
    return context->buffer;
}

void l10n_get_tovu_str(L10nContext* context, TovuString* string, L10nKey key, ...) {
    tovu_check(context != NULL);
    tovu_check(string != NULL);
    const char* text = l10n_get_template(context, key);
    if (text == NULL) {
        TOVU_LOG_D(TAG, "Key %u not found", (unsigned)key);
        tovu_string_reset(string);
        return;
    }
    if (context->plain) {
        tovu_string_set_str(string, text);
        return;
    }
    va_list args;
    va_start(args, key);
    // Formats straight into the caller's string, so the context's buffer and an earlier l10n_get
    // result stay untouched.
    tovu_string_vprintf(string, text, args);
    va_end(args);
}

const char* l10n_get_text(L10nContext* context, L10nKey key) {
    tovu_check(context != NULL);
    const char* text = l10n_get_template(context, key);
    // Points into the table itself, so later l10n_get calls do not overwrite it.
    return text != NULL ? text : "";
}

// ---- The locale ---------------------------------------------------------------------------

// Both copies, the settings file first; the persistent record is set whatever the file does.
static void l10n_store_locale(L10nSrv* service, L10nLocale locale) {
    if (!l10n_settings_write_locale(service, (int32_t)locale)) {
        TOVU_LOG_W(TAG, "Failed to write locale to storage");
    }
    tovu_hal_nvm_set_locale(locale);
}

static L10nLocale l10n_get_locale_from_storage(L10nSrv* service) {
    int32_t value = -1;
    // The range is tested on the full integer before the cast: narrowed to the 8-bit enum first,
    // 256 would pass as 0, which is English.
    if (l10n_settings_read_locale(service, &value) && value >= 0 && value < L10nLocaleCOUNT) {
        return (L10nLocale)value;
    }
    TOVU_LOG_W(TAG, "Failed to read locale from storage, using backup RAM");
    uint32_t backup = tovu_hal_nvm_get_locale();
    if (backup < L10nLocaleCOUNT) {
        return (L10nLocale)backup;
    }
    TOVU_LOG_W(TAG, "Failed to read locale backup RAM, using default");
    return L10nLocaleEnUs;
}

void l10n_set_global_locale(L10nSrv* service, L10nLocale locale) {
    tovu_check(service != NULL);
    tovu_check(locale < L10nLocaleCOUNT);
    L10nSrvRequest request = {};
    // Created locked, so the wait below blocks until the callback unlocks it, however early that
    // happens.
    request.lock = api_lock_alloc_locked();
    request.type = L10nSrvRequestTypeSetLocale;
    request.locale = locale;
    // The queue carries only this address. The request can live on the stack because the function
    // does not return before the callback has finished with it.
    L10nSrvRequest* pointer = &request;
    tovu_check(tovu_message_queue_put(service->request_queue, &pointer, TovuWaitForever) ==
               TovuStatusOk);
    api_lock_wait_unlock_and_free(request.lock);
}

static void l10n_request_callback(TovuEventLoopObject object, void* context) {
    L10nSrv* service = static_cast<L10nSrv*>(context);
    tovu_check(object == service->request_queue);
    L10nSrvRequest* request = NULL;
    tovu_check(tovu_message_queue_get(service->request_queue, &request, 0) == TovuStatusOk);
    tovu_check(request != NULL);
    tovu_check(request->type == L10nSrvRequestTypeSetLocale);
    TOVU_LOG_I(TAG, "Locale %s stored, in force after restart",
               L10N_LOCALE_INFO[request->locale].iso_name);
    // Only the stored copies change; `service->locale` is left as it is, so open and new contexts
    // agree until restart.
    l10n_store_locale(service, request->locale);
    // Must be the last use of the request: once unlocked, the caller may return and its stack
    // frame is gone.
    api_lock_unlock(request->lock);
}

// ---- Service ------------------------------------------------------------------------------

int32_t l10n_srv(void* context) {
    (void)context;
    L10nSrv* service = static_cast<L10nSrv*>(calloc(1, sizeof(L10nSrv)));
    service->event_loop = tovu_event_loop_alloc();
    // Room for one pointer: a second caller waits in its put until the callback has taken the
    // first request.
    service->request_queue = tovu_message_queue_alloc(1, sizeof(L10nSrvRequest*));
    tovu_event_loop_subscribe_message_queue(service->event_loop, service->request_queue,
                                            TovuEventLoopEventIn, l10n_request_callback, service);
    // Needed before the locale is read, since the settings file is reached through the storage
    // service.
    service->storage = l10n_storage_open();
    service->locale = l10n_get_locale_from_storage(service);
    // Either copy restores the other.
    l10n_store_locale(service, service->locale);
    TOVU_LOG_I(TAG, "Locale %s", L10N_LOCALE_INFO[service->locale].iso_name);
    // Published only once the locale is set, because clients read it as soon as they have the
    // record. A request sent before the loop runs waits in the queue.
    tovu_record_create(RECORD_L10N, service);
    tovu_event_loop_run(service->event_loop);
    return 0;
}
