// The flash controller model: keys and locks, option bytes, OTP programming, unique id.

#include "dolv/sim/flash.h"

#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"
#include "dolv/sim/board.h"
#include "dolv/sim/state_folder.h"
#include "stm32u5xx.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace dolv::sim {

namespace {

// Models the flash controller as a register bank whose write hooks drive keys, locks and option
// bytes, beside a page of host memory the firmware stores into directly. Those stores cause no
// call here, so a register access first runs sync(), which compares the page with otp_ and
// programs what differs. Timed operations set BSY and end in a cpu::after_ns callback, which
// clears it and looks for a quad-word that waited. The option bytes, unique id and OTP contents
// persist in the state file and are loaded before the registers are set up.
#define DOLV_FLASH_OFFSET(field) uint32_t(offsetof(FLASH_TypeDef, field))

constexpr uint32_t kAcr = DOLV_FLASH_OFFSET(ACR);
constexpr uint32_t kNskeyr = DOLV_FLASH_OFFSET(NSKEYR);
constexpr uint32_t kOptkeyr = DOLV_FLASH_OFFSET(OPTKEYR);
constexpr uint32_t kNssr = DOLV_FLASH_OFFSET(NSSR);
constexpr uint32_t kNscr = DOLV_FLASH_OFFSET(NSCR);
constexpr uint32_t kOptr = DOLV_FLASH_OFFSET(OPTR);

// One of these flags left set makes the next quad-word or option-byte programming fail with
// PGSERR.
constexpr uint32_t kErrors = FLASH_NSSR_OPERR | FLASH_NSSR_PROGERR | FLASH_NSSR_WRPERR |
                             FLASH_NSSR_PGAERR | FLASH_NSSR_SIZERR | FLASH_NSSR_PGSERR |
                             FLASH_NSSR_OPTWERR;
constexpr uint32_t kNssrStatus = FLASH_NSSR_BSY | FLASH_NSSR_WDW | FLASH_NSSR_OEM1LOCK |
                                 FLASH_NSSR_OEM2LOCK | FLASH_NSSR_PD1 | FLASH_NSSR_PD2;
constexpr uint32_t kNscrBits =
    FLASH_NSCR_PG | FLASH_NSCR_PER | FLASH_NSCR_MER1 | FLASH_NSCR_PNB | FLASH_NSCR_BKER |
    FLASH_NSCR_BWR | FLASH_NSCR_MER2 | FLASH_NSCR_STRT | FLASH_NSCR_OPTSTRT | FLASH_NSCR_EOPIE |
    FLASH_NSCR_ERRIE | FLASH_NSCR_OBL_LAUNCH | FLASH_NSCR_OPTLOCK | FLASH_NSCR_LOCK;
constexpr uint32_t kLocks = FLASH_NSCR_LOCK | FLASH_NSCR_OPTLOCK;
constexpr uint32_t kAcrBits = FLASH_ACR_LATENCY | FLASH_ACR_PRFTEN | (1u << 11) /* LPM */ |
                              (3u << 12) /* PDREQ1, PDREQ2 */ | (1u << 14) /* SLEEP_PD */;

constexpr uint64_t kQuadWordProgramNs = 120'000;
constexpr uint64_t kOptionProgramNs = 2'000'000;

constexpr uint32_t kOtpSize = OTP_SIZE;
constexpr uint32_t kQuadWords = kOtpSize / FLASH_QUAD_WORD_SIZE;
// The page of system memory that holds the OTP area and the device-information words.
constexpr uint32_t kInfoPage = OTP_BASE;
// mprotect works on whole pages, so opening the OTP area for stores opens the words behind it too;
// sync() checks those separately.
constexpr uint32_t kInfoPageSize = 4096;

const chip::RegisterInfo kRegisters[] = {
    {.name = "ACR", .offset = kAcr, .rsvd = uint32_t(~kAcrBits)},
    {.name = "NSKEYR", .offset = kNskeyr, .wo = 0xFFFFFFFFu, .key = true},
    {.name = "SECKEYR", .offset = DOLV_FLASH_OFFSET(SECKEYR), .wo = 0xFFFFFFFFu, .key = true},
    {.name = "OPTKEYR", .offset = kOptkeyr, .wo = 0xFFFFFFFFu, .key = true},
    {.name = "PDKEY1R", .offset = DOLV_FLASH_OFFSET(PDKEY1R), .wo = 0xFFFFFFFFu},
    {.name = "PDKEY2R", .offset = DOLV_FLASH_OFFSET(PDKEY2R), .wo = 0xFFFFFFFFu},
    {.name = "NSSR",
     .offset = kNssr,
     .ro = kNssrStatus,
     .w1c = uint32_t(FLASH_NSSR_EOP | kErrors),
     .rsvd = uint32_t(~(kNssrStatus | FLASH_NSSR_EOP | kErrors))},
    {.name = "SECSR", .offset = DOLV_FLASH_OFFSET(SECSR), .ro = 0xFFFFFFFFu},
    {.name = "NSCR", .offset = kNscr, .reset = kLocks, .rsvd = uint32_t(~kNscrBits)},
    {.name = "SECCR", .offset = DOLV_FLASH_OFFSET(SECCR), .reset = 0x80000000u, .ro = 0xFFFFFFFFu},
    {.name = "ECCR", .offset = DOLV_FLASH_OFFSET(ECCR), .ro = 0xFFFFFFFFu},
    {.name = "OPSR", .offset = DOLV_FLASH_OFFSET(OPSR), .ro = 0xFFFFFFFFu},
    {"OPTR", kOptr},
};

[[noreturn]] void board_fault(const std::string& what) {
    std::fprintf(stderr, "\r\n[simulated chip] flash: %s\r\n", what.c_str());
    cpu::exit(cpu::kExitHalted);
}

uint8_t* info_memory() {
    return static_cast<uint8_t*>(chip::host_pointer(kInfoPage));
}

// Holds two images of the OTP area: the page the firmware sees and otp_, the contents as
// programmed. A difference between them is a store not yet handled.
class Flash final : public chip::Peripheral {
public:
    // The order matters: the state is loaded first because the OPTR register and the page are
    // filled from it, and the page is filled before protect(false) makes it read-only.
    Flash() : Peripheral("FLASH", FLASH_R_BASE, 0x400), regs_(*this, kRegisters) {
        std::memset(otp_, 0xFF, sizeof otp_);
        load_state();
        regs_.reset();
        // Set after reset(), so the firmware reads the board's loaded option bytes and not the
        // register's reset value.
        regs_.value(kOptr) = optr_programmed_;
        // The device-information page as the chip's factory left it.
        std::memcpy(info_memory(), otp_, kOtpSize);
        for (unsigned i = 0; i < 3; ++i) {
            std::memcpy(info_memory() + (UID_BASE - kInfoPage) + 4 * i, &uid_[i], 4);
        }
        // Taken once the unique id is in place; sync() compares the words behind the OTP area with
        // this copy.
        std::memcpy(page_copy_, info_memory(), kInfoPageSize);
        protect(false);

        regs_.pre_write(
            kNscr, [this](unsigned, uint32_t old, uint32_t v) { return control_value(old, v); });
        regs_.post_write(
            kNscr, [this](unsigned, uint32_t old, uint32_t now) { control_written(old, now); });
        regs_.post_write(kNskeyr, [this](unsigned, uint32_t, uint32_t key) { nskey(key); });
        regs_.post_write(kOptkeyr, [this](unsigned, uint32_t, uint32_t key) { optkey(key); });
        // With either lock still set, the write leaves OPTR as it was.
        regs_.pre_write(kOptr, [this](unsigned, uint32_t old, uint32_t v) {
            return (regs_.value(kNscr) & kLocks) ? old : v;
        });
        // Clearing EOP or OPERR here can take away the reason for the interrupt, so the line is
        // worked out again.
        regs_.post_write(kNssr, [this](unsigned, uint32_t, uint32_t) { update_line(); });
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        // Comes before the read so that a quad-word just stored already shows as BSY, or as an
        // error flag, in the value returned.
        sync();
        return regs_.read(offset, width);
    }
    void write(uint32_t offset, unsigned width, uint32_t value) override {
        // Must come before the write: clearing PG closes the store window, after which sync()
        // returns at once, and stores are judged by the BWR and error flags in force when they
        // were made.
        sync();
        regs_.write(offset, width, value);
    }

