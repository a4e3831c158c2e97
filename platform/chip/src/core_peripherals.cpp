// The core's private peripherals (system control space and the trace unit), backed by the
// emulated core, and the core intrinsics of the simulated chip.

#include "chip/cortex_m33.h"
#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"
#include "dolv/registers.h"

#include <cstdio>

namespace dolv::chip {

// Answers firmware accesses to the system control space and the DWT block by turning them into
// calls on the emulated core. SystemControlSpace tries the interrupt priority bytes first, then
// the bank that contains the offset, then read_word or write_word; hooks on registers that mirror
// the core lead back to those same two functions. The MPU settings and VTOR are file-level state,
// shared by the register code and the callbacks handed to the core. DEMCR writes travel through
// trace_enable_changed to the DWT model, which derives its count from cpu::cycles(). The core_
// functions at the end wrap the core or plain stored values.
bool find_vector_table(uint32_t address, const VectorHandler** table, size_t* count);

namespace {

// Sizes the region arrays, sets the count that MPU_TYPE reports and is the modulus applied to
// MPU_RNR, so the three stay in step.
constexpr uint32_t kMpuRegions = 8;

// The register code fills this and mpu_denies reads it. rnr picks the region that RBAR and RLAR
// accesses reach; it is stored with eight bits and reduced modulo kMpuRegions at each use, so an
// rnr of 9 addresses region 1 yet still reads back as 9. The mair words are only stored and read
// back; they play no part in the access decision.
struct MpuState {
    uint32_t ctrl = 0;
    uint32_t rnr = 0;
    uint32_t rbar[kMpuRegions] = {};
    uint32_t rlar[kMpuRegions] = {};
    uint32_t mair[2] = {};
} mpu;

// Whether the MPU denies a privileged access (the firmware runs privileged).
bool mpu_denies(uintptr_t address, bool write, bool execute) {
    // An address above 32 bits cannot be a device address, so it is let through whatever the
    // regions say.
    if (!(mpu.ctrl & MPU_CTRL_ENABLE_Msk) || address > 0xFFFFFFFFu) {
        return false;
    }
    bool matched = false;
    for (uint32_t r = 0; r < kMpuRegions; ++r) {
        if (!(mpu.rlar[r] & MPU_RLAR_EN_Msk)) {
            continue;
        }
        uint32_t base = mpu.rbar[r] & MPU_RBAR_BASE_Msk;
        // The low five bits of RLAR hold flags, not address. Setting them all gives the last byte
        // of the 32-byte granule: an RLAR of 0x20001FE1 yields the limit 0x20001FFF, which still
        // belongs to the region.
        uint32_t limit = mpu.rlar[r] | 0x1Fu;
        if (address < base || address > limit) {
            continue;
        }
        matched = true;
        uint32_t ap = (mpu.rbar[r] >> MPU_RBAR_AP_Pos) & 3u;
        // The loop goes on after a region that permits the access, so where regions overlap one
        // refusal is enough. A matching region does not refuse plain reads, since each AP encoding
        // lets privileged code read.
        if (execute && (mpu.rbar[r] & MPU_RBAR_XN_Msk)) {
            return true;
        }
        if (write && (ap == ARM_MPU_AP_RO_PRIV_ONLY || ap == ARM_MPU_AP_RO_ANY)) {
            return true;
        }
    }
    // Outside every region the default map applies only when it is enabled as background.
    return !matched && !(mpu.ctrl & MPU_CTRL_PRIVDEFENA_Msk);
}

// An instruction fetch from flash, system memory or SRAM: the firmware branched into the image
// that VTOR now names (the boot loader, or an updater stage loaded into RAM).
uint32_t vtor = 0;
void on_instruction_fault(uintptr_t address) {
    // The faulting address only decides whether to jump; the destination comes from vtor, so VTOR
    // must name the new image before the branch into it. For other addresses the hook returns
    // without doing anything.
    if (address <= 0xFFFFFFFFu && is_device_code_address(uint32_t(address))) {
        cpu::jump(vtor);
    }
}

uint32_t byte_of(uint32_t word, uint32_t offset, unsigned width) {
    uint32_t shift = (offset & 3u) * 8;
    // A full word needs its own mask because shifting a 32-bit value by 32 is undefined. For one
    // byte at offset 2 of 0x11223344 the shift is 16 and the result 0x22.
    uint32_t mask = width >= 4 ? 0xFFFFFFFFu : ((1u << (width * 8)) - 1);
    return (word >> shift) & mask;
}

class DataWatchpointTrace;
// Null until the body of the CorePeripherals constructor runs. Together with the declarations
// around it, this lets SystemControlSpace report DEMCR changes to a class defined further down.
DataWatchpointTrace* dwt_model = nullptr;
void trace_enable_changed(bool enabled);

// The system control space's registers as the architecture declares them for this core, in three
// banks (offsets from each bank's start): the interrupt controller type and SysTick; the system control block, MPU and debug
// control; the software trigger. The interrupt controller's enable, pending, active and priority
// words are the core's own state and handled before the banks. Registers that mirror the core's
// state (SysTick, ICSR, VTOR, AIRCR, the system handler priorities and enables, the fault status
// and address registers, the MPU, DHCSR, DEMCR) are read and written through hooks.
constexpr uint32_t kAll = 0xFFFFFFFFu;
// Serves as the write-one-to-clear mask of CFSR, inverted as its reserved mask, and again in the
// hook that clears the core's record; the three must agree.
constexpr uint32_t kCfsrBits = 0x031FBFBBu; // MMFSR, BFSR and UFSR flags
// The upper half of AIRCR reads as 0xFA05 from the reset value, while a write must carry a
// different key there. Marking it read-only keeps the written key out of storage.
constexpr uint32_t kAircrKeyStatus = 0xFFFF0000u;
// On a write, ro bits keep their stored value and rsvd bits are stored as zero; wo bits are stored
// and seen by the hooks but read as zero. The reset value of ICTR is the number of 32-line words
// minus one: 60 lines would give (60 + 31) / 32 - 1 = 1.
constexpr RegisterInfo kScsLowRegisters[] = {
    {.name = "ICTR", .offset = 0x004, .reset = (cpu::kIrqLines + 31) / 32 - 1, .ro = kAll},
    {"ACTLR", 0x008},
    {.name = "SYST_CSR", .offset = 0x010, .ro = 1u << 16, .rsvd = ~0x00010007u},
    {.name = "SYST_RVR", .offset = 0x014, .rsvd = 0xFF000000u},
    {.name = "SYST_CVR", .offset = 0x018, .rsvd = 0xFF000000u},
    {.name = "SYST_CALIB", .offset = 0x01C, .ro = kAll},
};
// Offsets count from 0xD00. The last entry ends at 0x100, so the bank claims 0xD00 to 0xDFF as a
// whole: an undeclared word in that range reads as zero and drops writes instead of reaching
// read_word or write_word.
constexpr RegisterInfo kScbRegisters[] = {
    {.name = "CPUID", .offset = 0x000, .reset = 0x410FD214u, .ro = kAll},
    {.name = "ICSR", .offset = 0x004, .ro = 0x005FF9FFu, .rsvd = 0x20A00600u, .wo = 0x4A000000u},
    {.name = "VTOR", .offset = 0x008, .rsvd = 0x0000007Fu},
    {.name = "AIRCR", .offset = 0x00C, .reset = 0xFA050000u, .ro = kAircrKeyStatus | (1u << 15),
     .rsvd = 0x000078F9u, .wo = 0x00000006u},
    {.name = "SCR", .offset = 0x010, .rsvd = ~0x0000001Eu},
    {.name = "CCR", .offset = 0x014, .reset = 0x00000201u, .ro = 0x00000201u,
     .rsvd = ~0x0007071Bu},
    {.name = "SHPR1", .offset = 0x018, .rsvd = 0xFF0F0F0Fu},
    {.name = "SHPR2", .offset = 0x01C, .rsvd = 0x0FFFFFFFu},
    {.name = "SHPR3", .offset = 0x020, .rsvd = 0x0F0FFF0Fu},
    {.name = "SHCSR", .offset = 0x024, .ro = 0x0000FDAFu, .rsvd = 0xFFF80250u},
    {.name = "CFSR", .offset = 0x028, .w1c = kCfsrBits, .rsvd = ~kCfsrBits},
    {.name = "HFSR", .offset = 0x02C, .w1c = 0xC0000002u, .rsvd = ~0xC0000002u},
    {.name = "DFSR", .offset = 0x030, .w1c = 0x1Fu, .rsvd = ~0x1Fu},
    {"MMFAR", 0x034},
    {"BFAR", 0x038},
    {"AFSR", 0x03C},
    {.name = "CPACR", .offset = 0x088, .rsvd = ~0x00F00000u},
    {.name = "MPU_TYPE", .offset = 0x090, .reset = kMpuRegions << MPU_TYPE_DREGION_Pos, .ro = kAll},
    {.name = "MPU_CTRL", .offset = 0x094, .rsvd = ~0x7u},
    {.name = "MPU_RNR", .offset = 0x098, .rsvd = ~0xFFu},
    {"MPU_RBAR", 0x09C},
    {"MPU_RLAR", 0x0A0},
    {"MPU_MAIR0", 0x0C0},
    {"MPU_MAIR1", 0x0C4},
    {.name = "DHCSR", .offset = 0x0F0, .ro = kAll},
    {.name = "DEMCR", .offset = 0x0FC, .ro = 1u << 20, .rsvd = ~0x011F0FF1u},
};
constexpr RegisterInfo kStirRegisters[] = {
    {.name = "STIR", .offset = 0x000, .rsvd = ~0x1FFu, .wo = 0x1FFu},
};

// The hooks capture this and the banks keep a reference to it, so an instance must stay at one
// address for as long as it is used.
class SystemControlSpace final : public Peripheral {
public:
    // The Peripheral base is constructed before the banks, which need its size and base address
    // while they check their entries and load reset values.
    SystemControlSpace()
        : Peripheral("SCS", SCS_BASE, 0x1000), low_(*this, kScsLowRegisters),
          scb_(*this, kScbRegisters, 0xD00u), stir_(*this, kStirRegisters, 0xF00u) {
        // Both callbacks are free functions without an object pointer, so they find their state in
        // the file-level mpu and vtor.
        cpu::set_mpu_check(mpu_denies);
        cpu::set_instruction_fault_hook(on_instruction_fault);
        // The core's own state, behind the declared registers.
        for (uint32_t at : {0x010u, 0x014u, 0x018u}) {
            // The low bank starts at offset 0, so the bank offset and the block offset are the
            // same number here.
            live(low_, at, at);
        }
        // Registers absent from this list and from the hooks below, such as SCR, CCR and CPACR,
        // are plain storage in the bank with no effect on the core.
        for (uint32_t at : {0xD04u, 0xD08u, 0xD24u, 0xD34u, 0xD38u, 0xD94u, 0xD98u, 0xD9Cu, 0xDA0u,
                            0xDC0u, 0xDC4u, 0xDF0u, 0xDFCu}) {
            live(scb_, at - 0xD00, at);
        }
        // The key must arrive in the same access as the fields. A halfword write to the low half
        // carries the stored 0xFA05 in its upper half, fails the comparison and changes nothing.
        scb_.pre_write(0xD0C - 0xD00, [](unsigned, uint32_t old, uint32_t v) {
            return (v >> 16) == 0x05FA ? v : old; // without the key the write is ignored
        });
        // A write refused for its key leaves now equal to old, so it cannot reach the reset. With
        // the key, 0x05FA0004 is stored as 0xFA050004 and its SYSRESETREQ bit resets the system.
        scb_.post_write(0xD0C - 0xD00, [](unsigned, uint32_t old, uint32_t now) {
            if (now != old && (now & SCB_AIRCR_SYSRESETREQ_Msk)) {
                cpu::system_reset();
            }
        });
        for (uint32_t at : {0xD18u, 0xD1Cu, 0xD20u}) { // system handler priority bytes
            // Each word holds four consecutive exception numbers, lowest byte first: 0xD18 starts
            // at 4, 0xD1C at 8 and 0xD20 at 12, which puts PendSV (14) and SysTick (15) in the top
            // two bytes of the last word.
            int first = 4 + int(at - 0xD18);
            // first is captured by value because the hook outlives this loop iteration.
            scb_.pre_read(at - 0xD00, [first](unsigned, uint32_t) {
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) {
                    v |= uint32_t(cpu::priority(first + i)) << (8 * i);
                }
                return v;
            });
            // All four priorities are rewritten even for a byte access. That is harmless because
            // the bank first fills the other lanes through the pre_read hook, so a byte write at
            // 0xD23 changes SysTick alone. Reserved bits arrive as zero: writing 0xFFFFFFFF to
            // SHPR3 hands over 0xF0F000F0.
            scb_.post_write(at - 0xD00, [first](unsigned, uint32_t, uint32_t now) {
                for (int i = 0; i < 4; ++i) {
                    cpu::set_priority(first + i, uint8_t(now >> (8 * i)));
                }
            });
        }
        // The fault status registers: write one to clear, in the core's own record.
        scb_.pre_read(0xD28 - 0xD00, [](unsigned, uint32_t) { return cpu::fault_status().cfsr; });
        // The flags live in the core's record, so the clearing happens here, and old is returned
        // because the bank's own copy is not what reads report. In a narrow write the bank
        // supplies zeros for the other lanes, so their flags survive.
        scb_.pre_write(0xD28 - 0xD00, [](unsigned, uint32_t old, uint32_t v) {
            cpu::fault_status().cfsr &= ~(v & kCfsrBits);
            return old;
        });
        scb_.pre_read(0xD2C - 0xD00, [](unsigned, uint32_t) { return cpu::fault_status().hfsr; });
        // Works like the CFSR hook, with the mask that the table gives for HFSR.
        scb_.pre_write(0xD2C - 0xD00, [](unsigned, uint32_t old, uint32_t v) {
            cpu::fault_status().hfsr &= ~(v & 0xC0000002u);
            return old;
        });
        // A post_write hook sees each write, even when the value equals the one stored before, so
        // triggering the same line twice works.
        stir_.post_write(0, [](unsigned, uint32_t, uint32_t now) {
            if ((now & 0x1FF) < uint32_t(cpu::kIrqLines)) { // beyond the lines: ignored
                cpu::set_pending(cpu::kExcIrq0 + int(now & 0x1FF));
            }
        });
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        if (offset >= 0x400 && offset < 0x400 + 496) { // NVIC priority bytes
            uint32_t v = 0;
            for (unsigned i = 0; i < width; ++i) {
                v |= uint32_t(cpu::priority(cpu::kExcIrq0 + int(offset - 0x400 + i))) << (8 * i);
            }
            return v;
        }
        // The three banks cover separate ranges, so their order does not matter. Offsets between
        // them, the interrupt controller's words among them, fall through to the word access
        // below.
        for (RegisterBank* bank : {&low_, &scb_, &stir_}) {
            if (bank->contains(offset)) {
                return bank->read(offset, width);
            }
        }
        uint32_t word = read_word(offset & ~3u);
        return byte_of(word, offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (offset >= 0x400 && offset < 0x400 + 496) {
            for (unsigned i = 0; i < width; ++i) {
                cpu::set_priority(cpu::kExcIrq0 + int(offset - 0x400 + i),
                                  uint8_t(value >> (8 * i)));
            }
            return;
        }
        for (RegisterBank* bank : {&low_, &scb_, &stir_}) {
            if (bank->contains(offset)) {
                bank->write(offset, width, value);
                return;
            }
        }
        write_word(offset & ~3u, width == 4 ? value : value << ((offset & 3u) * 8));
    }

private:
    // A declared register that mirrors the core's state: read and written through the core.
    void live(RegisterBank& bank, uint32_t reg_offset, uint32_t scs_offset) {
        // The value the bank has stored is ignored in favour of the core's current one. The bank
        // still masks the result with the reserved and write-only bits of the table.
        bank.pre_read(reg_offset, [this, scs_offset](unsigned, uint32_t) {
            return read_word(scs_offset);
        });
        // now has already passed the bank's masks, so write_word receives reserved bits as zero
        // and read-only bits unchanged.
        bank.post_write(reg_offset, [this, scs_offset](unsigned, uint32_t, uint32_t now) {
            write_word(scs_offset, now);
        });
    }

