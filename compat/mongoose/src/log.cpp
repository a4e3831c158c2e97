// The library's log level.

#include "mongoose.h"

int mg_log_level = MG_LL_ERROR;

void mg_log_set(int level) {
    mg_log_level = level;
}
