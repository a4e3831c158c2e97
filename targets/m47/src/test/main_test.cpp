// The firmware's main on the simulated board: the boot's end states that the real simulator
// cannot provoke (a scheduler that returns, abort) and a crash in a service thread, each with
// the crash report on the console port.

#include "dolv/core_test.h"
#include "dolv/sim/console.h"
#include "dolv/sim/sdmmc.h"
#include "dolv/sim/flash.h"
#include "dolv/sim/system.h"

#include <FreeRTOS.h>
#include <stm32u5xx.h>
#include <task.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "glimmet_tables.h"

extern "C" void Reset_Handler(void);
extern "C" void dolv_fw_abort(void);

namespace {

void (*service_body)() = nullptr;

int32_t test_service(void*) {
    service_body();
    for (;;) {
        vTaskDelay(1000);
    }
}

// Runs the whole firmware with one service whose body is `body`.
dolv::test::CoreResult boot_with_service(void (*body)()) {
    static void (*pending)() = nullptr;
    pending = body;
    return dolv::test::run_on_core([] {
        service_body = pending;
        dolv::sim::attach_system_models();
        dolv::sim::attach_sdmmc();
        // A board past its first start: the option bytes are fixed, so it boots without the
        // one reset of a new chip.
        dolv::sim::flash_set_option_bytes(dolv::sim::kFlashOptrFactory & ~FLASH_OPTR_PA15_PUPEN);
        dolv::sim::ConsoleOptions console;
        console.output_fd = 1;
        dolv::sim::attach_console(dolv::sim::UsartPort::Usart6, console);
        Reset_Handler();
    });
}

void store_to(uintptr_t address) {
    asm volatile("movl $1, (%0)" : : "r"(address) : "memory");
}

} // namespace

// This test's services table: one service, in place of the generated one.
const GlimmetInternalApplication GLIMMET_SERVICES[] = {
    {test_service, "TestSrv", "test", 4096, GlimmetInternalApplicationFlagDefault},
};
const size_t GLIMMET_SERVICES_COUNT = 1;

TEST(Main, TheServicesOfTheTableStart) {
    dolv::test::CoreResult r = boot_with_service([] { dolv::test::finish(); });
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // finish() ends the run while the service runs: the line after it has not come yet.
    EXPECT_NE(r.output.find("Starting 1 services"), std::string::npos) << r.output;
}

TEST(Main, EndStatesHaltWithTheirReports) {
    struct Case {
        const char* name;
        void (*body)();
        const char* origin_and_message;
    };
    static const Case cases[] = {
        {"the scheduler returns", [] { vTaskEndScheduler(); }, "] Kernel is Dead"},
        {"abort", [] { dolv_fw_abort(); }, "[TestSrv] AbortHandler"},
        {"null-pointer write in a thread", [] { store_to(0); }, "[ISR MemMgmt] MemManage"},
    };
    for (const Case& c : cases) {
        dolv::test::CoreResult r = boot_with_service(c.body);
        EXPECT_EQ(r.exit_code, dolv::cpu::kExitHalted) << c.name << "\n" << r.output;
        EXPECT_NE(r.output.find(c.origin_and_message), std::string::npos) << c.name << "\n"
                                                                          << r.output;
        EXPECT_NE(r.output.find("System halted. Connect debugger for more info"), std::string::npos)
            << c.name;
    }
}
