// The C library's file status record, as its _fstat system call fills it. The record's layout
// belongs to the C library (newlib on the device), so only this glue includes its header.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct stat;

// Clears `st` and describes a regular file of `size` bytes.
void libc_stat_regular_file(struct stat* st, uint32_t size);

#ifdef __cplusplus
}
#endif
