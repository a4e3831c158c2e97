// The MQTT client's start-up on the emulated core, in a thread of the application "mqtt_client"
// on a card served by the storage service: which TLS files load (each missing, too large, empty
// or a folder, with its log line), the chain of the device certificate and the intermediate, and
// the settings with their defaults written back.
#include "storage_test_util.h"

#include "mqtt_client.h"
#include "mqtt_client_i.h"

#include "tovu/core/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using dolv::test::CoreResult;

namespace {

const char* const kAssets = "/ext/apps_assets/mqtt_client";
const char* const kData = "/ext/apps_data/mqtt_client";

std::string log_text;

void capture_log(const uint8_t* data, size_t size, void*) {
    log_text.append(reinterpret_cast<const char*>(data), size);
}

// Runs body in a thread of the application "mqtt_client" on a repartitioned card.
void as_mqtt_client(const std::function<void(Storage*)>& body) {
    static std::string dir;
    dir = storage_test::repartitioned_board();
    static std::function<void(Storage*)> pending;
    pending = body;
    CoreResult r = storage_test::on_board(dir, [](Storage* storage) {
        storage_simply_mkdir(storage, "/ext/apps_assets");
        storage_simply_mkdir(storage, kAssets);
        storage_test::join_thread(
            storage_test::start_thread("MqttTest", "mqtt_client", [storage] { pending(storage); }));
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

using Files = std::map<std::string, std::string>;

// Replaces the asset folder's TLS files by these (a name mapped to "<dir>" is a folder).
void put_files(Storage* storage, const Files& files) {
    for (const char* name : {"ca_bundle.crt", "device.crt", "signing-ca.crt", "device.key"}) {
        storage_simply_remove(storage, (std::string(kAssets) + "/" + name).c_str());
    }
    for (const auto& [name, text] : files) {
        std::string path = std::string(kAssets) + "/" + name;
        if (text == "<dir>") {
            storage_simply_mkdir(storage, path.c_str());
        } else {
            storage_test::write_text(storage, path, text);
        }
    }
}

const std::string kCa = "-----BEGIN CERTIFICATE-----\nCA\n-----END CERTIFICATE-----\n";
const std::string kDevice = "-----BEGIN CERTIFICATE-----\nDEV\n-----END CERTIFICATE-----\n";
const std::string kSigning = "-----BEGIN CERTIFICATE-----\nSIGN\n-----END CERTIFICATE-----\n";
const std::string kKey = "-----BEGIN PRIVATE KEY-----\nKEY\n-----END PRIVATE KEY-----\n";

Files all_but(const std::string& name, const std::string& replacement = "<none>") {
    Files files = {{"ca_bundle.crt", kCa},
                   {"device.crt", kDevice},
                   {"signing-ca.crt", kSigning},
                   {"device.key", kKey}};
    if (replacement == "<none>") {
        files.erase(name);
    } else {
        files[name] = replacement;
    }
    return files;
}

TEST(MqttClientTls, FilesThatDoNotLoad) {
    as_mqtt_client([](Storage* storage) {
        const std::string big_bundle(MQTT_CLIENT_CA_BUNDLE_MAX + 1, 'c');
        const std::string big_file(MQTT_CLIENT_CERT_FILE_MAX + 1, 'd');
        const struct {
            const char* name;
            Files files;
            const char* logged;
        } cases[] = {
            {"no files", {}, "CA bundle file error: "},
            {"no CA bundle", all_but("ca_bundle.crt"), "CA bundle file error: "},
            {"CA bundle over 256 KiB", all_but("ca_bundle.crt", big_bundle),
             "CA bundle file read error: 262145 bytes, 1 to 262144 allowed"},
            {"empty CA bundle", all_but("ca_bundle.crt", ""), "CA bundle file read error: 0 bytes"},
            {"CA bundle a folder", all_but("ca_bundle.crt", "<dir>"), "CA bundle file error: "},
            {"no intermediate", all_but("signing-ca.crt"), "Intermediate cert file error"},
            {"intermediate a folder", all_but("signing-ca.crt", "<dir>"),
             "Intermediate cert file error"},
            {"intermediate over 16 KiB", all_but("signing-ca.crt", big_file),
             "Intermediate cert file read error: 16385 bytes, at most 16384"},
            {"no device certificate", all_but("device.crt"), "Device cert file error: "},
            {"device certificate over 16 KiB", all_but("device.crt", big_file),
             "Device cert file read error: 16385 bytes, 1 to 16384 allowed"},
            {"empty device certificate", all_but("device.crt", ""),
             "Device cert file read error: 0 bytes"},
            {"no key", all_but("device.key"), "Device key file error: "},
            {"key over 16 KiB", all_but("device.key", big_file),
             "Device key file read error: 16385 bytes, 1 to 16384 allowed"},
            {"empty key", all_but("device.key", ""), "Device key file read error: 0 bytes"},
        };
        tovu_log_add_handler(TovuLogHandler{capture_log, nullptr});
        for (const auto& c : cases) {
            put_files(storage, c.files);
            log_text.clear();
            MqttClient* mqtt = mqtt_client_alloc();
            EXPECT_FALSE(mqtt_client_load_tls(mqtt)) << c.name;
            EXPECT_NE(log_text.find(c.logged), std::string::npos) << c.name << "\n" << log_text;
            mqtt_client_free(mqtt);
        }
        tovu_log_remove_handler(TovuLogHandler{capture_log, nullptr});
    });
}

TEST(MqttClientTls, LoadsTheTextsAndTheChain) {
    as_mqtt_client([](Storage* storage) {
        // At the limits; an empty intermediate leaves the device certificate alone
        const std::string bundle = kCa + std::string(MQTT_CLIENT_CA_BUNDLE_MAX - kCa.size(), '\n');
        const std::string key = kKey + std::string(MQTT_CLIENT_CERT_FILE_MAX - kKey.size(), '\n');
        put_files(storage, all_but("ca_bundle.crt", bundle));
        storage_test::write_text(storage, std::string(kAssets) + "/device.key", key);
        MqttClient* mqtt = mqtt_client_alloc();
        ASSERT_TRUE(mqtt_client_load_tls(mqtt));
        EXPECT_EQ(std::string(mqtt->ca_bundle), bundle);
        EXPECT_EQ(std::string(mqtt->device_cert_chain), kDevice + kSigning);
        EXPECT_EQ(std::string(mqtt->device_key), key);
        mqtt_client_free(mqtt);

        put_files(storage, all_but("signing-ca.crt", ""));
        mqtt = mqtt_client_alloc();
        ASSERT_TRUE(mqtt_client_load_tls(mqtt));
        EXPECT_EQ(std::string(mqtt->device_cert_chain), kDevice);
        mqtt_client_free(mqtt);
    });
}

TEST(MqttClientSettings, DefaultsWrittenBackAndTheFileKept) {
    as_mqtt_client([](Storage* storage) {
        const std::string path = std::string(kData) + "/settings.json";
        MqttClient* mqtt = mqtt_client_alloc();
        ASSERT_TRUE(mqtt_client_load_settings(mqtt));
        EXPECT_STREQ(tovu_string_get_cstr(mqtt->endpoint), MQTT_CLIENT_DEFAULT_ENDPOINT);
        EXPECT_STREQ(tovu_string_get_cstr(mqtt->user), "device_test");
        EXPECT_STREQ(tovu_string_get_cstr(mqtt->password), "");
        mqtt_client_free(mqtt);
        std::string saved = storage_test::read_text(storage, path);
        EXPECT_NE(saved.find("\"endpoint\":\t\"mqtts://broker.dolv.example:8883\""),
                  std::string::npos)
            << saved;
        EXPECT_NE(saved.find("\"user\":\t\"device_test\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("\"password\":\t\"\""), std::string::npos) << saved;

        storage_test::write_text(
            storage, path,
            R"({"endpoint": "mqtts://broker.lab:8884", "user": "u1", "password": "p w"})");
        mqtt = mqtt_client_alloc();
        ASSERT_TRUE(mqtt_client_load_settings(mqtt));
        EXPECT_STREQ(tovu_string_get_cstr(mqtt->endpoint), "mqtts://broker.lab:8884");
        EXPECT_STREQ(tovu_string_get_cstr(mqtt->user), "u1");
        EXPECT_STREQ(tovu_string_get_cstr(mqtt->password), "p w");
        mqtt_client_free(mqtt);

        tovu_log_add_handler(TovuLogHandler{capture_log, nullptr});
        for (const char* endpoint :
             {"", "mqtts://:8883", "gopher://broker.lab", "mqtts://host:0"}) {
            storage_test::write_text(storage, path,
                                     std::string(R"({"endpoint": ")") + endpoint + "\"}");
            log_text.clear();
            mqtt = mqtt_client_alloc();
            EXPECT_FALSE(mqtt_client_load_settings(mqtt)) << endpoint;
            EXPECT_NE(log_text.find("Broker endpoint is no URL with a host and a port"),
                      std::string::npos)
                << log_text;
            mqtt_client_free(mqtt);
        }
        tovu_log_remove_handler(TovuLogHandler{capture_log, nullptr});
    });
}

} // namespace
