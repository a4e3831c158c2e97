/*
 * Brings up the USB high-speed PHY and controller as a device and installs the interrupt routine.
 * The order matters: clock source and reference are chosen first, then pins, bus clocks and
 * supply, then the PHY is enabled, and the controller's own registers are written last.
 */
#include "tovu_hal_usb.h"

#include "tovu_hal_bus.h"
#include "tovu_hal_resources.h"

#include "tovu/core/kernel.h"

#include <stm32u5xx.h>

namespace {
constexpr uint32_t kPhyClockHse = 0;       // CCIPR2 USBPHYCSEL
constexpr uint32_t kPhyReference16MHz = 3; // OTGHSPHYCR CLKSEL
} // namespace

void tovu_hal_usb_init(void) {
    {
        // These registers hold fields of other users too, so each read-modify-write runs with
        // interruptions kept out.
        TOVU_CRITICAL_ENTER();
        MODIFY_REG(RCC->CCIPR2, RCC_CCIPR2_USBPHYCSEL, kPhyClockHse << RCC_CCIPR2_USBPHYCSEL_Pos);
        MODIFY_REG(SYSCFG->OTGHSPHYCR, SYSCFG_OTGHSPHYCR_CLKSEL,
                   kPhyReference16MHz << SYSCFG_OTGHSPHYCR_CLKSEL_Pos);
        TOVU_CRITICAL_EXIT();
    }

    tovu_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10USB);
    tovu_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh,
                          GpioAltFn10USB);

    tovu_hal_bus_enable(TovuHalBusOTG_HS);
    tovu_hal_bus_enable(TovuHalBusUSBPHY);

    {
        TOVU_CRITICAL_ENTER();
        // USV declares the USB supply valid, which lifts its isolation.
        SET_BIT(PWR->SVMCR, PWR_SVMCR_USV);
        SET_BIT(PWR->VOSR, PWR_VOSR_USBPWREN | PWR_VOSR_USBBOOSTEN);
        SET_BIT(SYSCFG->OTGHSPHYCR, SYSCFG_OTGHSPHYCR_EN);
        TOVU_CRITICAL_EXIT();
    }

    // No VBUS sensing: the controller takes the B-peripheral session as valid.
    CLEAR_BIT(USB_OTG_HS->GCCFG, USB_OTG_GCCFG_VBDEN);
    // BVALOEN makes the controller use the override; BVALOVAL then sets its value to valid.
    SET_BIT(USB_OTG_HS->GOTGCTL, USB_OTG_GOTGCTL_BVALOEN);
    SET_BIT(USB_OTG_HS->GOTGCTL, USB_OTG_GOTGCTL_BVALOVAL);
}

void tovu_hal_usb_set_irq(TovuHalInterruptISR isr, void* context) {
    tovu_hal_interrupt_set_isr_ex(TovuHalInterruptIdUSBHS, TovuHalInterruptPriorityNormal, isr,
                                  context);
}
