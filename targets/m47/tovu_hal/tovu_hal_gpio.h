/**
 * @file tovu_hal_gpio.h
 * Pin configuration (mode, pull, speed, alternate function, with the power controller's
 * standby pull registers kept in step) and the sixteen external-interrupt lines dispatched to
 * per-line callbacks.
 *
 * Drivers refer to pins only through the constant GpioPin objects of tovu_hal_resources.h;
 * they read and write pin levels directly on the port registers (IDR, BSRR, BRR).
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "stm32u5xx.h"

#ifdef __cplusplus
extern "C" {
#endif

/** A pin: its port's register block and a one-hot mask. */
typedef struct {
    GPIO_TypeDef* port;
    uint16_t pin;
} GpioPin;

typedef enum __attribute__((packed)) {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

typedef enum __attribute__((packed)) {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

typedef enum __attribute__((packed)) {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/** The chip's alternate-function numbers, one enumerator per function and number. */
typedef enum __attribute__((packed)) {
    GpioAltFn0RTC_50HZ = 0,
    GpioAltFn0MCO = 0,
    GpioAltFn0SWJ = 0,
    GpioAltFn0TRACE = 0,
    GpioAltFn0LPTIM1 = 0,
    GpioAltFn0CSLEEP = 0,
    GpioAltFn0CSTOP = 0,
    GpioAltFn0CRS = 0,
    GpioAltFn1TIM1 = 1,
    GpioAltFn1TIM2 = 1,
    GpioAltFn1TIM5 = 1,
    GpioAltFn1TIM8 = 1,
    GpioAltFn1LPTIM1 = 1,
    GpioAltFn1IR = 1,
    GpioAltFn2TIM1 = 2,
    GpioAltFn2TIM2 = 2,
    GpioAltFn2TIM3 = 2,
    GpioAltFn2TIM4 = 2,
    GpioAltFn2TIM5 = 2,
    GpioAltFn2LPTIM2 = 2,
    GpioAltFn2LPTIM3 = 2,
    GpioAltFn3I2C4 = 3,
    GpioAltFn3OCTOSPI1 = 3,
    GpioAltFn3SAI1 = 3,
    GpioAltFn3SPI2 = 3,
    GpioAltFn3TIM1 = 3,
    GpioAltFn3TIM8 = 3,
    GpioAltFn3USART2 = 3,
    GpioAltFn3ADF1 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn4I2C2 = 4,
    GpioAltFn4I2C3 = 4,
    GpioAltFn4I2C4 = 4,
    GpioAltFn4I2C5 = 4,
    GpioAltFn4I2C6 = 4,
    GpioAltFn4DCMI = 4,
    GpioAltFn4PSSI = 4,
    GpioAltFn4LPTIM3 = 4,
    GpioAltFn5I2C4 = 5,
    GpioAltFn5OCTOSPI1 = 5,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn5SPI3 = 5,
    GpioAltFn5DCMI = 5,
    GpioAltFn5MDF1 = 5,
    GpioAltFn5PSSI = 5,
    GpioAltFn6OCTOSPI1 = 6,
    GpioAltFn6OCTOSPI2 = 6,
    GpioAltFn6MDF1 = 6,
    GpioAltFn6SPI3 = 6,
    GpioAltFn6I2C3 = 6,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn8UART4 = 8,
    GpioAltFn8UART5 = 8,
    GpioAltFn8SDMMC1 = 8,
    GpioAltFn8SDMMC2 = 8,
    GpioAltFn9FDCAN1 = 9,
    GpioAltFn9TSC = 9,
    GpioAltFn10OTG_HS = 10,
    GpioAltFn10DCMI = 10,
    GpioAltFn10PSSI = 10,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10OCTOSPI2 = 10,
    GpioAltFn10CRS = 10,
    GpioAltFn10USB = 10,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn11SDMMC2 = 11,
    GpioAltFn11LPGPIO1 = 11,
    GpioAltFn11FMC = 11,
    GpioAltFn11DSI = 11,
    GpioAltFn11GFXTIM = 11,
    GpioAltFn12COMP1 = 12,
    GpioAltFn12COMP2 = 12,
    GpioAltFn12FMC = 12,
    GpioAltFn12TIM1 = 12,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn12SDMMC2 = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn13SAI2 = 13,
    GpioAltFn13GFXTIM = 13,
    GpioAltFn13LTDC = 13,
    GpioAltFn14LPTIM2 = 14,
    GpioAltFn14TIM2 = 14,
    GpioAltFn14TIM15 = 14,
    GpioAltFn14TIM16 = 14,
    GpioAltFn14TIM17 = 14,
    GpioAltFn14LPTIM3 = 14,
    GpioAltFn14TIM8 = 14,
    GpioAltFn15EVENTOUT = 15,
    GpioAltFnUnused = 16,
} GpioAltFn;

/** Runs in the line's interrupt (NVIC priority 10). */
typedef void (*GpioExtiCallback)(void* context);

typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

/** A named pin (for pin lists; this board keeps none). */
typedef struct {
    const GpioPin* pin;
    const char* name;
    uint8_t number;
    bool debug;
} GpioPinRecord;

/** Full configuration of a pin, inside a critical section. An invalid pin halts with "Invalid
 *  argument", an unknown pull with "Incorrect GpioPull", an unknown mode with "Incorrect
 *  GpioMode"; an alternate-function mode needs an alternate function (0 to 15). */
void tovu_hal_gpio_init_ex(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed,
                           GpioAltFn alt_fn);

/** As tovu_hal_gpio_init_ex without alternate function; an alternate-function mode halts. */
void tovu_hal_gpio_init(const GpioPin* gpio, GpioMode mode, GpioPull pull, GpioSpeed speed);

/** As tovu_hal_gpio_init with no pull and low speed. */
void tovu_hal_gpio_init_simple(const GpioPin* gpio, GpioMode mode);

/** Index of the lowest set bit of the pin mask (16 when none). */
uint8_t tovu_hal_gpio_get_pin_num(const GpioPin* gpio);

/** Stores the callback in the pin's line slot and unmasks the line. A null pin or callback, or
 *  a line whose slot is taken (by any port), halts. */
void tovu_hal_gpio_add_int_callback(const GpioPin* gpio, GpioExtiCallback callback, void* context);

/** Unmasks the pin's line. */
void tovu_hal_gpio_enable_int_callback(const GpioPin* gpio);

/** Masks the pin's line and clears its pending flags. */
void tovu_hal_gpio_disable_int_callback(const GpioPin* gpio);

/** Masks the pin's line, clears its pending flags and empties its slot. */
void tovu_hal_gpio_remove_int_callback(const GpioPin* gpio);

/** Halts with "Invalid argument". */
__attribute__((noreturn)) void tovu_hal_gpio_invalid_argument_crash(void);

/** The external-interrupt lines' handlers. */
void EXTI0_IRQHandler(void);
void EXTI1_IRQHandler(void);
void EXTI2_IRQHandler(void);
void EXTI3_IRQHandler(void);
void EXTI4_IRQHandler(void);
void EXTI5_IRQHandler(void);
void EXTI6_IRQHandler(void);
void EXTI7_IRQHandler(void);
void EXTI8_IRQHandler(void);
void EXTI9_IRQHandler(void);
void EXTI10_IRQHandler(void);
void EXTI11_IRQHandler(void);
void EXTI12_IRQHandler(void);
void EXTI13_IRQHandler(void);
void EXTI14_IRQHandler(void);
void EXTI15_IRQHandler(void);

#ifdef __cplusplus
}
#endif
