#include "cli_registry.h"

#include "tovu/core/check.h"
#include "tovu/core/mutex.h"

#include <stdlib.h>
#include <string.h>

// A hash table with chained entries, grown to keep at most three entries a bucket on average.
struct CliCommandEntry {
    CliCommandEntry* next;
    TovuString* name;
    CliRegistryCommand command;
};

struct CliCommandDict {
    CliCommandEntry** buckets;
    size_t bucket_count; // a power of two
    size_t size;
};

struct CliRegistry {
    CliCommandDict commands;
    TovuMutex* mutex;
};

namespace {

constexpr size_t kInitialBuckets = 16;
constexpr size_t kEntriesPerBucket = 3;
const char* const kTrimmed = " \n\r\t";

CliCommandEntry** cli_command_dict_slot(const CliCommandDict* dict, const TovuString* name) {
    size_t index = tovu_string_hash(name) & (dict->bucket_count - 1U);
    CliCommandEntry** slot = &dict->buckets[index];
    while (*slot != NULL && !tovu_string_equal((*slot)->name, name)) {
        slot = &(*slot)->next;
    }
    return slot;
}

void cli_command_dict_grow(CliCommandDict* dict) {
    size_t count = dict->bucket_count * 2U;
    CliCommandEntry** buckets =
        static_cast<CliCommandEntry**>(calloc(count, sizeof(CliCommandEntry*)));
    for (size_t i = 0; i < dict->bucket_count; ++i) {
        for (CliCommandEntry* e = dict->buckets[i]; e != NULL;) {
            CliCommandEntry* next = e->next;
            size_t index = tovu_string_hash(e->name) & (count - 1U);
            e->next = buckets[index];
            buckets[index] = e;
            e = next;
        }
    }
    free(dict->buckets);
    dict->buckets = buckets;
    dict->bucket_count = count;
}

void cli_command_dict_init(CliCommandDict* dict) {
    dict->bucket_count = kInitialBuckets;
    dict->buckets = static_cast<CliCommandEntry**>(calloc(kInitialBuckets, sizeof(CliCommandEntry*)));
    dict->size = 0;
}

void cli_command_dict_clear(CliCommandDict* dict) {
    for (size_t i = 0; i < dict->bucket_count; ++i) {
        for (CliCommandEntry* e = dict->buckets[i]; e != NULL;) {
            CliCommandEntry* next = e->next;
            tovu_string_free(e->name);
            free(e);
            e = next;
        }
    }
    free(dict->buckets);
    dict->buckets = NULL;
    dict->bucket_count = 0;
    dict->size = 0;
}

void cli_command_dict_set(CliCommandDict* dict, const TovuString* name,
                          const CliRegistryCommand& command) {
    CliCommandEntry** slot = cli_command_dict_slot(dict, name);
    if (*slot != NULL) {
        (*slot)->command = command;
        return;
    }
    if (dict->size + 1U > dict->bucket_count * kEntriesPerBucket) {
        cli_command_dict_grow(dict);
        slot = cli_command_dict_slot(dict, name);
    }
    CliCommandEntry* entry = static_cast<CliCommandEntry*>(calloc(1, sizeof(CliCommandEntry)));
    entry->name = tovu_string_alloc_set(name);
    entry->command = command;
    *slot = entry;
    dict->size++;
}

void cli_command_dict_erase(CliCommandDict* dict, const TovuString* name) {
    CliCommandEntry** slot = cli_command_dict_slot(dict, name);
    if (*slot == NULL) {
        return;
    }
    CliCommandEntry* entry = *slot;
    *slot = entry->next;
    tovu_string_free(entry->name);
    free(entry);
    dict->size--;
}

// The first entry at or after bucket `from`, or null.
const CliCommandEntry* cli_command_dict_first_from(CliCommandDictIt* it, size_t from) {
    for (it->bucket = from; it->bucket < it->dict->bucket_count; ++it->bucket) {
        if (it->dict->buckets[it->bucket] != NULL) {
            return it->dict->buckets[it->bucket];
        }
    }
    return NULL;
}

} // namespace

