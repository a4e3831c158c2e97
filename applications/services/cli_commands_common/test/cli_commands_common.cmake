# The general commands in a shell on the emulated core, in virtual time.
dolv_unit_test(cli_commands_common_test
    SOURCES test/cli_commands_common_test.cpp
    DEPS firmware_test_support cli_commands_common)
