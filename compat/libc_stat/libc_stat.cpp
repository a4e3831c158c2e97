/*
 * Fills in only type and size; permission bits and times stay zero.
 */
#include "libc_stat.h"

#include <string.h>
#include <sys/stat.h>

void libc_stat_regular_file(struct stat* st, uint32_t size) {
    memset(st, 0, sizeof(*st));
    st->st_mode = S_IFREG;
    st->st_size = (off_t)size;
}
