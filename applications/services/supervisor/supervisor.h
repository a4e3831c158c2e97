/**
 * @file supervisor.h
 * The supervisor "Supervisor": it watches the conditions the user must see (the battery, the
 * card's two partitions, the co-processor link) and shows the most important one as a
 * full-screen message on both displays, over everything else. Some warnings lock the keys; the
 * card warnings repair the card on OK and reboot; the critical-battery warning counts down
 * 30 seconds and switches the device off. It publishes no record.
 */
#pragma once

#include <stdint.h>

/** Entry of the service thread "Supervisor" (a services-table row, C++ linkage); never
 *  returns. */
int32_t supervisor_srv(void* context);