    // Takes word-aligned block offsets, both from the live hooks and from read. Offsets matched by
    // neither the switch nor the ranges, DEMCR among them, come from the block's own storage at
    // the end.
    uint32_t read_word(uint32_t offset) {
        switch (offset) {
            case 0x010:
                return cpu::systick_read_ctrl();
            case 0x014:
                return cpu::systick_read_load();
            case 0x018:
                return cpu::systick_read_val();
            case 0xD04: { // ICSR
                // Only the active exception number and the two pending bits are composed here; the
                // other ICSR fields read as zero.
                uint32_t v = cpu::ipsr() & SCB_ICSR_VECTACTIVE_Msk;
                if (cpu::is_pending(cpu::kExcPendSv)) {
                    v |= SCB_ICSR_PENDSVSET_Msk;
                }
                if (cpu::is_pending(cpu::kExcSysTick)) {
                    v |= SCB_ICSR_PENDSTSET_Msk;
                }
                return v;
            }
            case 0xD08:
                return vtor;
            case 0xD24: { // SHCSR
                uint32_t v = 0;
                v |= cpu::fault_enabled(cpu::kExcMemManage) ? SCB_SHCSR_MEMFAULTENA_Msk : 0;
                v |= cpu::fault_enabled(cpu::kExcBusFault) ? SCB_SHCSR_BUSFAULTENA_Msk : 0;
                v |= cpu::fault_enabled(cpu::kExcUsageFault) ? SCB_SHCSR_USGFAULTENA_Msk : 0;
                // The active bits come straight from the core and are read-only in the table; a
                // write to SHCSR reaches the core through the three enables only.
                v |= cpu::is_active(cpu::kExcMemManage) ? 1u << 0 : 0;
                v |= cpu::is_active(cpu::kExcBusFault) ? 1u << 1 : 0;
                v |= cpu::is_active(cpu::kExcUsageFault) ? 1u << 3 : 0;
                v |= cpu::is_active(cpu::kExcSvc) ? 1u << 7 : 0;
                v |= cpu::is_active(cpu::kExcDebugMon) ? 1u << 8 : 0;
                v |= cpu::is_active(cpu::kExcPendSv) ? 1u << 10 : 0;
                v |= cpu::is_active(cpu::kExcSysTick) ? 1u << 11 : 0;
                return v;
            }
            case 0xD34:
                return cpu::fault_status().mmfar;
            case 0xD38:
                return cpu::fault_status().bfar;
            case 0xD94:
                return mpu.ctrl;
            case 0xD98:
                return mpu.rnr;
            case 0xD9C:
                // The region is chosen at the time of the access, so firmware must write MPU_RNR
                // before it reads or writes MPU_RBAR and MPU_RLAR.
                return mpu.rbar[mpu.rnr % kMpuRegions];
            case 0xDA0:
                return mpu.rlar[mpu.rnr % kMpuRegions];
            case 0xDC0:
                return mpu.mair[0];
            case 0xDC4:
                return mpu.mair[1];
            case 0xDF0: // DHCSR
                return cpu::debugger_attached() ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0;
            default:
                break;
        }
        if (offset >= 0x100 && offset < 0x140) { // ISER
            // Each group spans 0x40 bytes, sixteen words of 32 lines. Words past the last
            // implemented line read as zero because line_bits stops at kIrqLines.
            return line_bits(offset - 0x100, [](int n) { return cpu::irq_is_enabled(n); });
        }
        if (offset >= 0x180 && offset < 0x1C0) { // ICER reads as the enables
            return line_bits(offset - 0x180, [](int n) { return cpu::irq_is_enabled(n); });
        }
        if (offset >= 0x200 && offset < 0x240) { // ISPR
            return line_bits(offset - 0x200,
                             [](int n) { return cpu::is_pending(cpu::kExcIrq0 + n); });
        }
        if (offset >= 0x280 && offset < 0x2C0) { // ICPR
            return line_bits(offset - 0x280,
                             [](int n) { return cpu::is_pending(cpu::kExcIrq0 + n); });
        }
        if (offset >= 0x300 && offset < 0x340) { // IABR
            return line_bits(offset - 0x300,
                             [](int n) { return cpu::is_active(cpu::kExcIrq0 + n); });
        }
        return reg(offset);
    }

