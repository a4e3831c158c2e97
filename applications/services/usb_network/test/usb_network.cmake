# The service's parts on the emulated core, over the real storage service and TCP/IP stack; the
# device stack's calls are the test's own.
dolv_unit_test(usb_network_test OWN_NETWORK
    SOURCES test/usb_network_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support usb_network storage sim_system sim_sdmmc)
if(TARGET usb_network_test)
    target_include_directories(usb_network_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()

# The whole path: the service with the device stack on the USB controller model, and a computer
# on the port (the host model).
dolv_unit_test(usb_network_host_test OWN_NETWORK
    SOURCES test/usb_network_host_test.cpp
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test/storage_test_util.cpp
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test/board_test_util.cpp
    DEPS firmware_test_support usb_network tinyusb storage sim_system sim_sdmmc sim_usb_host
         sim_board_chips)
if(TARGET usb_network_host_test)
    target_include_directories(usb_network_host_test PRIVATE
        ${PROJECT_SOURCE_DIR}/targets/m47/tovu_hal/test
        ${PROJECT_SOURCE_DIR}/applications/services/storage/test)
endif()
