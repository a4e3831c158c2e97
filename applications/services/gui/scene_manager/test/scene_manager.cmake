# The manager on the emulated core: handler order, the stack, the data blocks and the halts.
dolv_unit_test(scene_manager_test
    SOURCES test/scene_manager_test.cpp
    DEPS firmware_test_support scene_manager)