    // Sets the programmed value and the loaded register together, with no BSY time and no reset.
    void set_option_bytes(uint32_t optr) {
        optr_programmed_ = optr;
        regs_.value(kOptr) = optr;
        save();
    }
    uint32_t programmed_option_bytes() const { return optr_programmed_; }
    std::array<uint8_t, 512> otp() const {
        std::array<uint8_t, 512> a;
        std::memcpy(a.data(), otp_, kOtpSize);
        return a;
    }
    std::array<uint32_t, 3> uid() const { return uid_; }
    unsigned programmed() const { return programmed_; }

private:
    uint32_t& nssr() { return regs_.value(kNssr); }
    uint32_t nscr() { return regs_.value(kNscr); }

    // ---- Control register, keys ----------------------------------------------------------
    uint32_t control_value(uint32_t old, uint32_t v) {
        if (old & FLASH_NSCR_LOCK) {
            return old; // locked: nothing changes (setting LOCK again changes nothing either)
        }
        v |= old & FLASH_NSCR_OPTLOCK; // cleared only by the option key sequence
        // Tested after the old OPTLOCK is merged in, so a write that sets OPTLOCK together with
        // OPTSTRT starts nothing.
        if (v & FLASH_NSCR_OPTLOCK) {
            v &= ~(FLASH_NSCR_OPTSTRT | FLASH_NSCR_OBL_LAUNCH);
        }
        // While an operation runs, OPTSTRT keeps its old value: it can neither start a second
        // programming nor be cleared early. This follows the OPTLOCK step, so it also restores a
        // running OPTSTRT which that step removed.
        if (nssr() & FLASH_NSSR_BSY) {
            v = (v & ~FLASH_NSCR_OPTSTRT) | (old & FLASH_NSCR_OPTSTRT);
        }
        return v;
    }