void cli_command_dict_it(CliCommandDictIt* it, const CliCommandDict* dict) {
    tovu_check(it != NULL);
    tovu_check(dict != NULL);
    it->dict = dict;
    it->entry = cli_command_dict_first_from(it, 0);
}

bool cli_command_dict_end_p(const CliCommandDictIt* it) {
    tovu_check(it != NULL);
    return it->entry == NULL;
}

void cli_command_dict_next(CliCommandDictIt* it) {
    tovu_check(it != NULL && it->entry != NULL);
    const CliCommandEntry* entry = static_cast<const CliCommandEntry*>(it->entry);
    it->entry = entry->next != NULL ? entry->next : cli_command_dict_first_from(it, it->bucket + 1U);
}

const TovuString* cli_command_dict_it_name(const CliCommandDictIt* it) {
    tovu_check(it != NULL && it->entry != NULL);
    return static_cast<const CliCommandEntry*>(it->entry)->name;
}

const CliRegistryCommand* cli_command_dict_it_command(const CliCommandDictIt* it) {
    tovu_check(it != NULL && it->entry != NULL);
    return &static_cast<const CliCommandEntry*>(it->entry)->command;
}

size_t cli_command_dict_size(const CliCommandDict* dict) {
    tovu_check(dict != NULL);
    return dict->size;
}

CliRegistry* cli_registry_alloc(void) {
    CliRegistry* registry = static_cast<CliRegistry*>(calloc(1, sizeof(CliRegistry)));
    cli_command_dict_init(&registry->commands);
    registry->mutex = tovu_mutex_alloc(TovuMutexTypeRecursive);
    return registry;
}

void cli_registry_free(CliRegistry* registry) {
    tovu_check(registry != NULL);
    tovu_check(tovu_mutex_acquire(registry->mutex, TovuWaitForever) == TovuStatusOk);
    tovu_mutex_free(registry->mutex);
    cli_command_dict_clear(&registry->commands);
    free(registry);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
                                 CliCommandExecuteCallback callback, void* context,
                                 size_t stack_size) {
    tovu_check(registry != NULL);
    tovu_check(name != NULL);
    tovu_check(callback != NULL);
    tovu_check(strchr(name, ' ') == NULL);
    tovu_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    TovuString* key = tovu_string_alloc_set_str(name);
    CliRegistryCommand command = {context, callback, flags, stack_size};
    cli_registry_lock(registry);
    cli_command_dict_set(&registry->commands, key, command);
    cli_registry_unlock(registry);
    tovu_string_free(key);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context,
                                CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    tovu_check(registry != NULL);
    tovu_check(name != NULL);
    TovuString* key = tovu_string_alloc_set_str(name);
    tovu_string_trim(key, kTrimmed);
    for (size_t i = 0; i < tovu_string_size(key); ++i) {
        if (tovu_string_get_char(key, i) == ' ') {
            tovu_string_set_char(key, i, '_');
        }
    }
    cli_registry_lock(registry);
    cli_command_dict_erase(&registry->commands, key);
    cli_registry_unlock(registry);
    tovu_string_free(key);
}

bool cli_registry_get_command(CliRegistry* registry, const TovuString* name,
                              CliRegistryCommand* result) {
    tovu_check(registry != NULL);
    tovu_check(name != NULL);
    tovu_check(result != NULL);
    cli_registry_lock(registry);
    CliCommandEntry* entry = *cli_command_dict_slot(&registry->commands, name);
    if (entry != NULL) {
        *result = entry->command;
    }
    cli_registry_unlock(registry);
    return entry != NULL;
}

void cli_registry_lock(CliRegistry* registry) {
    tovu_check(registry != NULL);
    tovu_check(tovu_mutex_acquire(registry->mutex, TovuWaitForever) == TovuStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    tovu_check(registry != NULL);
    tovu_check(tovu_mutex_release(registry->mutex) == TovuStatusOk);
}

CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    tovu_check(registry != NULL);
    return &registry->commands;
}
