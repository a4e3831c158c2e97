/* Networking library: HTTP, WebSocket, MQTT, SNTP and DNS on the TCP/IP stack's sockets.

   This is the project's own implementation of the Mongoose library's public API, written from the
   library's public documentation. It holds the parts the firmware calls; the names below are the
   API's. The platform supplies what the library asks of it (the library's hooks): its clock
   (mg_millis), random bytes (mg_random), log output (mg_log_prefix and mg_log) and, for the file
   routes, a file-system table (struct mg_fs). */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Logging ---------------------------------------------------------------------------- */

/** Log levels: a line is written when its level is at most the library's level. */
enum { MG_LL_NONE, MG_LL_ERROR, MG_LL_INFO, MG_LL_DEBUG, MG_LL_VERBOSE };

/** The library's level (MG_LL_ERROR until mg_log_set changes it). */
extern int mg_log_level;
void mg_log_set(int level);

/** Hooks: starts a line (level, reporting file, line and function), then finishes it. */
void mg_log_prefix(int ll, const char* file, int line, const char* fname);
void mg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#define MG_LOG(level, args)                                                                        \
    do {                                                                                           \
        if ((level) <= mg_log_level) {                                                             \
            mg_log_prefix((level), __FILE__, __LINE__, __func__);                                  \
            mg_log args;                                                                           \
        }                                                                                          \
    } while (0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

/* ---- Clock and random numbers (hooks) --------------------------------------------------- */

/** Milliseconds since start. */
uint64_t mg_millis(void);

/** Fills the buffer with random bytes; true on success. */
bool mg_random(void* buf, size_t len);

/* ---- File systems ----------------------------------------------------------------------- */

/** Flags of stat's result and of open. */
enum { MG_FS_READ = 1, MG_FS_WRITE = 2, MG_FS_DIR = 4 };

/** A file system: the library serves and stores files through these ten operations. */
struct mg_fs {
    /** The entry's flags (0 when it does not exist); its size and modification time. */
    int (*st)(const char* path, size_t* size, time_t* mtime);
    /** Calls fn with each entry name of the directory. */
    void (*ls)(const char* path, void (*fn)(const char*, void*), void* userdata);
    /** A handle of the opened file, or NULL. */
    void* (*op)(const char* path, int flags);
    void (*cl)(void* fd);
    size_t (*rd)(void* fd, void* buf, size_t len);
    size_t (*wr)(void* fd, const void* buf, size_t len);
    size_t (*sk)(void* fd, size_t offset);
    bool (*mv)(const char* from, const char* to);
    bool (*rm)(const char* path);
    bool (*mkd)(const char* path);
};

#ifdef __cplusplus
}
#endif
