/*
 * Routes peripheral interrupts to callbacks installed at run time and handles the processor's
 * faults and clock failures. Two tables share the slot index: one gives the chip's line, the other
 * the installed callback and context, which tovu_hal_interrupt_call looks up for the vector
 * handlers. The memory, bus and usage fault handlers print the decoded cause on the raw log output
 * and then crash, while the clock handlers print and may reset. tovu_hal_interrupt_init sets up
 * the system lines and turns those three fault handlers on.
 */
#include "tovu_hal_interrupt.h"

#include "tovu_hal_power.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"

#include <FreeRTOS.h>
#include <task.h>

#include <chip/irqn_list.h>
#include <stm32u5xx.h>

// Has to stay a string literal, because isr_error_line joins it to its neighbours at compile time.
#define TAG "TovuHalInterrupt"

// The chip's interrupt line of each slot, in slot order (negative: no line).
static const int16_t tovu_hal_interrupt_irqn[TovuHalInterruptIdMax] = {
    SDMMC1_IRQn,
    GPDMA1_Channel0_IRQn,
    GPDMA1_Channel1_IRQn,
    GPDMA1_Channel2_IRQn,
    GPDMA1_Channel3_IRQn,
    GPDMA1_Channel4_IRQn,
    GPDMA1_Channel5_IRQn,
    GPDMA1_Channel6_IRQn,
    GPDMA1_Channel7_IRQn,
    GPDMA1_Channel8_IRQn,
    GPDMA1_Channel9_IRQn,
    GPDMA1_Channel10_IRQn,
    GPDMA1_Channel11_IRQn,
    GPDMA1_Channel12_IRQn,
    GPDMA1_Channel13_IRQn,
    GPDMA1_Channel14_IRQn,
    GPDMA1_Channel15_IRQn,
    LPDMA1_Channel0_IRQn,
    LPDMA1_Channel1_IRQn,
    LPDMA1_Channel2_IRQn,
    LPDMA1_Channel3_IRQn,
    DMA2D_IRQn,
    // No such unit on this chip: no handler dispatches these slots and nothing installs them.
    0,
    0,
    USART1_IRQn,
    USART2_IRQn,
    USART3_IRQn,
    USART6_IRQn,
    UART4_IRQn,
    UART5_IRQn,
    RCC_IRQn,
    LPUART1_IRQn,
    LPTIM1_IRQn,
    LPTIM2_IRQn,
    LPTIM3_IRQn,
    LPTIM4_IRQn,
    UCPD1_IRQn,
    OTG_HS_IRQn,
};

// Zeroed at start, so every slot begins free; a null isr marks a free slot.
static TovuHalInterruptISRPair tovu_hal_interrupt_isr[TovuHalInterruptIdMax];

// A slot takes a callback only while free, so a replacement needs a removal (null isr) first. The
// priority is checked on removal too and must be valid even though it goes unused there.
void tovu_hal_interrupt_set_isr_ex(TovuHalInterruptId index, TovuHalInterruptPriority priority,
                                   TovuHalInterruptISR isr, void* context) {
    tovu_check(index < TovuHalInterruptIdMax);
    tovu_check((priority >= TovuHalInterruptPriorityLowest &&
                priority <= TovuHalInterruptPriorityHighest) ||
               priority == TovuHalInterruptPriorityKamiSama);
    int16_t irqn = tovu_hal_interrupt_irqn[index];
    if (isr != NULL) {
        tovu_check(tovu_hal_interrupt_isr[index].isr == NULL);
        tovu_hal_interrupt_isr[index].isr = isr;
        tovu_hal_interrupt_isr[index].context = context;
        // The slot must be complete in memory before the line is enabled, or an immediate
        // interrupt could find it half filled.
        __DMB();
        if (irqn >= 0) {
            // A request latched while the line was off would otherwise fire as soon as it is
            // enabled.
            NVIC_ClearPendingIRQ((IRQn_Type)irqn);
            // The NVIC treats lower numbers as more urgent, so the scale is turned round: a
            // priority of 2 gives 8, and 0 gives 10.
            NVIC_SetPriority((IRQn_Type)irqn, NVIC_EncodePriority(NVIC_GetPriorityGrouping(),
                                                                  10 - (int32_t)priority, 0));
            NVIC_EnableIRQ((IRQn_Type)irqn);
        }
    } else {
        // Removal goes the other way: the line is off and its latched request gone before the slot
        // is emptied, since an interrupt on an empty slot fails the check in
        // tovu_hal_interrupt_call.
        if (irqn >= 0) {
            NVIC_DisableIRQ((IRQn_Type)irqn);
            NVIC_ClearPendingIRQ((IRQn_Type)irqn);
        }
        __DMB();
        tovu_hal_interrupt_isr[index].isr = NULL;
        tovu_hal_interrupt_isr[index].context = NULL;
    }
}