    // Acts on bits that go from 0 to 1, so rewriting NSCR with OPTSTRT still set does not start
    // the programming again.
    void control_written(uint32_t old, uint32_t now) {
        uint32_t rising = now & ~old;
        if (rising & (FLASH_NSCR_STRT | FLASH_NSCR_PER | FLASH_NSCR_MER1 | FLASH_NSCR_MER2)) {
            board_fault("erasing the flash is not part of this board's model");
        }
        // Stores are possible only with PG set and LOCK clear, so setting LOCK closes the window
        // even if PG stays set. The page protection is changed only when this result changes.
        bool window = (now & FLASH_NSCR_PG) && !(now & FLASH_NSCR_LOCK);
        if (window != writable_) {
            protect(window);
        }
        if (rising & FLASH_NSCR_OPTSTRT) {
            start_option_programming();
        }
        if (rising & FLASH_NSCR_OBL_LAUNCH) {
            if (nssr() & FLASH_NSSR_BSY) {
                board_fault("option-byte reload (OBL_LAUNCH) while an operation is running");
            }
            // The option bytes are loaded again, which resets the chip.
            cpu::system_reset();
        }
        // The write may have changed EOPIE or ERRIE while a flag was already set.
        update_line();
    }

    void nskey(uint32_t key) {
        if (!(nscr() & FLASH_NSCR_LOCK)) {
            board_fault("a key written to NSKEYR while the control register is unlocked "
                        "(a bus error on the chip)");
        }
        // The step counter goes 0, 1, 0: the first key moves it to 1, the second unlocks and
        // returns it to 0, ready for a later relock. The first key written twice ends in the fault
        // below.
        if (key_step_ == 0 && key == FLASH_KEY1) {
            key_step_ = 1;
        } else if (key_step_ == 1 && key == FLASH_KEY2) {
            key_step_ = 0;
            // Changes the register value directly, because control_value() refuses every write to
            // NSCR while LOCK is set.
            regs_.value(kNscr) &= ~FLASH_NSCR_LOCK;
        } else {
            board_fault("wrong key sequence on NSKEYR (the chip stays locked until reset, with a "
                        "bus error)");
        }
    }

