#include "dir_walk.h"

#include "tovu/core/check.h"

#include <stdlib.h>

namespace {

// Bytes of the entry name buffer: names of up to 255 characters.
constexpr uint16_t kNameBuffer = 256;

// A stack of entry indexes of the parent directories.
struct IndexStack {
    uint32_t* items;
    size_t count;
    size_t capacity;

    void push(uint32_t value) {
        if (count == capacity) {
            size_t grown = capacity == 0 ? 8 : capacity * 2;
            uint32_t* moved = static_cast<uint32_t*>(realloc(items, grown * sizeof(uint32_t)));
            tovu_check(moved != nullptr);
            items = moved;
            capacity = grown;
        }
        items[count++] = value;
    }
    uint32_t pop() {
        tovu_check(count > 0);
        return items[--count];
    }
};

} // namespace

struct DirWalk {
    File* file;
    TovuString* path;
    IndexStack index_list;
    uint32_t current_index;
    bool recursive;
    DirWalkFilterCb filter_cb;
    void* filter_context;
    char* name;
};

namespace {

// Cuts the path at its last '/'.
void path_up(TovuString* path) {
    size_t slash = tovu_string_search_rchar(path, '/', 0);
    if (slash != TOVU_STRING_FAILURE) tovu_string_left(path, slash);
}

// One pass: DirWalkOK with an answer, else a result or, in `again`, another pass to do.
DirWalkResult step(DirWalk* w, TovuString* return_path, FileInfo* fileinfo, bool* again) {
    *again = false;
    FileInfo info = {};
    if (storage_dir_read(w->file, &info, w->name, kNameBuffer)) {
        w->current_index++;
        bool answer = w->filter_cb == nullptr || w->filter_cb(w->name, &info, w->filter_context);
        if (answer) {
            if (return_path != nullptr) {
                tovu_string_printf(return_path, "%s/%s", tovu_string_get_cstr(w->path), w->name);
            }
            if (fileinfo != nullptr) *fileinfo = info;
        }
        if (file_info_is_dir(&info) && w->recursive) {
            w->index_list.push(w->current_index);
            w->current_index = 0;
            storage_dir_close(w->file);
            tovu_string_push_back(w->path, '/');
            tovu_string_cat_str(w->path, w->name);
            storage_dir_open(w->file, tovu_string_get_cstr(w->path));
        }
        *again = !answer;
        return DirWalkOK;
    }
    if (storage_file_get_error(w->file) != FSE_NOT_EXIST) return DirWalkError;
    if (w->index_list.count == 0) return DirWalkLast;
    // Back up to the parent and skip what was read of it
    uint32_t index = w->index_list.pop();
    w->current_index = 0;
    storage_dir_close(w->file);
    path_up(w->path);
    storage_dir_open(w->file, tovu_string_get_cstr(w->path));
    while (w->current_index < index) {
        if (!storage_dir_read(w->file, nullptr, nullptr, 0)) return DirWalkError;
        w->current_index++;
    }
    *again = true;
    return DirWalkOK;
}

} // namespace

extern "C" {

DirWalk* dir_walk_alloc(Storage* storage) {
    tovu_check(storage != nullptr);
    DirWalk* w = static_cast<DirWalk*>(malloc(sizeof(DirWalk)));
    tovu_check(w != nullptr);
    w->file = storage_file_alloc(storage);
    w->path = tovu_string_alloc();
    w->index_list = IndexStack{nullptr, 0, 0};
    w->current_index = 0;
    w->recursive = true;
    w->filter_cb = nullptr;
    w->filter_context = nullptr;
    w->name = static_cast<char*>(malloc(kNameBuffer));
    tovu_check(w->name != nullptr);
    return w;
}

void dir_walk_free(DirWalk* dir_walk) {
    tovu_check(dir_walk != nullptr);
    dir_walk_close(dir_walk);
    storage_file_free(dir_walk->file);
    tovu_string_free(dir_walk->path);
    free(dir_walk->index_list.items);
    free(dir_walk->name);
    free(dir_walk);
}

void dir_walk_set_recursive(DirWalk* dir_walk, bool recursive) {
    tovu_check(dir_walk != nullptr);
    dir_walk->recursive = recursive;
}

void dir_walk_set_filter_cb(DirWalk* dir_walk, DirWalkFilterCb cb, void* context) {
    tovu_check(dir_walk != nullptr);
    dir_walk->filter_cb = cb;
    dir_walk->filter_context = context;
}

bool dir_walk_open(DirWalk* dir_walk, const char* path) {
    tovu_check(dir_walk != nullptr && path != nullptr);
    tovu_string_set_str(dir_walk->path, path);
    dir_walk->current_index = 0;
    dir_walk->index_list.count = 0;
    return storage_dir_open(dir_walk->file, path);
}

DirWalkResult dir_walk_read(DirWalk* dir_walk, TovuString* return_path, FileInfo* fileinfo) {
    tovu_check(dir_walk != nullptr);
    for (;;) {
        bool again = false;
        DirWalkResult result = step(dir_walk, return_path, fileinfo, &again);
        if (!again) return result;
    }
}

FS_Error dir_walk_get_error(DirWalk* dir_walk) {
    tovu_check(dir_walk != nullptr);
    return storage_file_get_error(dir_walk->file);
}

void dir_walk_close(DirWalk* dir_walk) {
    tovu_check(dir_walk != nullptr);
    if (storage_file_is_open(dir_walk->file)) storage_dir_close(dir_walk->file);
    dir_walk->index_list.count = 0;
    dir_walk->current_index = 0;
    tovu_string_reset(dir_walk->path);
}

} // extern "C"