// The priority depends on the moment of the call: a callback installed before the kernel runs gets
// KamiSama, and the kernel's start does not change it here.
void tovu_hal_interrupt_set_isr(TovuHalInterruptId index, TovuHalInterruptISR isr, void* context) {
    TovuHalInterruptPriority priority = tovu_kernel_is_running() ? TovuHalInterruptPriorityNormal
                                                                 : TovuHalInterruptPriorityKamiSama;
    tovu_hal_interrupt_set_isr_ex(index, priority, isr, context);
}

// Nothing here clears the peripheral's own flag; the callback has to, or a line that is still
// asserted fires again on return.
static inline void tovu_hal_interrupt_call(TovuHalInterruptId index) {
    tovu_check(tovu_hal_interrupt_isr[index].isr);
    tovu_hal_interrupt_isr[index].isr(tovu_hal_interrupt_isr[index].context);
}

// Dispatching handlers, under the chip's vector names.
extern "C" {
// These functions are bound to the vector table by name at link time, and each must pass the slot
// whose table entry holds its own line. C linkage keeps the names unmangled.
void SDMMC1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdSdMmc1);
}
void GPDMA1_Channel0_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel0);
}
void GPDMA1_Channel1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel1);
}
void GPDMA1_Channel2_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel2);
}
void GPDMA1_Channel3_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel3);
}
void GPDMA1_Channel4_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel4);
}
void GPDMA1_Channel5_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel5);
}
void GPDMA1_Channel6_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel6);
}
void GPDMA1_Channel7_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel7);
}
void GPDMA1_Channel8_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel8);
}
void GPDMA1_Channel9_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel9);
}
void GPDMA1_Channel10_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel10);
}
void GPDMA1_Channel11_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel11);
}
void GPDMA1_Channel12_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel12);
}
void GPDMA1_Channel13_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel13);
}
void GPDMA1_Channel14_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel14);
}
void GPDMA1_Channel15_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdGPDMA1Channel15);
}
void LPDMA1_Channel0_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPDMA1Channel0);
}
void LPDMA1_Channel1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPDMA1Channel1);
}
void LPDMA1_Channel2_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPDMA1Channel2);
}
void LPDMA1_Channel3_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPDMA1Channel3);
}
void DMA2D_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdDMA2D);
}
void LPUART1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPUART1);
}
void USART1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUsart1);
}
void USART2_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUsart2);
}
void USART3_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUsart3);
}
void USART6_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUsart6);
}
void UART4_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUart4);
}
void UART5_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUart5);
}
void UCPD1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUCPD1);
}
void RCC_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdRcc);
}
void LPTIM1_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPTIM1);
}
void LPTIM2_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPTIM2);
}
void LPTIM3_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPTIM3);
}
void LPTIM4_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdLPTIM4);
}
void OTG_HS_IRQHandler(void) {
    tovu_hal_interrupt_call(TovuHalInterruptIdUSBHS);
}
}

// ---- Names ------------------------------------------------------------------------------------

// The list runs through every line number in order.
#define TOVU_HAL_INTERRUPT_NAME(name, number) #name,
// The macro drops the number, so a name's position alone ties it to its line; a gap in the list
// would shift the names after it.
static const char* const tovu_hal_interrupt_line_names[] = {
    DOLV_CHIP_IRQ_LIST(TOVU_HAL_INTERRUPT_NAME)};

