/**
 * @file tovu_hal_bus.h
 * Peripheral clocks and resets through one table-driven interface.
 *
 * Every identifier belongs to the clock-enable and reset register pair of its group, chosen by
 * identifier range; the first identifier of each group names the whole group. An identifier
 * whose mask is zero makes every operation a no-op.
 *
 * APB peripherals follow a strict life cycle: held in reset with the clock off (the early
 * initialisation) -> enable -> (reset)* -> disable -> enable ... Enabling one twice, or disabling
 * one twice, halts. AHB peripherals have no such check.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    /* AHB1 (AHB1ENR / AHB1RSTR) */
    TovuHalBusAHB1_GRP1 = 0,
    TovuHalBusGPDMA1 = 1,
    TovuHalBusCORDIC = 2,
    TovuHalBusFMAC = 3,
    TovuHalBusMDF1 = 4,
    TovuHalBusFLASH = 5,
    TovuHalBusCRC = 6,
    TovuHalBusTSC = 7,
    TovuHalBusRAMCFG = 8,
    TovuHalBusDMA2D = 9,
    TovuHalBusGFXMMU = 10,
    TovuHalBusGPU2D = 11,
    TovuHalBusDCACHE2 = 12,
    TovuHalBusGTZC1 = 13,
    TovuHalBusBKPSRAM = 14,

    /* AHB2, first register (AHB2ENR1 / AHB2RSTR1) */
    TovuHalBusAHB2_GRP1 = 15,
    TovuHalBusGPIOA = 16,
    TovuHalBusGPIOB = 17,
    TovuHalBusGPIOC = 18,
    TovuHalBusGPIOD = 19,
    TovuHalBusGPIOE = 20,
    TovuHalBusGPIOF = 21,
    TovuHalBusGPIOG = 22,
    TovuHalBusGPIOH = 23,
    TovuHalBusGPIOI = 24,
    TovuHalBusGPIOJ = 25,
    TovuHalBusADC12 = 26,
    TovuHalBusDCMI_PSSI = 27,
    TovuHalBusOTG_HS = 28,
    TovuHalBusAES = 29,
    TovuHalBusUSBPHY = 30,
    TovuHalBusRNG = 31,
    TovuHalBusPKA = 32,
    TovuHalBusOCTOSPIM = 33,
    TovuHalBusOTFDEC1 = 34,
    TovuHalBusSDMMC1 = 35,
    TovuHalBusSDMMC2 = 36,
    TovuHalBusSRAM2 = 37,
    TovuHalBusSRAM3 = 38,

    /* AHB3 (AHB3ENR / AHB3RSTR) */
    TovuHalBusAHB3_GRP1 = 39,
    TovuHalBusLPGPIO1 = 40,
    TovuHalBusPWR = 41,
    TovuHalBusADC4 = 42,
    TovuHalBusDAC1 = 43,
    TovuHalBusLPDMA1 = 44,
    TovuHalBusADF1 = 45,
    TovuHalBusGTZC2 = 46,
    TovuHalBusSRAM4 = 47,

    /* AHB2, second register (AHB2ENR2 / AHB2RSTR2) */
    TovuHalBusAHB2_GRP2 = 48,
    TovuHalBusFSMC = 49,
    TovuHalBusOCTOSPI1 = 50,
    TovuHalBusOCTOSPI2 = 51,
    TovuHalBusHSPI1 = 52,
    TovuHalBusSRAM5 = 53,

    /* APB1, first register (APB1ENR1 / APB1RSTR1) */
    TovuHalBusAPB1_GRP1 = 54,
    TovuHalBusTIM2 = 55,
    TovuHalBusTIM3 = 56,
    TovuHalBusTIM4 = 57,
    TovuHalBusTIM5 = 58,
    TovuHalBusTIM6 = 59,
    TovuHalBusTIM7 = 60,
    TovuHalBusWWDG = 61,
    TovuHalBusSPI2 = 62,
    TovuHalBusUSART2 = 63,
    TovuHalBusUSART3 = 64,
    TovuHalBusUART4 = 65,
    TovuHalBusUART5 = 66,
    TovuHalBusI2C1 = 67,
    TovuHalBusI2C2 = 68,
    TovuHalBusCRS = 69,
    TovuHalBusUSART6 = 70,

    /* APB1, second register (APB1ENR2 / APB1RSTR2) */
    TovuHalBusAPB1_GRP2 = 71,
    TovuHalBusI2C4 = 72,
    TovuHalBusLPTIM2 = 73,
    TovuHalBusFDCAN1 = 74,
    TovuHalBusUCPD1 = 75,
    TovuHalBusI2C5 = 76,
    TovuHalBusI2C6 = 77,

    /* APB2 (APB2ENR / APB2RSTR) */
    TovuHalBusAPB2_GRP1 = 78,
    TovuHalBusTIM1 = 79,
    TovuHalBusSPI1 = 80,
    TovuHalBusTIM8 = 81,
    TovuHalBusUSART1 = 82,
    TovuHalBusTIM15 = 83,
    TovuHalBusTIM16 = 84,
    TovuHalBusTIM17 = 85,
    TovuHalBusSAI1 = 86,
    TovuHalBusSAI2 = 87,

    /* APB3 (APB3ENR / APB3RSTR) */
    TovuHalBusAPB3_GRP1 = 88,
    TovuHalBusSYSCFG = 89,
    TovuHalBusSPI3 = 90,
    TovuHalBusLPUART1 = 91,
    TovuHalBusI2C3 = 92,
    TovuHalBusLPTIM1 = 93,
    TovuHalBusLPTIM3 = 94,
    TovuHalBusLPTIM4 = 95,
    TovuHalBusOPAMP = 96,
    TovuHalBusCOMP = 97,
    TovuHalBusVREF = 98,
    TovuHalBusRTCAPB = 99,

    TovuHalBusMAX = 100,
} TovuHalBus;

/** Each identifier's bit mask in its group's registers (zero: operations are no-ops). */
extern const uint32_t tovu_hal_bus[TovuHalBusMAX];

/** Holds every APB peripheral in reset with its clock off (inside a critical section). */
void tovu_hal_bus_init_early(void);

/** Turns every APB peripheral clock on and releases every APB reset (inside a critical section). */
void tovu_hal_bus_deinit_early(void);

/** Clock on, reset released. An APB peripheral must be clock-off and held in reset. */
void tovu_hal_bus_enable(TovuHalBus bus);

/** Pulses the reset. An APB peripheral must be clock-on and out of reset. */
void tovu_hal_bus_reset(TovuHalBus bus);

/** Reset asserted, clock off. An APB peripheral must be clock-on and out of reset. */
void tovu_hal_bus_disable(TovuHalBus bus);
/** As tovu_hal_bus_disable, but the reset is pulsed (set, then cleared) before the clock goes
 *  off: the peripheral is left in its reset state and not held in reset, as another program
 *  taking over the chip expects it. */
void tovu_hal_bus_hand_over(TovuHalBus bus);

#ifdef __cplusplus
}
#endif
