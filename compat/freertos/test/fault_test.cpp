// A task that runs its stack down into the guard page below its host stack reaches the
// MemManage handler with the faulting address.
#include "support.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace ktest;

namespace {

uintptr_t stack_low;

void mem_manage_handler() {
    const dolv::cpu::FaultStatus& f = dolv::cpu::fault_status();
    bool valid = (f.cfsr & dolv::cpu::kCfsrMmarValid) != 0;
    bool data = (f.cfsr & dolv::cpu::kCfsrDaccViol) != 0;
    // The address register holds the low 32 bits of the host address.
    uint32_t below = uint32_t(stack_low) - f.mmfar;
    std::printf("MemManage in %s: valid=%d data=%d below-stack=%u\n", pcTaskGetName(nullptr),
                int(valid), int(data), unsigned(below));
    std::fflush(stdout);
    dolv::cpu::exit(dolv::cpu::kExitHalted);
}

__attribute__((noinline)) unsigned recurse(unsigned depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth == ~0u) {
        return 0;
    }
    return recurse(depth + 1) + frame[0];
}

} // namespace

TEST(TaskStack, OverflowReachesMemManageWithTheAddress) {
    auto r = run_kernel([] {
        vectors[dolv::cpu::kExcMemManage] = mem_manage_handler;
        dolv::cpu::set_fault_enabled(dolv::cpu::kExcMemManage, true);
        spawn("deep", 3, [] {
            stack_low = dolv::cpu::context_stack_low(dolv::cpu::context_current());
            recurse(0);
        });
    });
    EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << r.output;
    // The first access below the stack is within the guard page.
    unsigned below = 0;
    int valid = 0, data = 0;
    char name[32] = {};
    auto at = r.output.find("MemManage in ");
    ASSERT_NE(at, std::string::npos) << r.output;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "MemManage in %31[^:]: valid=%d data=%d below-stack=%u",
                          name, &valid, &data, &below),
              4)
        << r.output;
    EXPECT_STREQ(name, "deep");
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(data, 1);
    EXPECT_GE(below, 1u);
    EXPECT_LE(below, 4096u);
}
