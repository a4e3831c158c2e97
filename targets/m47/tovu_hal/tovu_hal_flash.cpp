// The flash controller: option-byte fix and OTP programming.

#include "tovu_hal_flash.h"

#include "tovu_hal_cortex.h"

#include "tovu/core/check.h"
#include "tovu/core/kernel.h"

#include <stm32u5xx.h>
#include <string.h>

namespace {

// One second for each single wait, not for a whole programming request.
constexpr uint32_t kTimeoutUs = 1000000U;
// First address past the area: 0x0BFA0000 + 0x200 = 0x0BFA0200.
constexpr uint32_t kOtpEnd = TOVU_HAL_FLASH_OTP_START_ADDRESS + TOVU_HAL_FLASH_OTP_SIZE;
constexpr uint32_t kQuadWord = 16U;
constexpr uint32_t kErrorFlags = FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR |
                                 FLASH_NSSR_PGAERR | FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR |
                                 FLASH_NSSR_OPTWERR;

// Stops the build if the header's own constants drift from the device's definitions.
static_assert(TOVU_HAL_FLASH_OTP_START_ADDRESS == OTP_BASE && TOVU_HAL_FLASH_OTP_SIZE == OTP_SIZE);

void wait_not_busy(const char* message) {
    tovu_hal_cortex_wait([] { return (FLASH->NSSR & FLASH_NSSR_BSY) == 0U; }, kTimeoutUs,
                         tovu_hal_wait_crash(message));
}

// WDW stays set while the write buffer holds data that has not yet been taken for programming.
void wait_write_buffer(const char* message) {
    tovu_hal_cortex_wait([] { return (FLASH->NSSR & FLASH_NSSR_WDW) == 0U; }, kTimeoutUs,
                         tovu_hal_wait_crash(message));
}

uint32_t otp_word(uint32_t address) {
    return *reinterpret_cast<const volatile uint32_t*>(uintptr_t(address));
}

} // namespace

void tovu_hal_flash_unlock(void) {
    // Unlocking does not nest: a second call without a lock between them halts. The two keys must
    // be written in this order.
    tovu_check((FLASH->NSCR & FLASH_NSCR_LOCK) != 0U);
    FLASH->NSKEYR = FLASH_KEY1;
    FLASH->NSKEYR = FLASH_KEY2;
    tovu_check((FLASH->NSCR & FLASH_NSCR_LOCK) == 0U);
}

void tovu_hal_flash_lock(void) {
    FLASH->NSCR |= FLASH_NSCR_LOCK;
}

void tovu_hal_flash_ob_unlock(void) {
    // The option lock is a second lock behind the first, so the control register has to be open
    // already.
    tovu_check((FLASH->NSCR & FLASH_NSCR_LOCK) == 0U);
    tovu_check((FLASH->NSCR & FLASH_NSCR_OPTLOCK) != 0U);
    FLASH->OPTKEYR = FLASH_OPTKEY1;
    FLASH->OPTKEYR = FLASH_OPTKEY2;
    tovu_check((FLASH->NSCR & FLASH_NSCR_OPTLOCK) == 0U);
}

void tovu_hal_flash_init(void) {
    // On later starts the bit is already clear, and the function leaves without unlocking
    // anything.
    if ((FLASH->OPTR & FLASH_OPTR_PA15_PUPEN) == 0U) {
        return;
    }
    TOVU_CRITICAL_ENTER();
    wait_not_busy("BSY timeout");
    tovu_hal_flash_unlock();
    tovu_hal_flash_ob_unlock();
    // Changes one bit of the value read back, so the other user options are programmed as they
    // were.
    FLASH->OPTR &= ~FLASH_OPTR_PA15_PUPEN;
    FLASH->NSCR |= FLASH_NSCR_OPTSTRT;
    wait_not_busy("BSY timeout: programming option bytes");
    // Errors are checked before the reload, since the reset would lose them.
    tovu_check((FLASH->NSSR & (FLASH_NSSR_OPTWERR | FLASH_NSSR_PGSERR)) == 0U);
    // Reloading the option bytes resets the chip: what follows runs only if it did not.
    FLASH->NSCR |= FLASH_NSCR_OBL_LAUNCH;
    tovu_hal_flash_lock();
    TOVU_CRITICAL_EXIT();
    // Reached when no reset came: the reloaded option must at least read as cleared.
    tovu_check((FLASH->OPTR & FLASH_OPTR_PA15_PUPEN) == 0U);
}