    void optkey(uint32_t key) {
        if (nscr() & FLASH_NSCR_LOCK) {
            board_fault("an option key written while the control register is locked");
        }
        if (!(nscr() & FLASH_NSCR_OPTLOCK)) {
            board_fault("an option key written while the option bytes are unlocked");
        }
        if (optkey_step_ == 0 && key == FLASH_OPTKEY1) {
            optkey_step_ = 1;
        } else if (optkey_step_ == 1 && key == FLASH_OPTKEY2) {
            optkey_step_ = 0;
            regs_.value(kNscr) &= ~FLASH_NSCR_OPTLOCK;
        } else {
            board_fault("wrong key sequence on OPTKEYR");
        }
    }

    // ---- Option bytes ---------------------------------------------------------------------
    void start_option_programming() {
        // Captured now, because OPTR can still be written while BSY is set; the callback programs
        // this value, not a later one.
        uint32_t want = regs_.value(kOptr);
        constexpr uint32_t kGuarded = FLASH_OPTR_RDP | FLASH_OPTR_TZEN;
        // The XOR leaves the bits that would change. Going from 0x1FEFF8AA to 0x0FEFF8AA changes
        // bit 28 alone and is accepted, while a change in the RDP byte gives OPTWERR. An error
        // flag left set takes precedence and gives PGSERR.
        if ((nssr() & kErrors) || ((want ^ optr_programmed_) & kGuarded)) {
            nssr() |= (nssr() & kErrors) ? FLASH_NSSR_PGSERR : FLASH_NSSR_OPTWERR;
            // Cleared so that the next write of OPTSTRT counts as a rising bit again.
            regs_.value(kNscr) &= ~FLASH_NSCR_OPTSTRT;
            return;
        }
        nssr() |= FLASH_NSSR_BSY;
        // Until this runs, optr_programmed_ and the state file keep the old option bytes.
        cpu::after_ns(kOptionProgramNs, [this, want] {
            optr_programmed_ = want;
            save();
            operation_done();
            regs_.value(kNscr) &= ~FLASH_NSCR_OPTSTRT;
        });
    }

    void operation_done() {
        // BSY has to be clear before the sync() below, which would otherwise leave the stored
        // quad-word waiting.
        nssr() &= ~FLASH_NSSR_BSY;
        if (nscr() & FLASH_NSCR_EOPIE) {
            nssr() |= FLASH_NSSR_EOP;
        }
        update_line();
        sync(); // a quad-word stored meanwhile waited in the write buffer
    }

    // ---- OTP --------------------------------------------------------------------------------
    void protect(bool writable) {
        writable_ = writable;
        if (mprotect(info_memory(), kInfoPageSize, writable ? PROT_READ | PROT_WRITE : PROT_READ) !=
            0) {
            board_fault("cannot protect the device-information page");
        }
    }

