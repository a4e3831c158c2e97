// Tables generated from the fixture modules (test/fixtures): the rows, their values and their
// order as the firmware sees them.
#include <gtest/gtest.h>

#include <string>

#include "glimmet_tables.h"

// Entry functions named by the fixture manifests.
int32_t alpha_srv(void*) {
    // The entry functions return different values, so a call made through a table row tells which
    // one was reached.
    return 1;
}
int32_t gamma_srv(void*) {
    return 3;
}
int32_t beta_app(void*) {
    return 4;
}
int32_t probe_test_app(void*) {
    return 5;
}
// Hooks and commands have empty bodies because the tests compare only their addresses.
void alpha_on_system_start(void) {}
void zeta_on_system_start(void) {}
void alpha_command(PipeSide*, TovuString*, void*) {}
void zeta_command(PipeSide*, TovuString*, void*) {}

namespace {

// The expected values of one table row; flags is a plain byte, so a row can be written with 0 or
// with a flag constant.
struct ExpectedApp {
    TovuThreadCallback app;
    const char* name;
    const char* appid;
    size_t stack_size;
    uint8_t flags;
};

// Compares a table with the expected rows position by position, so a row in the wrong place fails
// as well as a wrong value.
void expect_rows(const GlimmetInternalApplication* table, size_t count,
                 std::initializer_list<ExpectedApp> expected) {
    // Stops here on a mismatch, before the loop could index past the end of a shorter table. It
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(count, expected.size());
    size_t i = 0;
    for (const ExpectedApp& row : expected) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(table[i].app, row.app);
        // Wrapped in std::string to compare the text, not the addresses of two literals.
        EXPECT_EQ(std::string(table[i].name), row.name);
        EXPECT_EQ(std::string(table[i].appid), row.appid);
        EXPECT_EQ(table[i].stack_size, row.stack_size);
        EXPECT_EQ(static_cast<uint8_t>(table[i].flags), row.flags);
        i++;
    }
}

TEST(GeneratedTables, ApplicationRowsFollowTheOrderFileNotTheManifestOrder) {
    // gamma's module is given first; BetaSrv's module is absent and leaves no gap.
    expect_rows(
        GLIMMET_SERVICES, GLIMMET_SERVICES_COUNT,
        {{alpha_srv, "AlphaSrv", "alpha", 1024, 0}, {gamma_srv, "GammaSrv", "gamma", 8192, 0}});
    expect_rows(GLIMMET_APPS, GLIMMET_APPS_COUNT, {{beta_app, "Beta", "beta", 4096, 0}});
    expect_rows(GLIMMET_DEBUG_APPS, GLIMMET_DEBUG_APPS_COUNT,
                {{probe_test_app, "Probe Test", "probe_test", 2048,
                  GlimmetInternalApplicationFlagInsomniaSafe}});
    // Row 1 is GammaSrv, so calling through the table must give gamma_srv's 3.
    EXPECT_EQ(GLIMMET_SERVICES[1].app(nullptr), 3);
}

TEST(GeneratedTables, EmptyTablesHaveCountZero) {
    EXPECT_EQ(GLIMMET_SYSTEM_APPS_COUNT, 0u);
    EXPECT_EQ(GLIMMET_SETTINGS_APPS_COUNT, 0u);
}

TEST(GeneratedTables, HooksAndCommandsInOrderWithTheirFlags) {
    // Checked before the rows are indexed, as is the command count below.
    ASSERT_EQ(GLIMMET_ON_SYSTEM_START_COUNT, 2u);
    EXPECT_EQ(GLIMMET_ON_SYSTEM_START[0], alpha_on_system_start);
    EXPECT_EQ(GLIMMET_ON_SYSTEM_START[1], zeta_on_system_start);

    ASSERT_EQ(GLIMMET_CLI_COMMANDS_COUNT, 2u);
    EXPECT_EQ(GLIMMET_CLI_COMMANDS[0].callback, alpha_command);
    EXPECT_EQ(std::string(GLIMMET_CLI_COMMANDS[0].name), "alpha");
    EXPECT_EQ(GLIMMET_CLI_COMMANDS[0].stack_size, 2048u);
    EXPECT_EQ(static_cast<uint8_t>(GLIMMET_CLI_COMMANDS[0].flags), 0);
    EXPECT_EQ(GLIMMET_CLI_COMMANDS[1].callback, zeta_command);
    EXPECT_EQ(std::string(GLIMMET_CLI_COMMANDS[1].name), "zeta");
    EXPECT_EQ(GLIMMET_CLI_COMMANDS[1].stack_size, 4096u);
    // ParallelSafe 1 | DontAttachStdio 4
    EXPECT_EQ(static_cast<uint8_t>(GLIMMET_CLI_COMMANDS[1].flags), 5);
}

TEST(GeneratedTables, AutorunNameAndRowLayout) {
    // The autorun entry holds the application's name "Beta", not its appid "beta".
    EXPECT_STREQ(GLIMMET_AUTORUN_APP_NAME, "Beta");
    // Checked at compile time. At one byte each, the flag types lose nothing in the casts to
    // uint8_t used by the row checks.
    static_assert(sizeof(GlimmetInternalApplicationFlag) == 1);
    static_assert(sizeof(CliCommandFlag) == 1);
}

} // namespace
