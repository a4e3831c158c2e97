// The library headers compile as C++ firmware code.
#include "diskio.h"
#include "ff.h"
#include "ff_gen_drv.h"

int fatfs_header_check_cpp();
int fatfs_header_check_cpp() { return FR_INVALID_PARAMETER + int(sizeof(DIR)); }
