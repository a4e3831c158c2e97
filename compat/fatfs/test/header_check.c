/* The library headers compile as C firmware code. */
#include "diskio.h"
#include "ff.h"
#include "ff_gen_drv.h"

int fatfs_header_check_c(void);
int fatfs_header_check_c(void) { return FA_READ | FA_OPEN_APPEND | FM_ANY | (int)sizeof(FIL); }
