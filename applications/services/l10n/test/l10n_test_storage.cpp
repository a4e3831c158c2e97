// The storage calls of the localisation service over the in-memory card of l10n_test_storage.h.

#include "l10n_test_storage.h"

#include "l10n_i.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace l10n_test {

namespace {

// The map is built on first use, so it is ready whichever caller comes first. Putting a path again
// replaces its bytes.
std::map<std::string, std::string>& files() {
    static std::map<std::string, std::string> f;
    return f;
}

// One load of a table file. Each rewind raises pass, which confines the short read to pass 2.
struct OpenFile {
    std::string bytes;
    size_t position = 0;
    unsigned pass = 1;
};

size_t file_read(void* context, void* buffer, size_t size) {
    OpenFile* file = static_cast<OpenFile*>(context);
    size_t end = file->bytes.size();
    if (file->pass == 2 && card().short_read_at) {
        end = std::min(end, *card().short_read_at);
    }
    // The position test keeps the unsigned subtraction from wrapping and gives 0 at the end. With
    // 10 bytes, short_read_at 6 and position 4, a request for 4 gives 2 and the next gives 0.
    size_t n = file->position < end ? std::min(size, end - file->position) : 0;
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return n;
}

bool file_rewind(void* context) {
    OpenFile* file = static_cast<OpenFile*>(context);
    file->position = 0;
    file->pass++;
    if (card().grow_between_passes) {
        // The count of 4 takes in the literal's terminating zero, so the added text is a complete
        // C string.
        file->bytes += std::string("new", 4);
    }
    return true;
}

} // namespace

Card& card() {
    static Card c;
    return c;
}

void put_file(const std::string& path, const std::string& bytes) {
    files()[path] = bytes;
}

} // namespace l10n_test

using l10n_test::card;

Storage* l10n_storage_open(void) {
    return reinterpret_cast<Storage*>(&card());
}

bool l10n_settings_read_locale(L10nSrv* service, int32_t* locale) {
    // The handle must be the one from l10n_storage_open. On false, *locale keeps its value.
    if (service->storage != reinterpret_cast<Storage*>(&card()) || !card().present || !card().locale) {
        return false;
    }
    *locale = *card().locale;
    return true;
}

bool l10n_settings_write_locale(L10nSrv* service, int32_t locale) {
    if (service->storage != reinterpret_cast<Storage*>(&card()) || !card().present) {
        return false;
    }
    card().locale = locale;
    card().locale_writes++;
    return true;
}

L10nTable* l10n_table_alloc_from_storage(L10nSrv* service, const char* path) {
    (void)service;
    auto found = l10n_test::files().find(path);
    if (!card().present || found == l10n_test::files().end()) {
        return nullptr;
    }
    // The bytes are copied, so growth on a rewind affects this load alone and not the stored file.
    l10n_test::OpenFile file{found->second};
    L10nTableReader reader = {l10n_test::file_read, l10n_test::file_rewind, &file};
    return l10n_table_alloc_from_reader(&reader);
}
