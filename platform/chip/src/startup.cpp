// The vendor's start-up and system files, for the simulated chip: the vector table with its weak
// default handlers, the reset handler that runs the firmware's main, SystemInit and the core
// clock variable.

#include "chip/irqn_list.h"
#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "stm32u5xx.h"

#include <cstdio>
#include <cstring>

extern "C" {

uint32_t SystemCoreClock = 4000000U; // MSI at 4 MHz out of reset

int dolv_fw_main(void); // the firmware's main (its symbol is renamed in the host build)

// The vendor's default handler loops for ever; here the run ends with a report instead, so that
// an exception nobody handles shows up rather than hanging the board.
void Default_Handler(void) {
    std::fprintf(stderr, "\r\n[simulated chip] exception %u reached the default handler\r\n",
                 dolv::cpu::ipsr());
    dolv::cpu::exit(dolv::cpu::kExitHalted);
}

void Reset_Handler(void);

#define DOLV_WEAK_HANDLER(name) void name(void) __attribute__((weak, alias("Default_Handler")));
DOLV_WEAK_HANDLER(NMI_Handler)
DOLV_WEAK_HANDLER(HardFault_Handler)
DOLV_WEAK_HANDLER(MemManage_Handler)
DOLV_WEAK_HANDLER(BusFault_Handler)
DOLV_WEAK_HANDLER(UsageFault_Handler)
DOLV_WEAK_HANDLER(SecureFault_Handler)
DOLV_WEAK_HANDLER(SVC_Handler)
DOLV_WEAK_HANDLER(DebugMon_Handler)
DOLV_WEAK_HANDLER(PendSV_Handler)
DOLV_WEAK_HANDLER(SysTick_Handler)
#define DOLV_WEAK_IRQ(name, number) DOLV_WEAK_HANDLER(name##_IRQHandler)
DOLV_CHIP_IRQ_LIST(DOLV_WEAK_IRQ)

} // extern "C"

namespace {

using dolv::chip::VectorHandler;

#define DOLV_IRQ_ENTRY(name, number) name##_IRQHandler,
const VectorHandler g_pfnVectors[] = {nullptr, // initial stack pointer
                                      Reset_Handler,
                                      NMI_Handler,
                                      HardFault_Handler,
                                      MemManage_Handler,
                                      BusFault_Handler,
                                      UsageFault_Handler,
                                      SecureFault_Handler,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      SVC_Handler,
                                      DebugMon_Handler,
                                      nullptr,
                                      PendSV_Handler,
                                      SysTick_Handler,
                                      DOLV_CHIP_IRQ_LIST(DOLV_IRQ_ENTRY)};

// The images the firmware may hand the core to start with a vector table of their own: this
// firmware at the start of flash and the chip's boot loader in system memory.
void write_vector(uint32_t base, uint32_t stack, uint32_t reset) {
    uint32_t words[2] = {stack, reset};
    dolv::chip::master_write(base, words, sizeof words);
}

} // namespace

extern "C" void SystemInit(void) {
    // Floating-point unit: full access for coprocessors 10 and 11.
    SCB->CPACR |= (3UL << 20) | (3UL << 22);
    SCB->VTOR = FLASH_BASE;
}

extern "C" void Reset_Handler(void) {
    dolv::chip::register_vector_table(FLASH_BASE, g_pfnVectors,
                                      sizeof g_pfnVectors / sizeof g_pfnVectors[0]);
    write_vector(FLASH_BASE, SRAM1_BASE + SRAM_SIZE_MAX, FLASH_BASE + 0x201);
    write_vector(SYSTEM_MEMORY_BASE, SRAM1_BASE + 0x4000, SYSTEM_MEMORY_BASE + 0x101);
    SystemInit();
    dolv_fw_main();
    // The vendor's start-up spins for ever when main returns.
    for (;;) {
        dolv::cpu::idle();
    }
}
