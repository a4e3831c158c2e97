/*
 * Gives read access to this build's version record, or to another record passed in, with a null
 * pointer standing for the build's own; texts come back as the record's own pointers.
 */
#include "version.h"

namespace {

// The null rule lives here alone, so a new getter should read its field through this function.
const Version& of(const Version* v) {
    return v ? *v : version;
}

} // namespace

const Version* version_get(void) {
    return &version;
}

const char* version_get_githash(const Version* v) {
    return of(v).git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return of(v).git_branch;
}

const char* version_get_gitbranchnum(const Version*) {
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return of(v).build_date;
}

const char* version_get_version(const Version* v) {
    return of(v).version;
}

uint8_t version_get_target(const Version* v) {
    return of(v).target;
}

bool version_get_dirty_flag(const Version* v) {
    return of(v).build_is_dirty;
}

const char* version_get_firmware_origin(const Version* v) {
    return of(v).firmware_origin;
}

const char* version_get_git_origin(const Version* v) {
    return of(v).git_origin;
}