    // The counterpart of read_word: it acts on the core or on file-level state and returns early,
    // and just the offsets nobody claims land in plain storage.
    void write_word(uint32_t offset, uint32_t value) {
        switch (offset) {
            case 0x010:
                cpu::systick_write_ctrl(value);
                return;
            case 0x014:
                cpu::systick_write_load(value);
                return;
            case 0x018:
                cpu::systick_write_val(value);
                return;
            case 0xD04: // ICSR
                // Zero bits leave the state alone, so one exception can be pended without touching
                // the other. The clear test comes after the set test, so a write with both bits
                // leaves the exception not pending.
                if (value & SCB_ICSR_PENDSVSET_Msk) {
                    cpu::set_pending(cpu::kExcPendSv);
                }
                if (value & SCB_ICSR_PENDSVCLR_Msk) {
                    cpu::clear_pending(cpu::kExcPendSv);
                }
                if (value & SCB_ICSR_PENDSTSET_Msk) {
                    cpu::set_pending(cpu::kExcSysTick);
                }
                if (value & SCB_ICSR_PENDSTCLR_Msk) {
                    cpu::clear_pending(cpu::kExcSysTick);
                }
                return;
            case 0xD08: { // VTOR
                // Keeps the base on a 128-byte boundary: 0x100010C4 becomes 0x10001080. The value
                // is stored before the lookup, so it reads back, and instruction faults use it,
                // even when no table is found there.
                vtor = value & ~0x7Fu;
                const VectorHandler* table = nullptr;
                size_t count = 0;
                // When no table is known for the address, the handlers installed earlier stay in
                // force. The length passed on is kExceptions rather than count because the core
                // receives the full array of wrappers; count limits the lookup inside them.
                if (find_vector_table(vtor, &table, &count)) {
                    cpu::set_vector_table(level_sampling_table(table, count), cpu::kExceptions);
                }
                return;
            }
            case 0xD24:
                // The three enables are set from the whole word, so a narrow write depends on the
                // bank having filled its other lanes from the core's current state.
                cpu::set_fault_enabled(cpu::kExcMemManage, value & SCB_SHCSR_MEMFAULTENA_Msk);
                cpu::set_fault_enabled(cpu::kExcBusFault, value & SCB_SHCSR_BUSFAULTENA_Msk);
                cpu::set_fault_enabled(cpu::kExcUsageFault, value & SCB_SHCSR_USGFAULTENA_Msk);
                return;
            case 0xD34:
                cpu::fault_status().mmfar = value;
                return;
            case 0xD38:
                cpu::fault_status().bfar = value;
                return;
            case 0xD94:
                mpu.ctrl = value & 7u;
                return;
            case 0xD98:
                mpu.rnr = value & 0xFFu;
                return;
            case 0xD9C:
                mpu.rbar[mpu.rnr % kMpuRegions] = value;
                return;
            case 0xDA0:
                mpu.rlar[mpu.rnr % kMpuRegions] = value;
                return;
            case 0xDC0:
                mpu.mair[0] = value;
                return;
            case 0xDC4:
                mpu.mair[1] = value;
                return;
            case 0xDF0: // DHCSR: debugger-only
                return;
            case 0xDFC: // DEMCR
                // Stored first because read_word has no case for DEMCR and returns this word; then
                // the cycle counter is told whether it may run.
                reg(offset) = value;
                trace_enable_changed(value & CoreDebug_DEMCR_TRCENA_Msk);
                return;
            default:
                break;
        }
        if (offset >= 0x100 && offset < 0x140) {
            // One bits act and zero bits are skipped, so enabling or disabling a line needs no
            // read first.
            each_line(offset - 0x100, value, [](int n) { cpu::irq_enable(n); });
            return;
        }
        if (offset >= 0x180 && offset < 0x1C0) {
            each_line(offset - 0x180, value, [](int n) { cpu::irq_disable(n); });
            return;
        }
        if (offset >= 0x200 && offset < 0x240) {
            each_line(offset - 0x200, value, [](int n) { cpu::set_pending(cpu::kExcIrq0 + n); });
            return;
        }
        if (offset >= 0x280 && offset < 0x2C0) {
            each_line(offset - 0x280, value, [](int n) { cpu::clear_pending(cpu::kExcIrq0 + n); });
            return;
        }
        if (offset >= 0x300 && offset < 0x340) { // IABR is read-only
            return;
        }
        reg(offset) = value;
    }