    // Takes what the firmware stored into the OTP page while programming was possible.
    void sync() {
        // The page is read-only now, so there is no new store to look for.
        if (!writable_) {
            return;
        }
        uint8_t* mem = info_memory();
        if (std::memcmp(mem + kOtpSize, page_copy_ + kOtpSize, kInfoPageSize - kOtpSize) != 0) {
            board_fault("a store into the device-information words next to the OTP area");
        }
        bool changed[kQuadWords] = {};
        unsigned count = 0;
        for (unsigned q = 0; q < kQuadWords; ++q) {
            size_t at = q * FLASH_QUAD_WORD_SIZE;
            // Stores are found by content. A changed byte at offset 20, for example, marks
            // quad-word 1, which covers bytes 16 to 31.
            if (std::memcmp(mem + at, otp_ + at, FLASH_QUAD_WORD_SIZE) != 0) {
                changed[q] = true;
                ++count;
            }
        }
        if (count == 0) {
            nssr() &= ~FLASH_NSSR_WDW;
            return;
        }
        if (nssr() & FLASH_NSSR_BSY) {
            nssr() |= FLASH_NSSR_WDW; // waits in the write buffer until the operation ends
            return;
        }
        nssr() &= ~FLASH_NSSR_WDW;
        uint32_t error = 0;
        unsigned q = 0;
        // Ends inside the array because count is at least 1 here.
        while (!changed[q]) {
            ++q;
        }
        // These sequence errors are tested first, so two stored quad-words give PGSERR even if one
        // of them was programmed before.
        if (count > 1 || (nssr() & kErrors) || (nscr() & FLASH_NSCR_BWR)) {
            error = FLASH_NSSR_PGSERR;
        } else if (written_[q]) {
            error = FLASH_NSSR_PROGERR;
        }
        if (error != 0) {
            // Putting the old contents back also removes the difference, so the next access does
            // not report the same store again.
            std::memcpy(mem, otp_, kOtpSize); // nothing is programmed
            nssr() |= error;
            update_line();
            return;
        }
        // The contents count as programmed, and are saved, at the start of the operation; only the
        // end of BSY and EOP wait for the 120 microseconds.
        std::memcpy(otp_ + q * FLASH_QUAD_WORD_SIZE, mem + q * FLASH_QUAD_WORD_SIZE,
                    FLASH_QUAD_WORD_SIZE);
        written_[q] = true;
        ++programmed_;
        save();
        nssr() |= FLASH_NSSR_BSY;
        cpu::after_ns(kQuadWordProgramNs, [this] { operation_done(); });
    }

    // Has to run after a change to the flags or enable bits it reads. PGSERR and PROGERR do not
    // raise the line; the firmware finds them by reading NSSR.
    void update_line() {
        bool eop = (nssr() & FLASH_NSSR_EOP) && (nscr() & FLASH_NSCR_EOPIE);
        bool err = (nssr() & FLASH_NSSR_OPERR) && (nscr() & FLASH_NSCR_ERRIE);
        line_.set(eop || err);
    }

    // ---- State file -------------------------------------------------------------------------
    void save() {
        // The four lines and their order must match parse_state(). Numbers are decimal; each OTP
        // byte is two lowercase digits, high half first, so 0xA5 is written as a5.
        std::ostringstream o;
        o << "dolv-flash 1\n";
        o << "optr " << optr_programmed_ << "\n";
        o << "uid " << uid_[0] << " " << uid_[1] << " " << uid_[2] << "\n";
        o << "otp ";
        static const char* kHex = "0123456789abcdef";
        for (uint32_t i = 0; i < kOtpSize; ++i) {
            o << kHex[otp_[i] >> 4] << kHex[otp_[i] & 15];
        }
        o << "\n";
        write_state(kFlashStateFile, o.str()); // a failed write ends the process
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    }

