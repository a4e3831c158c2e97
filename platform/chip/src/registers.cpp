// Register descriptions applied to firmware accesses.

#include "dolv/registers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dolv::chip {

namespace {

// Applies declarative register descriptions to firmware reads and writes, so a peripheral model
// adds code only where a register has side effects. A RegisterBank maps an offset to an instance
// and an entry, keeps values in the block's device memory and applies the masks of the entry. A
// read runs pre_read, masks, then clear-on-read; a write runs pre_write, the masks and locks, the
// store, then post_write. Hooks are attached after construction, which validates the layout, loads
// reset values and adds the bank to a process-wide list that the destructor leaves again.
uint32_t lane_mask(uint32_t offset, unsigned width) {
    if (width >= 4) {
        return 0xFFFFFFFFu;
    }
    return (width == 2 ? 0xFFFFu : 0xFFu) << ((offset & 3u) * 8);
}

std::vector<RegisterBank*>& banks() {
    static std::vector<RegisterBank*> list;
    return list;
}

} // namespace

const std::vector<RegisterBank*>& register_banks() {
    return banks();
}

RegisterBank::RegisterBank(Peripheral& block, const RegisterInfo* infos, size_t n, uint32_t base,
                           unsigned count, uint32_t stride)
    : block_(block), base_(base), count_(count), stride_(stride) {
    uint32_t end = 0;
    for (size_t i = 0; i < n; ++i) {
        entries_.push_back({infos[i], {}, {}, {}});
        if ((infos[i].offset & 3u) != 0 || infos[i].offset + 4 > block.size()) {
            std::fprintf(stderr, "[simulated chip] %s: register %s at a bad offset\n", block.name(),
                         infos[i].name);
            std::abort();
        }
        end = infos[i].offset + 4 > end ? infos[i].offset + 4 : end;
    }
    // Repeated instances are spaced by the stride; a single one ends after its highest register.
    // An index of -1 marks a word without a register.
    span_ = count_ > 1 ? stride_ : end;
    index_.assign(span_ / 4, -1);
    for (size_t i = 0; i < entries_.size(); ++i) {
        uint32_t at = entries_[i].info.offset;
        if (at >= span_ || index_[at / 4] >= 0) {
            std::fprintf(stderr, "[simulated chip] %s: register %s outside its instance or twice\n",
                         block.name(), entries_[i].info.name);
            std::abort();
        }
        index_[at / 4] = int(i);
    }
    reset();
    banks().push_back(this);
}

RegisterBank::~RegisterBank() {
    auto& list = banks();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == this) {
            list.erase(it);
            break;
        }
    }
}

std::vector<RegisterInfo> RegisterBank::registers() const {
    std::vector<RegisterInfo> out;
    for (const Entry& e : entries_) {
        out.push_back(e.info);
    }
    return out;
}

// Rules add up, and an empty regs list covers every register of the instance. The test looks
// rules_ up at call time and reads the control register of the same instance, so later rules count
// too. A custom lock already in place is kept.
void RegisterBank::lock_when(uint32_t control, uint32_t mask, std::initializer_list<uint32_t> regs) {
    rules_.push_back({control, mask, std::vector<uint32_t>(regs)});
    if (!custom_lock_) {
        lock_ = [this](unsigned instance, uint32_t at) {
            for (const LockRule& r : rules_) {
                bool applies = r.regs.empty();
                for (uint32_t reg : r.regs) {
                    applies = applies || reg == at;
                }
                if (applies && (value(instance, r.control) & r.mask) != 0) {
                    return true;
                }
            }
            return false;
        };
    }
}

bool RegisterBank::locked_now(unsigned instance, uint32_t reg_offset) {
    return lock_ && lock_(instance, reg_offset);
}

bool RegisterBank::engage_lock(unsigned instance, uint32_t reg_offset, bool on) {
    if (custom_lock_) {
        if (!engage_) {
            return false;
        }
        engage_(instance, on);
        return true;
    }
    // The first rule that covers the register decides. Its control bits are changed directly in
    // storage, so neither hooks nor masks of the control register take part.
    for (const LockRule& r : rules_) {
        bool applies = r.regs.empty();
        for (uint32_t reg : r.regs) {
            applies = applies || reg == reg_offset;
        }
        if (applies) {
            uint32_t& ctl = value(instance, r.control);
            ctl = on ? (ctl | r.mask) : (ctl & ~r.mask);
            return true;
        }
    }
    return false;
}

void RegisterBank::reset() {
    for (unsigned i = 0; i < count_; ++i) {
        reset(i);
    }
}

void RegisterBank::reset(unsigned instance) {
    // Clears the undeclared words as well, then loads the declared reset values. Hooks do not run,
    // so state kept outside the bank is not reset here.
    for (uint32_t at = 0; at < span_; at += 4) {
        value(instance, at) = 0;
    }
    for (const Entry& e : entries_) {
        value(instance, e.info.offset) = e.info.reset;
    }
}

