/**
 * @file wifi.h
 * The Wi-Fi service "WifiSrv": drives the co-processor's radio over the link (one fixed-size
 * request frame on IntercomChannelWifi, one fixed-size response frame back) and gives the TCP/IP
 * stack the network interface "WL", whose Ethernet frames travel on IntercomChannelWifiData.
 * The device is a station only. The network it last joined is kept in the settings file
 * "/data/settings.json" of the application "wifi" (wifi_settings.h).
 *
 * Every request call blocks until it has been answered and returns the co-processor's status.
 * Each is bounded: an unanswered request, or one the link does not take, answers
 * WifiStatusError after WIFI_RESPONSE_TIMEOUT_MS; a connect with DHCP that gets no address
 * within WIFI_DHCP_TIMEOUT_MS takes the interface down again and answers WifiStatusError. A
 * late response is then dropped. A null record or a null required pointer halts the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_WIFI "wifi"

/** How long a request waits for the co-processor's answer, and a DHCP connect for its address. */
#define WIFI_RESPONSE_TIMEOUT_MS 10000U
#define WIFI_DHCP_TIMEOUT_MS 30000U

#define WIFI_SSID_SIZE 34U
#define WIFI_PASSPHRASE_SIZE 64U
/** Results one scan response carries. */
#define WIFI_SCAN_RESULTS_MAX 28U

typedef enum __attribute__((packed)) {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusNotInitialized = 2,
    WifiStatusAlreadyInitialized = 3,
    WifiStatusFailedToInitialize = 4,
    WifiStatusAlreadyConnected = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusNotValidForThisCommand = 7,
} WifiStatus;

typedef enum __attribute__((packed)) {
    WifiStateDown = 0,
    WifiStateUp = 1,
} WifiState;

typedef enum __attribute__((packed)) {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaEnterprise = 4,
    WifiSecurityModeWpa2Enterprise = 5,
    WifiSecurityModeWpaWpa2Mixed = 6,
    WifiSecurityModeWpa3 = 7,
    WifiSecurityModeWpa3Transition = 8,
    WifiSecurityModeWpa3Enterprise = 9,
    WifiSecurityModeWpa3TransitionEnterprise = 10,
    WifiSecurityModeCount = 11,
} WifiSecurityMode;

typedef enum __attribute__((packed)) {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum __attribute__((packed)) {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

/** First octet first, as the stack keeps addresses. */
typedef struct {
    uint8_t bytes[4];
} WifiIpv4;

typedef struct {
    uint8_t bytes[16];
} WifiIpv6;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct __attribute__((packed)) {
    WifiIpManagement mgmt;
    WifiIpType type;
    uint8_t reserved[2];
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

/** The text fields are zero-filled after the text; a text that fills its field has no
 *  terminator: every reader bounds it by the field's width. */
typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    uint8_t rssi; /**< as the co-processor reports it */
} WifiScanResult;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode securiy_mode;
    uint8_t reserved;
    WifiIpConfig ip_config;
    WifiState state;
    uint8_t reserved_end[3];
} WifiInfo;

typedef struct {
    uint8_t bytes[6];
} WifiHardwareAddress;

typedef enum __attribute__((packed)) {
    WifiRequestTypeScan = 0,
    WifiRequestTypeConnect = 1,
    WifiRequestTypeDisconnect = 2,
    WifiRequestTypeGetInfo = 3,
    WifiRequestTypeGetHwAddress = 4,
} WifiRequestType;

typedef struct Wifi Wifi;

/** Scans; max_count must not be 0. On Ok copies at most max_count results (and never more
 *  than one response carries, WIFI_SCAN_RESULTS_MAX) and sets count to the number copied. */
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);

/** Joins; on Ok the interface is up (with DHCP: once it has an address) and the pair is stored
 *  when it differs from what is stored. */
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials,
                        const WifiIpConfig* ip_config);

/** Leaves; on Ok the interface is down and the stored settings are the defaults. */
WifiStatus wifi_disconnect(Wifi* wifi);

/** The co-processor's information with the interface's own IPv4 configuration in ip_config
 *  (mgmt and type from the stored settings). */
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);

WifiStatus wifi_get_hw_address(Wifi* wifi, WifiHardwareAddress* address);

#ifdef __cplusplus
}

/** The service entry of "WifiSrv" (a row of the services table). */
int32_t wifi_srv(void* context);
#endif