const char* tovu_hal_interrupt_get_name(uint8_t exception_number) {
    switch (exception_number) {
        case 2:
            return "NMI";
        case 3:
            return "HardFault";
        case 4:
            return "MemMgmt";
        case 5:
            return "BusFault";
        case 6:
            return "UsageFault";
        case 11:
            return "SVC";
        case 12:
            return "DebugMon";
        case 14:
            return "PendSV";
        case 15:
            return "SysTick";
        default:
            break;
    }
    if (exception_number >= 16U) {
        uint32_t line = exception_number - 16U;
        if (line <
            sizeof(tovu_hal_interrupt_line_names) / sizeof(tovu_hal_interrupt_line_names[0])) {
            return tovu_hal_interrupt_line_names[line];
        }
    }
    return NULL;
}

// ---- Fault handlers -----------------------------------------------------------------------------

static void put_hex8(uint32_t value) {
    static const char digits[] = "0123456789ABCDEF";
    char text[9];
    // Fills from the right, lowest digit first, so leading zeros come by themselves: 0x2001F gives
    // 0002001F.
    for (int i = 7; i >= 0; --i) {
        text[i] = digits[value & 0xFU];
        value >>= 4;
    }
    text[8] = '\0';
    tovu_log_puts(text);
}

// An error line from an exception handler. Formatted log lines are not written from interrupts,
// so these go out on the log's raw output, which interrupts may use.
static void isr_error_line(const char* message) {
    tovu_log_puts("\033[0;31m[E][" TAG "] \033[0m");
    tovu_log_puts(message);
    tovu_log_puts("\r\n");
}

extern "C" {

// The clock controller's security system found the HSE crystal dead.
void NMI_Handler(void) {
    // An NMI from another source returns from here without action.
    if (RCC->CIFR & RCC_CIFR_HSECSSF) {
        RCC->CICR = RCC_CICR_HSECSSC;
        isr_error_line("HSE CSS fired: resetting system");
        tovu_hal_power_reset();
    }
}

// The tamper line also carries the LSE clock-security detection. The line stays asserted while
// a flag is set: the flags that fired are cleared first.
void TAMP_IRQHandler(void) {
    TAMP->SCR = TAMP->MISR;
    if (RCC->BDCR & RCC_BDCR_LSECSSD) {
        // The detector is switched off before the oscillator is judged. If LSE no longer reports
        // ready the chip resets; if it does, the detection counts as a false alarm and the
        // detector is armed again.
        RCC->BDCR &= ~RCC_BDCR_LSECSSON;
        if (!(RCC->BDCR & RCC_BDCR_LSERDY)) {
            isr_error_line("LSE CSS fired: resetting system");
            tovu_hal_power_reset();
        } else {
            isr_error_line("LSE CSS fired: but LSE is alive");
            RCC->BDCR |= RCC_BDCR_LSECSSON;
        }
    }
}

void HardFault_Handler(void) {
    tovu_crash("HardFault");
}

void MemManage_Handler(void) {
    // CFSR is read once, so all tests see the same state; several causes may be set together, and
    // each prints its line.
    uint32_t cfsr = SCB->CFSR;
    tovu_log_puts("\r\n\033[0;31mMem fault:\r\n");
    if (cfsr & SCB_CFSR_MLSPERR_Msk) {
        tovu_log_puts(" - lazy stacking for exception entry\r\n");
    }
    if (cfsr & SCB_CFSR_MSTKERR_Msk) {
        tovu_log_puts(" - stacking for exception entry\r\n");
    }
    if (cfsr & SCB_CFSR_MUNSTKERR_Msk) {
        tovu_log_puts(" - unstacking for exception return\r\n");
    }
    if (cfsr & SCB_CFSR_DACCVIOL_Msk) {
        tovu_log_puts(" - data access violation\r\n");
    }
    if (cfsr & SCB_CFSR_IACCVIOL_Msk) {
        tovu_log_puts(" - instruction access violation\r\n");
    }
    // MMFAR holds the faulting address only while this bit is set.
    if (cfsr & SCB_CFSR_MMARVALID_Msk) {
        uint32_t address = SCB->MMFAR;
        tovu_log_puts(" -- at 0x");
        put_hex8(address);
        tovu_log_puts("\r\n");
        // Anything in the first megabyte counts as a null pointer, because a field or element is
        // reached at an offset from null: a field at offset 0x1C faults at 0000001C.
        if (address < 0x100000U) {
            tovu_log_puts(" -- NULL pointer dereference");
        } else {
            tovu_log_puts(" -- MPU fault, possibly stack overflow");
        }
    }
    tovu_log_puts("\033[0m\r\n");
    tovu_crash("MemManage");
}

void BusFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    tovu_log_puts("\r\n\033[0;31mBus fault:\r\n");
    if (cfsr & SCB_CFSR_LSPERR_Msk) {
        tovu_log_puts(" - lazy stacking for exception entry\r\n");
    }
    if (cfsr & SCB_CFSR_STKERR_Msk) {
        tovu_log_puts(" - stacking for exception entry\r\n");
    }
    if (cfsr & SCB_CFSR_UNSTKERR_Msk) {
        tovu_log_puts(" - unstacking for exception return\r\n");
    }
    // An imprecise error is reported some time after the access that caused it, so it brings no
    // valid address.
    if (cfsr & SCB_CFSR_IMPRECISERR_Msk) {
        tovu_log_puts(" - imprecise data access\r\n");
    }
    if (cfsr & SCB_CFSR_PRECISERR_Msk) {
        tovu_log_puts(" - precise data access\r\n");
    }
    if (cfsr & SCB_CFSR_IBUSERR_Msk) {
        tovu_log_puts(" - instruction\r\n");
    }
    if (cfsr & SCB_CFSR_BFARVALID_Msk) {
        uint32_t address = SCB->BFAR;
        tovu_log_puts(" -- at 0x");
        put_hex8(address);
        tovu_log_puts("\r\n");
        // Narrower than in MemManage_Handler: only address 0 itself is reported as a null pointer.
        if (address == 0U) {
            tovu_log_puts(" -- NULL pointer dereference");
        }
    }
    tovu_log_puts("\033[0m\r\n");
    tovu_crash("BusFault");
}