bool RegisterBank::contains(uint32_t offset) const {
    return offset >= base_ && offset - base_ < count_ * span_;
}

bool RegisterBank::locate(uint32_t offset, unsigned& instance, uint32_t& reg_offset) const {
    if (!contains(offset)) {
        return false;
    }
    // With base 0 and a stride of 0x40, offset 0x4A gives instance 1 and register offset 0x08; the
    // byte lane is dropped here and recovered later from the original offset.
    instance = (offset - base_) / span_;
    reg_offset = ((offset - base_) % span_) & ~3u;
    return true;
}

RegisterBank::Entry* RegisterBank::entry(uint32_t reg_offset) {
    return const_cast<Entry*>(static_cast<const RegisterBank*>(this)->entry(reg_offset));
}

const RegisterBank::Entry* RegisterBank::entry(uint32_t reg_offset) const {
    uint32_t word = reg_offset / 4;
    if (word >= index_.size() || index_[word] < 0) {
        return nullptr;
    }
    return &entries_[size_t(index_[word])];
}

const RegisterInfo* RegisterBank::info(uint32_t reg_offset) const {
    const Entry* e = entry(reg_offset);
    return e == nullptr ? nullptr : &e->info;
}

uint32_t& RegisterBank::value(unsigned instance, uint32_t reg_offset) {
    return *static_cast<uint32_t*>(
        host_pointer(block_.base() + base_ + instance * span_ + (reg_offset & ~3u)));
}

uint32_t RegisterBank::read(uint32_t offset, unsigned width) {
    unsigned instance = 0;
    uint32_t at = 0;
    if (!locate(offset, instance, at)) {
        return 0;
    }
    Entry* e = entry(at);
    if (e == nullptr) {
        return 0; // reserved
    }
    uint32_t stored = value(instance, at);
    uint32_t v = e->pre_read ? e->pre_read(instance, stored) : stored;
    v &= ~(e->info.rsvd | e->info.wo);
    // The result was taken before this step, so the reader still sees the bits being cleared. Only
    // the lanes read are affected: a byte read at lane 0 leaves clear-on-read bits 8 and up set.
    if (e->info.cor != 0) {
        value(instance, at) &= ~(e->info.cor & lane_mask(offset, width));
    }
    return narrow(v, offset, width);
}

void RegisterBank::write(uint32_t offset, unsigned width, uint32_t value_in) {
    unsigned instance = 0;
    uint32_t at = 0;
    if (!locate(offset, instance, at)) {
        return;
    }
    Entry* e = entry(at);
    if (e == nullptr) {
        return; // reserved
    }
    uint32_t& stored = value(instance, at);
    uint32_t lanes = lane_mask(offset, width);
    if (lanes != 0xFFFFFFFFu && e->pre_read) {
        stored = e->pre_read(instance, stored); // the other lanes keep what the register reads
    }
    uint32_t old = stored;
    // Lanes not written take the old value (and write 0 to write-1-to-clear bits).
    uint32_t v = (merge(0, offset, width, value_in) & lanes) | (old & ~lanes & ~e->info.w1c);
    if (e->pre_write) {
        v = e->pre_write(instance, old, v);
    }
    const RegisterInfo& r = e->info;
    // Locks are judged on the stored values before this write, so the write that sets a lock bit
    // still takes effect in full.
    uint32_t frozen = (r.locked != 0 && locked_now(instance, at)) ? r.locked : 0u;
    uint32_t keep = r.ro | r.rsvd | r.w1c | frozen;
    // Write-one-to-clear bits keep their old value first and are then cleared where v has a one:
    // old 0x0B with v 0x03 leaves 0x08. Locked bits are exempt from the clearing.
    uint32_t next = (old & keep) | (v & ~keep);
    next &= ~(v & r.w1c & ~frozen);
    next &= ~r.rsvd;
    stored = next;
    // Runs after the store, so a hook that reads the register finds the new value; old is passed
    // for those that need the change.
    if (e->post_write) {
        e->post_write(instance, old, next);
    }
}

// Each register holds one hook of each kind, and a second call replaces the first. Naming an
// undeclared register aborts.
void RegisterBank::pre_write(uint32_t reg_offset, PreWrite fn) {
    Entry* e = entry(reg_offset);
    if (e == nullptr) {
        std::abort();
    }
    e->pre_write = std::move(fn);
}

void RegisterBank::post_write(uint32_t reg_offset, PostWrite fn) {
    Entry* e = entry(reg_offset);
    if (e == nullptr) {
        std::abort();
    }
    e->post_write = std::move(fn);
}

void RegisterBank::pre_read(uint32_t reg_offset, PreRead fn) {
    Entry* e = entry(reg_offset);
    if (e == nullptr) {
        std::abort();
    }
    e->pre_read = std::move(fn);
}

} // namespace dolv::chip
