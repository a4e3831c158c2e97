// Register descriptions for the peripheral models: what the reference manual says of each
// register, declared once, and applied to every firmware access.
//
// A model lists its registers with their reset value and the behaviour of their bits:
//
//     const chip::RegisterInfo kRegs[] = {
//         {"CR", 0x00},                                             // read-write, reset 0
//         {.name = "SR", .offset = 0x04, .reset = 1, .ro = 0xFFFFFFFFu},
//         {.name = "ICR", .offset = 0x08, .wo = 0x0000003Fu},
//         {.name = "CFG", .offset = 0x0C, .rsvd = 0xFFFF0000u, .locked = 0x0000FFFFu},
//     };
//
// and owns a RegisterBank over them (for blocks of identical channels: `count` instances
// `stride` bytes apart). Its Peripheral::read and write hand the accesses inside the bank to
// it; hooks add what bits alone cannot say:
//
//     bank_.lock_when(kCcr, DMA_CCR_EN);     // `locked` bits freeze while the channel's EN is set
//     bank_.post_write(kCr, [this](unsigned ch, uint32_t old, uint32_t now) { ... });
//     bank_.pre_read(kMisr, [this](unsigned, uint32_t) { return pending_channels(); });
//
// Bit kinds (a bit has at most one): `ro` keeps its value on writes (the model sets it);
// `w1c` is cleared by writing 1 and unchanged by 0; `cor` is cleared by a read; `rsvd` reads 0
// and ignores writes; `wo` reads 0 (the written value stays visible to the model). `locked`
// bits ignore writes while the bank's lock holds for the instance (a peripheral or channel
// that is enabled). A `key` register takes only its unlock sequence. A narrow write to a register
// with a read hook merges with what the register reads (a live value the model computes). Offsets inside the bank that no register names are reserved. Narrow
// accesses touch only their byte lanes (a write-1-to-clear bit in another lane is not cleared).
// In the manner of register-API descriptions of other machine emulators.
//
// The lock is declared as data where it can be (`lock_when`: bits of a control register of the
// same instance, for every register or for the ones listed), so that the declaration says when
// each locked field freezes. Every bank joins the process's list of banks (`register_banks`),
// from which the strictness tests of every declared model are made.
//
// Host code, core context only.
#pragma once

#include "dolv/chip.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace dolv::chip {

struct RegisterInfo {
    const char* name;
    uint32_t offset; // from the bank's base (inside one instance)
    uint32_t reset = 0;
    uint32_t ro = 0;
    uint32_t w1c = 0;
    uint32_t cor = 0;
    uint32_t rsvd = 0;
    uint32_t wo = 0;
    uint32_t locked = 0;
    // A key register: only its unlock sequence may be written, any other value locks the block
    // (or halts, as the chip answers with a bus error).
    bool key = false;
};

// When the `locked` bits of a register freeze: while `(control register & mask) != 0` in the
// same instance. `regs` empty: every register of the bank.
struct LockRule {
    uint32_t control;
    uint32_t mask;
    std::vector<uint32_t> regs;
};

class RegisterBank {
public:
    // Before a write is applied: the value to apply (old is the register's value).
    using PreWrite = std::function<uint32_t(unsigned instance, uint32_t old, uint32_t value)>;
    // After a write was applied.
    using PostWrite = std::function<void(unsigned instance, uint32_t old, uint32_t now)>;
    // Before a read: what the register reads as (given its stored value).
    using PreRead = std::function<uint32_t(unsigned instance, uint32_t stored)>;
    // Whether the `locked` bits of the register at `reg_offset` of `instance` are frozen now.
    using Lock = std::function<bool(unsigned instance, uint32_t reg_offset)>;
    // Puts the model in (on) or out of the state in which a custom lock holds, without side
    // effects: what the strictness tests use to check the locked fields.
    using Engage = std::function<void(unsigned instance, bool on)>;