    // Parses into locals and assigns the members only after the last check, so a damaged file
    // leaves them unchanged.
    bool parse_state(const std::string& text, std::string& error) {
        std::vector<std::vector<std::string_view>> lines;
        if (!split_state_lines(text, lines, error)) {
            return false;
        }
        // The line count is tested first, which keeps the indexing here and below within the list.
        if (lines.size() != 4 || lines[0].size() != 2 || lines[0][0] != "dolv-flash" ||
            lines[0][1] != "1") {
            error = "it is not a flash state file of version 1 (four lines, the first "
                    "\"dolv-flash 1\")";
            return false;
        }
        uint64_t v = 0;
        if (lines[1].size() != 2 || lines[1][0] != "optr" ||
            !parse_decimal(lines[1][1], 0xFFFFFFFFu, v)) {
            error = "its second line is not \"optr\" and a 32-bit number";
            return false;
        }
        uint32_t optr = uint32_t(v);
        std::array<uint32_t, 3> uid{};
        if (lines[2].size() != 4 || lines[2][0] != "uid") {
            error = "its third line is not \"uid\" and three numbers";
            return false;
        }
        for (unsigned i = 0; i < 3; ++i) {
            if (!parse_decimal(lines[2][1 + i], 0xFFFFFFFFu, v)) {
                error = "a unique-id word is not a 32-bit number";
                return false;
            }
            uid[i] = uint32_t(v);
        }
        // The exact length, 2 x 512 = 1024 digits, keeps the digit loop below inside the string.
        if (lines[3].size() != 2 || lines[3][0] != "otp" || lines[3][1].size() != 2 * kOtpSize) {
            error = "its fourth line is not \"otp\" and 1024 hexadecimal digits";
            return false;
        }
        uint8_t otp[kOtpSize];
        for (uint32_t i = 0; i < kOtpSize; ++i) {
            int hi = hex_digit(lines[3][1][2 * i]), lo = hex_digit(lines[3][1][2 * i + 1]);
            if (hi < 0 || lo < 0) {
                error = "the OTP contents hold a character that is not a lowercase hex digit";
                return false;
            }
            otp[i] = uint8_t(hi * 16 + lo);
        }
        optr_programmed_ = optr;
        uid_ = uid;
        std::memcpy(otp_, otp, kOtpSize);
        return true;
    }

    void load_state() {
        std::string text;
        if (read_state(kFlashStateFile, text)) {
            std::string error;
            if (parse_state(text, error)) {
                mark_written();
                return;
            }
            state_file_damaged(kFlashStateFile, error); // ends, or the board starts fresh
        }
        // A new chip.
        optr_programmed_ = kFlashOptrFactory;
        std::memset(otp_, 0xFF, sizeof otp_);
        uid_ = kFlashUidDefault;
        // Without a state folder the default id stays and nothing is saved here. With one, the
        // random id is saved at once, so the next start finds the same board.
        if (!state_dir().empty()) {
            std::random_device random;
            for (uint32_t& w : uid_) {
                w = random();
            }
            save();
        }
        mark_written();
    }

    // The state file holds no written flags, so they are derived from the contents: one byte other
    // than 0xFF marks the whole quad-word as programmed.
    void mark_written() {
        for (unsigned q = 0; q < kQuadWords; ++q) {
            written_[q] = false;
            for (unsigned i = 0; i < FLASH_QUAD_WORD_SIZE; ++i) {
                written_[q] = written_[q] || otp_[q * FLASH_QUAD_WORD_SIZE + i] != 0xFF;
            }
        }
    }

    chip::RegisterBank regs_;
    chip::IrqLine line_{FLASH_IRQn};
    uint32_t optr_programmed_ = kFlashOptrFactory;
    std::array<uint32_t, 3> uid_ = kFlashUidDefault;
    uint8_t otp_[kOtpSize];
    bool written_[kQuadWords] = {};
    uint8_t page_copy_[kInfoPageSize];
    // Follows the last protection set on the page; starts true because the constructor fills the
    // page before protecting it.
    bool writable_ = true;
    int key_step_ = 0;
    int optkey_step_ = 0;
    // Not part of the state file, so it starts from 0 in each process.
    unsigned programmed_ = 0;
};

Flash* g_flash = nullptr;

} // namespace

void attach_flash() {
    if (g_flash == nullptr) {
        g_flash = new Flash();
    }
}

// Like the functions below, attaches the controller first, so it can be called before
// attach_flash().
void flash_set_option_bytes(uint32_t optr) {
    attach_flash();
    g_flash->set_option_bytes(optr);
}

uint32_t flash_programmed_option_bytes() {
    attach_flash();
    return g_flash->programmed_option_bytes();
}

std::array<uint8_t, 512> flash_otp() {
    attach_flash();
    return g_flash->otp();
}

std::array<uint32_t, 3> flash_unique_id() {
    attach_flash();
    return g_flash->uid();
}

unsigned flash_quad_words_programmed() {
    attach_flash();
    return g_flash->programmed();
}

} // namespace dolv::sim
