// Level-sensitive interrupt lines: their sources, and the handler wrappers that sample them again
// when a handler returns.

#include "dolv/irq_line.h"

#include "dolv/cpu.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace dolv::chip {

namespace {

// Keeps, for each interrupt line, the list of level sources attached to it and turns their
// combined level into the pending state of the core. A source joins its list on construction and
// leaves it on destruction; the line counts as asserted while at least one source is high. The
// core is given an array of wrappers instead of the firmware's table, so a line still asserted
// after its handler returns is pended again.
std::vector<IrqLine*>& sources(int irq) {
    static std::array<std::vector<IrqLine*>, cpu::kIrqLines> lines;
    if (irq < 0 || irq >= cpu::kIrqLines) {
        std::fprintf(stderr, "[simulated chip] no interrupt line %d\n", irq);
        std::abort();
    }
    return lines[size_t(irq)];
}

// The table the firmware installed (read at each entry: it may fill entries later).
const VectorHandler* g_table = nullptr;
size_t g_count = 0;

template <size_t N>
void enter() {
    VectorHandler h = N < g_count ? g_table[N] : nullptr;
    if (h == nullptr) {
        std::fprintf(stderr,
                     "\r\n[simulated chip] exception %d taken with no handler in the vector "
                     "table\r\n",
                     int(N));
        cpu::exit(cpu::kExitHalted);
    }
    h();
    // Sampling comes after the handler so that it can quiet its device first. Exceptions below
    // kExcIrq0 have no line and skip this.
    constexpr int irq = int(N) - cpu::kExcIrq0;
    if constexpr (irq >= 0) {
        if (irq_line_asserted(irq)) {
            cpu::set_pending(int(N)); // still asserted: taken again
        }
    }
}

template <size_t... N>
constexpr std::array<VectorHandler, sizeof...(N)> make_entries(std::index_sequence<N...>) {
    return {&enter<N>...};
}

const std::array<VectorHandler, cpu::kExceptions> kEntries =
    make_entries(std::make_index_sequence<cpu::kExceptions>());

} // namespace

IrqLine::IrqLine(int irq) : irq_(irq) {
    sources(irq).push_back(this);
}

IrqLine::~IrqLine() {
    auto& s = sources(irq_);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == this) {
            s.erase(s.begin() + long(i));
            break;
        }
    }
}

void IrqLine::set(bool level) {
    // Must be read before level_ changes. With two sources high on one line, lowering one leaves
    // now true, so the interrupt stays pending until the second falls.
    bool was = irq_line_asserted(irq_);
    level_ = level;
    bool now = irq_line_asserted(irq_);
    int exception = cpu::kExcIrq0 + irq_;
    if (now) {
        cpu::set_pending(exception); // idempotent; also after the firmware withdrew it
    } else if (!now && was) {
        cpu::clear_pending(exception);
    }
}

bool irq_line_asserted(int irq) {
    for (IrqLine* l : sources(irq)) {
        if (l->level()) {
            return true;
        }
    }
    return false;
}

const VectorHandler* level_sampling_table(const VectorHandler* table, size_t count) {
    g_table = table;
    g_count = count;
    return kEntries.data();
}

} // namespace dolv::chip
