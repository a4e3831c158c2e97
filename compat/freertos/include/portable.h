/*
 * What every port provides to the kernel: the port's macros and types, the scheduler start and
 * the memory hooks. The kernel has no heap of its own: with dynamic allocation enabled the
 * application supplies pvPortMalloc and vPortFree.
 */
#ifndef PORTABLE_H
#define PORTABLE_H

#include "portmacro.h"

#ifdef __cplusplus
extern "C" {
#endif

void* pvPortMalloc(size_t xWantedSize);
void vPortFree(void* pv);

/* Starts the first task; does not return. */
BaseType_t xPortStartScheduler(void);
void vPortEndScheduler(void);

#ifdef __cplusplus
}
#endif

#endif /* PORTABLE_H */
