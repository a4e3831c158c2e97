// The system configuration controller (SYSCFG) and the debug support unit (DBGMCU) of the
// simulated chip, with their registers declared as the reference manual gives them
// (dolv/registers.h).
//
// SYSCFG answers only with its bus clock on (RCC APB3ENR SYSCFGEN, out of reset): reads give 0
// and writes are lost otherwise. CFGR2's lock bits are set-only (a reset clears them), MESR's
// flags are cleared by writing 1, the compensation cells' status and values are read-only.
// OTGHSPHYCR holds the high-speed USB PHY's enable and its reference clock selection (CLKSEL),
// which takes writes only while the PHY is off: the selection must come first. `usb_phy_ready`
// tells the USB controller whether its PHY runs: enabled, its clock on (RCC AHB2ENR1
// USBPHYCEN), its supply valid (PWR SVMCR USV, VOSR USBPWREN) and a reference clock (RCC CCIPR2
// USBPHYCSEL: HSE, HSE / 2, PLL1 P or PLL1 P / 2) running at the frequency CLKSEL names.
//
// DBGMCU: IDCODE read-only, the configuration and freeze registers with their reserved bits.
// Its registers keep their values across the core's resets (only a power-on resets them).
//
// Host code, core context only.
#pragma once

#include <string>

namespace dolv::sim {

// Attaches both models (and the clock controller they need), once per process.
void attach_system_config();

// Whether the USB PHY runs; false with the reason in `why`.
bool usb_phy_ready(std::string* why);

// DBGMCU CR DBG_STOP and DBG_STANDBY: debugging kept alive in stop mode and in standby mode.
bool debug_in_stop_mode();
bool debug_in_standby_mode();

} // namespace dolv::sim
