// The core's private peripherals (system control space and the trace unit), backed by the
// emulated core, and the core intrinsics of the simulated chip.

#include "chip/cortex_m33.h"
#include "dolv/chip.h"
#include "dolv/cpu.h"
#include "dolv/irq_line.h"

#include <cstdio>

namespace dolv::chip {

bool find_vector_table(uint32_t address, const VectorHandler** table, size_t* count);

namespace {

constexpr uint32_t kMpuRegions = 8;

struct MpuState {
    uint32_t ctrl = 0;
    uint32_t rnr = 0;
    uint32_t rbar[kMpuRegions] = {};
    uint32_t rlar[kMpuRegions] = {};
    uint32_t mair[2] = {};
} mpu;

// Whether the MPU denies a privileged access (the firmware runs privileged).
bool mpu_denies(uintptr_t address, bool write, bool execute) {
    if (!(mpu.ctrl & MPU_CTRL_ENABLE_Msk) || address > 0xFFFFFFFFu) {
        return false;
    }
    bool matched = false;
    for (uint32_t r = 0; r < kMpuRegions; ++r) {
        if (!(mpu.rlar[r] & MPU_RLAR_EN_Msk)) {
            continue;
        }
        uint32_t base = mpu.rbar[r] & MPU_RBAR_BASE_Msk;
        uint32_t limit = mpu.rlar[r] | 0x1Fu;
        if (address < base || address > limit) {
            continue;
        }
        matched = true;
        uint32_t ap = (mpu.rbar[r] >> MPU_RBAR_AP_Pos) & 3u;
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
    if (address <= 0xFFFFFFFFu && is_device_code_address(uint32_t(address))) {
        cpu::jump(vtor);
    }
}

uint32_t byte_of(uint32_t word, uint32_t offset, unsigned width) {
    uint32_t shift = (offset & 3u) * 8;
    uint32_t mask = width >= 4 ? 0xFFFFFFFFu : ((1u << (width * 8)) - 1);
    return (word >> shift) & mask;
}

class DataWatchpointTrace;
DataWatchpointTrace* dwt_model = nullptr;
void trace_enable_changed(bool enabled);

class SystemControlSpace final : public Peripheral {
public:
    SystemControlSpace() : Peripheral("SCS", SCS_BASE, 0x1000) {
        cpu::set_mpu_check(mpu_denies);
        cpu::set_instruction_fault_hook(on_instruction_fault);
        reg(0xD00) = 0x410FD214; // CPUID: Cortex-M33 r0p4
        reg(0xD90) = kMpuRegions << MPU_TYPE_DREGION_Pos;
        reg(0x01C) = 0; // SysTick CALIB: no reference clock information
    }

    uint32_t read(uint32_t offset, unsigned width) override {
        if (offset >= 0x400 && offset < 0x400 + 496) { // NVIC priority bytes
            uint32_t v = 0;
            for (unsigned i = 0; i < width; ++i) {
                v |= uint32_t(cpu::priority(cpu::kExcIrq0 + int(offset - 0x400 + i))) << (8 * i);
            }
            return v;
        }
        if (offset >= 0xD18 && offset < 0xD24) { // system handler priority bytes
            uint32_t v = 0;
            for (unsigned i = 0; i < width; ++i) {
                v |= uint32_t(cpu::priority(4 + int(offset - 0xD18 + i))) << (8 * i);
            }
            return v;
        }
        if (offset >= 0xD28 && offset < 0xD2C) {
            return byte_of(cpu::fault_status().cfsr, offset, width);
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
        if (offset >= 0xD18 && offset < 0xD24) {
            for (unsigned i = 0; i < width; ++i) {
                cpu::set_priority(4 + int(offset - 0xD18 + i), uint8_t(value >> (8 * i)));
            }
            return;
        }
        if (offset >= 0xD28 && offset < 0xD2C) { // write one to clear, byte lanes as addressed
            cpu::fault_status().cfsr &= ~(value << ((offset & 3u) * 8));
            return;
        }
        write_word(offset & ~3u, width == 4 ? value : value << ((offset & 3u) * 8));
    }

private:
    uint32_t read_word(uint32_t offset) {
        switch (offset) {
            case 0x010:
                return cpu::systick_read_ctrl();
            case 0x014:
                return cpu::systick_read_load();
            case 0x018:
                return cpu::systick_read_val();
            case 0xD04: { // ICSR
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
            case 0xD0C:
                return 0xFA050000u | (reg(0xD0C) & SCB_AIRCR_PRIGROUP_Msk);
            case 0xD24: { // SHCSR
                uint32_t v = 0;
                v |= cpu::fault_enabled(cpu::kExcMemManage) ? SCB_SHCSR_MEMFAULTENA_Msk : 0;
                v |= cpu::fault_enabled(cpu::kExcBusFault) ? SCB_SHCSR_BUSFAULTENA_Msk : 0;
                v |= cpu::fault_enabled(cpu::kExcUsageFault) ? SCB_SHCSR_USGFAULTENA_Msk : 0;
                v |= cpu::is_active(cpu::kExcMemManage) ? 1u << 0 : 0;
                v |= cpu::is_active(cpu::kExcBusFault) ? 1u << 1 : 0;
                v |= cpu::is_active(cpu::kExcUsageFault) ? 1u << 3 : 0;
                v |= cpu::is_active(cpu::kExcSvc) ? 1u << 7 : 0;
                v |= cpu::is_active(cpu::kExcDebugMon) ? 1u << 8 : 0;
                v |= cpu::is_active(cpu::kExcPendSv) ? 1u << 10 : 0;
                v |= cpu::is_active(cpu::kExcSysTick) ? 1u << 11 : 0;
                return v;
            }
            case 0xD2C:
                return cpu::fault_status().hfsr;
            case 0xD34:
                return cpu::fault_status().mmfar;
            case 0xD38:
                return cpu::fault_status().bfar;
            case 0xD94:
                return mpu.ctrl;
            case 0xD98:
                return mpu.rnr;
            case 0xD9C:
                return mpu.rbar[mpu.rnr % kMpuRegions];
            case 0xDA0:
                return mpu.rlar[mpu.rnr % kMpuRegions];
            case 0xDB0:
                return mpu.mair[0];
            case 0xDB4:
                return mpu.mair[1];
            case 0xDF0: // DHCSR
                return cpu::debugger_attached() ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0;
            default:
                break;
        }
        if (offset >= 0x100 && offset < 0x140) { // ISER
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
                vtor = value & ~0x7Fu;
                const VectorHandler* table = nullptr;
                size_t count = 0;
                if (find_vector_table(vtor, &table, &count)) {
                    cpu::set_vector_table(level_sampling_table(table, count), cpu::kExceptions);
                }
                return;
            }
            case 0xD0C: // AIRCR
                if ((value >> 16) != 0x05FA) {
                    return;
                }
                reg(0xD0C) = value & SCB_AIRCR_PRIGROUP_Msk;
                if (value & SCB_AIRCR_SYSRESETREQ_Msk) {
                    cpu::system_reset();
                }
                return;
            case 0xD24:
                cpu::set_fault_enabled(cpu::kExcMemManage, value & SCB_SHCSR_MEMFAULTENA_Msk);
                cpu::set_fault_enabled(cpu::kExcBusFault, value & SCB_SHCSR_BUSFAULTENA_Msk);
                cpu::set_fault_enabled(cpu::kExcUsageFault, value & SCB_SHCSR_USGFAULTENA_Msk);
                return;
            case 0xD2C:
                cpu::fault_status().hfsr &= ~value;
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
            case 0xDB0:
                mpu.mair[0] = value;
                return;
            case 0xDB4:
                mpu.mair[1] = value;
                return;
            case 0xDF0: // DHCSR: debugger-only
                return;
            case 0xDFC: // DEMCR
                reg(offset) = value;
                trace_enable_changed(value & CoreDebug_DEMCR_TRCENA_Msk);
                return;
            case 0xF00: // STIR
                cpu::set_pending(cpu::kExcIrq0 + int(value & 0x1FF));
                return;
            default:
                break;
        }
        if (offset >= 0x100 && offset < 0x140) {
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

// The cycle counter counts while trace is on (DEMCR.TRCENA) and CYCCNTENA is set.
class DataWatchpointTrace final : public Peripheral {
public:
    DataWatchpointTrace() : Peripheral("DWT", DWT_BASE, 0x1000) {}

    uint32_t read(uint32_t offset, unsigned width) override {
        if (offset == 0x04) {
            return counting() ? uint32_t(cpu::cycles() - base_) : frozen_;
        }
        return Peripheral::read(offset, width);
    }

    void write(uint32_t offset, unsigned width, uint32_t value) override {
        if (offset == 0x04) {
            frozen_ = value;
            base_ = cpu::cycles() - value;
            return;
        }
        if (offset == 0x00) {
            bool was = counting();
            Peripheral::write(offset, width, value);
            update(was);
            return;
        }
        Peripheral::write(offset, width, value);
    }

    // DEMCR lives in the system control space; it tells the trace unit when trace changes.
    void trace_changed(bool was) { update(was); }
    bool counting() const { return (load(0) & DWT_CTRL_CYCCNTENA_Msk) && trace_enabled; }
    bool trace_enabled = false;

private:
    void update(bool was) {
        bool now = counting();
        if (was && !now) {
            frozen_ = uint32_t(cpu::cycles() - base_);
        } else if (!was && now) {
            base_ = cpu::cycles() - frozen_;
        }
    }
    uint64_t base_ = 0;
    uint32_t frozen_ = 0;
};

void trace_enable_changed(bool enabled) {
    if (dwt_model != nullptr) {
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

void attach_core_peripherals() {
    static CorePeripherals* models = nullptr;
    if (models == nullptr) {
        models = new CorePeripherals;
    }
}

// ---------------------------------------------------------------------------------------------
// Core intrinsics

namespace {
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
void core_sev() {}
void core_bkpt() {
    cpu::breakpoint();
}

} // namespace dolv::chip
