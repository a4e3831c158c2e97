dolv_unit_test(cli_registry_test
    SOURCES test/cli_registry_test.cpp
    DEPS firmware_test_support cli)
dolv_unit_test(cli_shell_test
    SOURCES test/cli_shell_test.cpp
    DEPS firmware_test_support cli)

dolv_unit_test(cli_shell_completions_test
    SOURCES test/cli_shell_completions_test.cpp
    DEPS firmware_test_support cli)