void UsageFault_Handler(void) {
    uint32_t cfsr = SCB->CFSR;
    tovu_log_puts("\r\n\033[0;31mUsage fault\r\n");
    // Division by zero faults only when its trap bit in SCB->CCR is set, which
    // tovu_hal_interrupt_init leaves alone; otherwise the division yields 0.
    if (cfsr & SCB_CFSR_DIVBYZERO_Msk) {
        tovu_log_puts(" - division by zero\r\n");
    }
    if (cfsr & SCB_CFSR_UNALIGNED_Msk) {
        tovu_log_puts(" - unaligned access\r\n");
    }
    // Raised when a stack pointer would pass below its limit register.
    if (cfsr & SCB_CFSR_STKOF_Msk) {
        tovu_log_puts(" - stack overflow\r\n");
    }
    if (cfsr & SCB_CFSR_NOCP_Msk) {
        tovu_log_puts(" - no coprocessor\r\n");
    }
    if (cfsr & SCB_CFSR_INVPC_Msk) {
        tovu_log_puts(" - invalid PC\r\n");
    }
    if (cfsr & SCB_CFSR_INVSTATE_Msk) {
        tovu_log_puts(" - invalid state\r\n");
    }
    if (cfsr & SCB_CFSR_UNDEFINSTR_Msk) {
        tovu_log_puts(" - undefined instruction\r\n");
    }
    tovu_log_puts("\033[0m");
    tovu_crash("UsageFault");
}

void FPU_IRQHandler(void) {
    tovu_crash("FpuFault");
}

void DebugMon_Handler(void) {}

} // extern "C"

void tovu_hal_interrupt_init(void) {
    NVIC_SetPriority(TAMP_IRQn, 0);
    NVIC_EnableIRQ(TAMP_IRQn);
    // PendSV carries the kernel's task switch; at the lowest priority it waits until no more
    // urgent handler is active, so a switch does not cut into one.
    NVIC_SetPriority(PendSV_IRQn, 15);
    NVIC_SetPriority(FPU_IRQn, 15);
    NVIC_EnableIRQ(FPU_IRQn);
    // No floating-point exception raises the FPU interrupt: all six sources masked.
    SYSCFG->FPUIMR &= ~SYSCFG_FPUIMR_FPU_IE;
    // Without these bits the three faults escalate to HardFault, and the handlers that decode CFSR
    // would not run.
    SCB->SHCSR |= SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    TOVU_LOG_I(TAG, "Init OK");
}
