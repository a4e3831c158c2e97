// The embedded flash controller (FLASH) of the simulated chip with what a driver of the option
// bytes and the one-time-programmable (OTP) area can observe, and the device-information words.
//
// Registers as the reference manual declares them (dolv/registers.h): the status register's
// BSY, WDW and lock flags read-only, its error flags and EOP write-1-to-clear; the key
// registers write-only. The control register (NSCR) comes out of reset with LOCK and OPTLOCK
// set: while LOCK is set every write to it is ignored except setting bits that are already
// set; LOCK and OPTLOCK are set by software and cleared only by their key sequences (NSKEYR
// 0x45670123 then 0xCDEF89AB; OPTKEYR 0x08192A3B then 0x4C5D6E7F, only while LOCK is clear).
// A wrong key, a key written while already unlocked, or an option key while LOCK is set, is
// a bus error on the chip: it halts the simulated board with a message.
//
// Option bytes (OPTR): reads the option bytes loaded at the last reset; writes need LOCK and
// OPTLOCK clear. OPTSTRT programs what OPTR holds (BSY for the programming time; a change of
// the read-out protection or TrustZone bits sets OPTWERR instead, as those need sequences of
// their own), OBL_LAUNCH reloads the option bytes, which resets the chip. A fresh board has the
// factory option bytes (kFlashOptrFactory, with the PA15 pull-up enabled).
//
// OTP (512 bytes at OTP_BASE, 32 quad-words, erased state 0xFF): the memory is read-only to the
// firmware except while NSCR PG is set (a store outside that window faults, as the firmware must
// never store there otherwise). The quad-word the firmware stored is programmed at its next
// access to the controller: BSY for the programming time, then EOP (with EOPIE). Programming
// fails, and the quad-word keeps its old contents, with PGSERR when an error flag was left
// uncleared, burst mode (BWR) is on, or more than one quad-word was stored at once; with PROGERR
// when the quad-word was programmed before. A quad-word once programmed stays so across chip
// resets and restarts. Stores to the device-information words around it halt the board.
//
// The unique id (three words at UID_BASE) is random for a new board with a state folder and
// kFlashUidDefault without one. Option bytes, OTP and unique id live in the state file
// kFlashStateFile, written at every change.
//
// Host code, core context only.
#pragma once

#include <array>
#include <cstdint>

namespace dolv::sim {

constexpr const char* kFlashStateFile = "flash";
constexpr uint32_t kFlashOptrFactory = 0x1FEFF8AAu; // PA15_PUPEN (bit 28) set
constexpr std::array<uint32_t, 3> kFlashUidDefault = {0x00470021u, 0x31355113u, 0x20373658u};

// Attaches the flash controller to the chip, loading the board's state (once per process).
void attach_flash();

// A board that started before: its option bytes are `optr` (programmed and loaded).
void flash_set_option_bytes(uint32_t optr);

// The option bytes as programmed (what the next reset loads), and the OTP area as programmed.
uint32_t flash_programmed_option_bytes();
std::array<uint8_t, 512> flash_otp();
std::array<uint32_t, 3> flash_unique_id();

// Quad-words programmed since the process started (counted by the model).
unsigned flash_quad_words_programmed();

} // namespace dolv::sim