    RegisterBank low_;
    RegisterBank scb_;
    RegisterBank stir_;

    template <typename F>
    static uint32_t line_bits(uint32_t offset, F f) {
        uint32_t v = 0;
        int first = int(offset / 4) * 32;
        for (int i = 0; i < 32 && first + i < cpu::kIrqLines; ++i) {
            if (f(first + i)) {
                v |= 1u << i;
            }
        }
        return v;
    }

    // Uses the same bit-to-line mapping as line_bits and drops one bits beyond the last line
    // without an error.
    template <typename F>
    static void each_line(uint32_t offset, uint32_t value, F f) {
        int first = int(offset / 4) * 32;
        for (int i = 0; i < 32 && first + i < cpu::kIrqLines; ++i) {
            if (value & (1u << i)) {
                f(first + i);
            }
        }
    }
};

// The trace unit's registers as the architecture declares them for this core (four
// comparators): CTRL's feature bits (NUMCOMP and the NO* flags) and PCSR read-only, the event
// counters eight bits wide, the comparators' match status and identity read-only.
#define DOLV_DWT_COMPARATOR(n)                                                                     \
    {"COMP" #n, 0x020 + 16 * (n)}, {                                                               \
        .name = "FUNCTION" #n, .offset = 0x028 + 16 * (n), .ro = 0xFF000000u, .rsvd = 0x00FFF3C0u    \
    }
// The reset value of CTRL announces four comparators in its top four bits, matching the four pairs
// below; a change in their number must change both. Only CTRL and CYCCNT get hooks, so the other
// entries are storage with masks.
constexpr RegisterInfo kDwtRegisters[] = {
    {.name = "CTRL", .offset = 0x000, .reset = 4u << 28, .ro = 0xFF000000u, .rsvd = 0x0000E000u},
    {"CYCCNT", 0x004},
    {.name = "CPICNT", .offset = 0x008, .rsvd = 0xFFFFFF00u},
    {.name = "EXCCNT", .offset = 0x00C, .rsvd = 0xFFFFFF00u},
    {.name = "SLEEPCNT", .offset = 0x010, .rsvd = 0xFFFFFF00u},
    {.name = "LSUCNT", .offset = 0x014, .rsvd = 0xFFFFFF00u},
    {.name = "FOLDCNT", .offset = 0x018, .rsvd = 0xFFFFFF00u},
    {.name = "PCSR", .offset = 0x01C, .ro = 0xFFFFFFFFu},
    DOLV_DWT_COMPARATOR(0),
    DOLV_DWT_COMPARATOR(1),
    DOLV_DWT_COMPARATOR(2),
    DOLV_DWT_COMPARATOR(3),
};

// The cycle counter counts while trace is on (DEMCR.TRCENA) and CYCCNTENA is set.
class DataWatchpointTrace final : public Peripheral {
public:
    // While counting, the count is cycles minus base_ and frozen_ is stale; while stopped, frozen_
    // is the count and base_ is stale. Each change between the two states has to convert one into
    // the other.
    DataWatchpointTrace() : Peripheral("DWT", DWT_BASE, 0x1000), regs_(*this, kDwtRegisters) {
        regs_.pre_read(0x04, [this](unsigned, uint32_t) {
            return counting() ? uint32_t(cpu::cycles() - base_) : frozen_;
        });
        // Sets both forms, so the write holds whether or not the counter runs. Writing 0 at cycle
        // 1000 makes base_ 1000, and a read at cycle 1250 gives 250. If now exceeds the cycle
        // total, base_ wraps, but the subtraction cut to 32 bits still comes out right.
        regs_.post_write(0x04, [this](unsigned, uint32_t, uint32_t now) {
            frozen_ = now;
            base_ = cpu::cycles() - now;
        });
        // The new CTRL value is already stored when this runs, so counting() would describe the
        // state after the write. The earlier state is rebuilt from old.
        regs_.post_write(0x00, [this](unsigned, uint32_t old, uint32_t) {
            update((old & DWT_CTRL_CYCCNTENA_Msk) && trace_enabled);
        });
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        return regs_.contains(offset) ? regs_.read(offset, width) : Peripheral::read(offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (regs_.contains(offset)) {
            regs_.write(offset, width, value);
            return;
        }
        Peripheral::write(offset, width, value);
    }

    // DEMCR lives in the system control space; it tells the trace unit when trace changes.
    void trace_changed(bool was) { update(was); }
    bool counting() const { return (load(0) & DWT_CTRL_CYCCNTENA_Msk) && trace_enabled; }
    bool trace_enabled = false;

private:
    // Takes the state before the change and compares it with the current one; when both agree
    // nothing is converted. Stopped at 250 and restarted at cycle 5000, the counter gets base_
    // 4750 and reads 260 at cycle 5010.
    void update(bool was) {
        bool now = counting();
        if (was && !now) {
            frozen_ = uint32_t(cpu::cycles() - base_);
        } else if (!was && now) {
            base_ = cpu::cycles() - frozen_;
        }
    }
    RegisterBank regs_;
    uint64_t base_ = 0;
    uint32_t frozen_ = 0;
};

void trace_enable_changed(bool enabled) {
    if (dwt_model != nullptr) {
        // The earlier state must be taken before trace_enabled changes; otherwise the model would
        // see no transition and the count would jump or fail to freeze.
        bool was = dwt_model->counting();
        dwt_model->trace_enabled = enabled;
        dwt_model->trace_changed(was);
    }
}

} // namespace

// The models of the core's peripherals exist for the whole process.
struct CorePeripherals {
    SystemControlSpace scs;
    DataWatchpointTrace dwt;
    CorePeripherals() { dwt_model = &dwt; }
};

// Repeated calls are harmless: the models are built by the first one and are not deleted, which
// keeps the pointers captured in their hooks valid.
void attach_core_peripherals() {
    static CorePeripherals* models = nullptr;
    if (models == nullptr) {
        models = new CorePeripherals;
    }
}

// ---------------------------------------------------------------------------------------------
// Core intrinsics

namespace {
// Plain stored values: setting them changes only what the matching getters return. The interrupt
// masks and IPSR, by contrast, are passed through to the core.
uint32_t control = 0;
uint32_t msp = 0;
uint32_t psp = 0;
} // namespace

uint32_t core_get_primask() {
    return cpu::primask();
}
void core_set_primask(uint32_t value) {
    cpu::set_primask(value);
}
uint32_t core_get_basepri() {
    return cpu::basepri();
}
void core_set_basepri(uint32_t value) {
    cpu::set_basepri(value);
}
void core_set_basepri_max(uint32_t value) {
    cpu::set_basepri_max(value);
}
uint32_t core_get_ipsr() {
    return cpu::ipsr();
}
uint32_t core_get_control() {
    return control;
}
void core_set_control(uint32_t value) {
    control = value;
}
uint32_t core_get_msp() {
    return msp;
}
void core_set_msp(uint32_t value) {
    msp = value;
}
uint32_t core_get_psp() {
    return psp;
}
void core_set_psp(uint32_t value) {
    psp = value;
}
void core_barrier() {
    cpu::point();
}
void core_nop() {
    cpu::spend(1);
}
void core_wfi() {
    cpu::wait_for_interrupt();
}
void core_wfe() {
    cpu::idle();
}
// Has no effect here; core_wfe idles without consulting any event flag in this code.
void core_sev() {}
void core_bkpt() {
    cpu::breakpoint();
}

} // namespace dolv::chip
