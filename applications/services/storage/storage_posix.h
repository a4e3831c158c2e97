/**
 * @file storage_posix.h
 * The system calls under the C library's file streams, over the storage service: code written
 * against fopen, fread, fseek and the rest reads and writes files on the card.
 *
 * One table maps descriptors (the lowest free number first) to storage files. It is not locked:
 * only one thread (the Lottie service's) uses the streams.
 */
#pragma once

#include "storage.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The C library's open flags as the device's C library numbers them. */
#define STORAGE_POSIX_O_WRONLY 0x0001
#define STORAGE_POSIX_O_RDWR 0x0002
#define STORAGE_POSIX_O_APPEND 0x0008
#define STORAGE_POSIX_O_CREAT 0x0200
#define STORAGE_POSIX_O_TRUNC 0x0400
#define STORAGE_POSIX_O_EXCL 0x0800

/** Most descriptors open at once; one more open halts the system. */
#define STORAGE_POSIX_MAX_FILES 65535U

/** Sets the layer up over this storage (once: a second call halts the system). */
void storage_posix_api_init(Storage* storage);

struct stat;
struct _reent;

int _open(const char* path, int flags, int mode);
int _close(int fd);
int _read(int fd, char* buffer, int count);
int _write(int fd, const char* buffer, int count);
int _lseek(int fd, int offset, int whence);
int _fstat(int fd, struct stat* st);
int _isatty(int fd);

/** The C library's integer-only formatted output and stream flush, routed to the one formatter. */
int sniprintf(char* buffer, size_t size, const char* format, ...);
int _fflush_r(struct _reent* reent, FILE* stream);

#ifdef __cplusplus
}
#endif
