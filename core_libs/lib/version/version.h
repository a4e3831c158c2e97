/**
 * @file version.h
 * The version record of a firmware build: what was built, from which commit, when and where.
 * Filled at build time from the source tree (see gen_version.py).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#define VERSION_RECORD_MAGIC 0xBE40
#define VERSION_RECORD_MAJOR 1
#define VERSION_RECORD_MINOR 1

typedef struct {
    uint16_t magic; /**< VERSION_RECORD_MAGIC */
    uint8_t major;  /**< layout version of this record */
    uint8_t minor;
    const char* git_hash;        /**< short commit hash, eight hexadecimal digits */
    const char* git_branch;      /**< branch name */
    const char* build_date;      /**< "YYYY-MM-DD" */
    const char* version;         /**< release version; "unknown" for builds without one */
    uint8_t target;              /**< hardware target number; an update's target must equal it */
    bool build_is_dirty;         /**< the tree had uncommitted changes */
    const char* firmware_origin; /**< "Official" */
    const char* git_origin;      /**< address of the source repository */
} Version;

/** This build's record. */
extern const Version version;

/** This build's record. */
const Version* version_get(void);

/*
 * Fields of a record; a null record gives this build's own value.
 */
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
/** Always "0". */
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);