    RegisterBank(Peripheral& block, const RegisterInfo* infos, size_t n, uint32_t base = 0,
                 unsigned count = 1, uint32_t stride = 0);
    ~RegisterBank();
    RegisterBank(const RegisterBank&) = delete;
    RegisterBank& operator=(const RegisterBank&) = delete;
    template <size_t N>
    RegisterBank(Peripheral& block, const RegisterInfo (&infos)[N], uint32_t base = 0,
                 unsigned count = 1, uint32_t stride = 0)
        : RegisterBank(block, infos, N, base, count, stride) {}

    // Every register (of every instance, or of one) to its reset value.
    void reset();
    void reset(unsigned instance);

    // Whether `offset` (from the block's base) lies in the bank.
    bool contains(uint32_t offset) const;
    uint32_t read(uint32_t offset, unsigned width);
    void write(uint32_t offset, unsigned width, uint32_t value);

    // The model's own view: the stored value of a register, without access rules.
    uint32_t& value(unsigned instance, uint32_t reg_offset);
    uint32_t& value(uint32_t reg_offset) { return value(0, reg_offset); }

    // The declared lock: `locked` bits of `regs` (every register when empty) freeze while
    // (control & mask) != 0 in the same instance. Rules add up (any one holding freezes).
    void lock_when(uint32_t control, uint32_t mask, std::initializer_list<uint32_t> regs = {});
    // A lock the registers alone cannot tell (a transfer in progress): whether it holds for the
    // register at `reg_offset` of `instance` now, and how to engage it. It replaces the
    // declared rules.
    void lock(Lock fn, Engage engage) {
        lock_ = std::move(fn);
        engage_ = std::move(engage);
        custom_lock_ = true;
    }
    // The same without a way to engage it: the strictness tests cannot check its fields and say
    // so; prefer lock_when, or give the engage.
    void lock(Lock fn) { lock(std::move(fn), {}); }
    void pre_write(uint32_t reg_offset, PreWrite fn);
    void post_write(uint32_t reg_offset, PostWrite fn);
    void pre_read(uint32_t reg_offset, PreRead fn);

    // The description of the register at `reg_offset`, or null.
    const RegisterInfo* info(uint32_t reg_offset) const;

    // What the strictness tests read of the declaration.
    Peripheral& block() const { return block_; }
    uint32_t base() const { return base_; }
    unsigned count() const { return count_; }
    uint32_t span() const { return span_; } // bytes of one instance
    std::vector<RegisterInfo> registers() const;
    const std::vector<LockRule>& lock_rules() const { return rules_; }
    bool has_custom_lock() const { return custom_lock_; }
    // Whether the `locked` bits of the register freeze now (the rules, or the custom lock).
    bool locked_now(unsigned instance, uint32_t reg_offset);
    // Makes the lock of the register hold (on) or not, as the model's own view: a rule's
    // control bits set or cleared in the stored value, or the custom lock's engage. False when
    // nothing locks the register.
    bool engage_lock(unsigned instance, uint32_t reg_offset, bool on);

private:
    struct Entry {
        RegisterInfo info;
        PreWrite pre_write;
        PostWrite post_write;
        PreRead pre_read;
    };
    Entry* entry(uint32_t reg_offset);
    const Entry* entry(uint32_t reg_offset) const;
    bool locate(uint32_t offset, unsigned& instance, uint32_t& reg_offset) const;

    Peripheral& block_;
    std::vector<Entry> entries_;
    std::vector<int> index_; // entry of each word of an instance, -1 for none
    uint32_t base_;
    unsigned count_;
    uint32_t stride_;
    uint32_t span_; // bytes of one instance
    Lock lock_;
    Engage engage_;
    std::vector<LockRule> rules_;
    bool custom_lock_ = false;
};

// Every register bank of the process, in the order they were made (a bank leaves the list when
// it is destroyed).
const std::vector<RegisterBank*>& register_banks();

} // namespace dolv::chip