// Checks the whole request before writing, so a false result leaves the area untouched. A length
// of zero programs nothing and returns true, but still needs the flash locked on entry.
bool tovu_hal_flash_program_otp(uint32_t address, const void* data, size_t length) {
    tovu_check(address >= TOVU_HAL_FLASH_OTP_START_ADDRESS);
    // The end is compared as a length, so that address + length cannot wrap around.
    tovu_check(address <= kOtpEnd && length <= kOtpEnd - address);
    tovu_check(address % kQuadWord == 0U);
    tovu_check(data != nullptr);

    // Every word of the quad-words the request programs must still be blank.
    uint32_t end = address + uint32_t((length + kQuadWord - 1U) / kQuadWord * kQuadWord);
    // The range is rounded up to whole quad-words: 20 bytes give (20 + 15) / 16 * 16 = 32, so
    // eight words are checked, including those that will hold padding.
    for (uint32_t a = address; a < end; a += 4U) {
        if (otp_word(a) != 0xFFFFFFFFU) {
            return false;
        }
    }

    const auto* bytes = static_cast<const uint8_t*>(data);
    TOVU_CRITICAL_ENTER();
    tovu_hal_flash_unlock();
    // Burst writing is off, so each quad-word is programmed on its own.
    FLASH->NSCR &= ~FLASH_NSCR_BWR;
    for (size_t done = 0; done < length; done += kQuadWord) {
        uint32_t words[4];
        // The aligned buffer lets the source have any alignment and supplies the padding: of 20
        // bytes the second round copies 4 and leaves 12 at 0xFF.
        memset(words, 0xFF, sizeof words);
        size_t n = length - done < kQuadWord ? length - done : kQuadWord;
        memcpy(words, bytes + done, n);

        wait_not_busy("BSY timeout: QW pre-write");
        if ((FLASH->NSSR & FLASH_NSSR_WDW) != 0U) {
            FLASH->NSSR = kErrorFlags;
            wait_write_buffer("WDW timeout: QW pre-write");
        }
        // Old flags go first, so the check below sees just the errors of this quad-word.
        FLASH->NSSR = kErrorFlags | FLASH_NSSR_EOP;
        FLASH->NSCR |= FLASH_NSCR_PG;
        auto* target = reinterpret_cast<volatile uint32_t*>(uintptr_t(address + done));
        // The controller starts programming once the fourth word has arrived, so all four are
        // written, in ascending order.
        for (int i = 0; i < 4; ++i) {
            target[i] = words[i];
        }
        wait_write_buffer("WDW timeout: QW write");
        wait_not_busy("BSY clear timeout: QW write");
        if ((FLASH->NSSR & FLASH_NSSR_EOP) != 0U) {
            FLASH->NSSR = FLASH_NSSR_EOP;
        }
        // Halts instead of returning false, because false promises that nothing was written and
        // earlier quad-words may already be programmed.
        if ((FLASH->NSSR & kErrorFlags) != 0U) {
            tovu_crash("error: QW write");
        }
        FLASH->NSCR &= ~FLASH_NSCR_PG;
    }
    FLASH->NSCR &= ~(FLASH_NSCR_PG | FLASH_NSCR_BWR);
    tovu_hal_flash_lock();
    TOVU_CRITICAL_EXIT();
    return true;
}
