/*
 * Basic definitions shared by every kernel header: task entry type, boolean results, error
 * codes and the millisecond/tick conversions.
 */
#ifndef PROJDEFS_H
#define PROJDEFS_H

/* The entry function of a task. */
typedef void (*TaskFunction_t)(void* arg);

/* Converts a time in milliseconds to ticks (rounded down). */
#ifndef pdMS_TO_TICKS
#define pdMS_TO_TICKS(xTimeInMs)                                                                   \
    ((TickType_t)(((TickType_t)(xTimeInMs) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))
#endif

/* Converts a time in ticks to milliseconds (rounded down). */
#ifndef pdTICKS_TO_MS
#define pdTICKS_TO_MS(xTimeInTicks)                                                                \
    ((TickType_t)(((TickType_t)(xTimeInTicks) * (TickType_t)1000U) / (TickType_t)configTICK_RATE_HZ))
#endif

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdFALSE_SIGNED ((BaseType_t)0)
#define pdTRUE_SIGNED ((BaseType_t)1)
#define pdFALSE_UNSIGNED ((UBaseType_t)0)
#define pdTRUE_UNSIGNED ((UBaseType_t)1)

#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)

#define errCOULD_NOT_ALLOCATE_REQUIRED_MEMORY (-1)
#define errQUEUE_BLOCKED (-4)
#define errQUEUE_YIELD (-5)

#endif /* PROJDEFS_H */
