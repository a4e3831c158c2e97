/*
 * Builds the text form of the register declarations held by the attached models.
 * attach_declared_models() has to run first, because declared_register_map() walks only the banks
 * registered at that moment. Banks are sorted by absolute address and registers by offset, so the
 * text does not depend on the order of attaching. Each bank gives its register lines first, then
 * its lock lines if a register has locked bits.
 */
#include "dolv/sim/declared.h"

#include "dolv/chip.h"
#include "dolv/registers.h"
#include "dolv/sim/board_chips.h"
#include "dolv/sim/sai.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/spi.h"
#include "dolv/sim/system.h"
#include "dolv/sim/usart.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace dolv::sim {

namespace {

std::string hex(uint32_t v, int digits = 8) {
    char buf[16];
    // The digit count is a minimum width: hex(0x1C, 3) gives 0x01C.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, unsigned(v));
    return buf;
}

std::string register_name(const chip::RegisterBank& bank, uint32_t offset) {
    const chip::RegisterInfo* info = bank.info(offset);
    // An offset that no register declares is still printed, as its number.
    return info != nullptr ? info->name : hex(offset, 3);
}

} // namespace

void attach_declared_models() {
    attach_system_models();
    attach_board_chips();
    attach_spi2();
    for (unsigned p = 0; p < kUsartPorts; ++p) {
        attach_usart(UsartPort(p));
    }
    attach_sdmmc();
    attach_sai1();
}

std::string declared_register_map() {
    std::vector<chip::RegisterBank*> banks = chip::register_banks();
    auto address = [](const chip::RegisterBank* b) { return b->block().base() + b->base(); };
    std::sort(banks.begin(), banks.end(),
              [&](auto* a, auto* b) { return address(a) < address(b); });
    std::string out;
    for (chip::RegisterBank* bank : banks) {
        std::string where = std::string(bank->block().name()) + " " + hex(address(bank));
        std::vector<chip::RegisterInfo> regs = bank->registers();
        std::sort(regs.begin(), regs.end(),
                  [](const auto& a, const auto& b) { return a.offset < b.offset; });
        bool any_locked = false;
        for (const chip::RegisterInfo& r : regs) {
            // A bank with several instances is listed once, at its base address; the stride is 0
            // for a single instance. The instance count is decimal.
            out += "reg " + where + " " + std::to_string(bank->count()) + " " +
                   hex(bank->count() > 1 ? bank->span() : 0, 3) + " " + r.name + " " +
                   hex(r.offset, 3) + " " + hex(r.reset) + " " + hex(r.ro) + " " + hex(r.w1c) +
                   " " + hex(r.cor) + " " + hex(r.rsvd) + " " + hex(r.wo) + " " + hex(r.locked) +
                   (r.key ? " key" : " -") + "\n";
            any_locked = any_locked || r.locked != 0;
        }
        if (!any_locked) {
            continue;
        }
        if (bank->has_custom_lock()) {
            out += "lock " + where + " custom\n";
        }
        for (const chip::LockRule& rule : bank->lock_rules()) {
            std::string which;
            for (uint32_t at : rule.regs) {
                which += (which.empty() ? "" : ",") + register_name(*bank, at);
            }
            // A rule with an empty register list is written with * in place of names.
            out += "lock " + where + " " + register_name(*bank, rule.control) + " " +
                   hex(rule.mask) + " " + (which.empty() ? "*" : which) + "\n";
        }
    }
    return out;
}

} // namespace dolv::sim
