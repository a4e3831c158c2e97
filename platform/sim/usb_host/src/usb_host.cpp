/*
 * Acts as the computer at the other end of the bus: it resets and enumerates the device, then
 * passes Ethernet frames in NCM blocks. Nothing blocks; work advances when the controller reports
 * a pull-up change or an armed endpoint, and when a delay or timeout expires. control() queues
 * requests and step() drives the front one through its stages, with the enumeration written as a
 * chain of completion callbacks on that queue. generation_ is bumped when the link drops, the bus
 * restarts or the enumeration fails, and enumeration callbacks holding an older number do nothing.
 * Frames move once select_configuration() sets data_up_.
 */
#include "dolv/sim/usb_host.h"

#include "dolv/cpu.h"

#include <cstdio>
#include <cstring>

namespace dolv::sim {

namespace {

constexpr uint64_t kAttachDebounceNs = 100'000'000; // the host waits before it resets
// Longer than the 10 us the controller takes to report enumeration done, so the device can answer
// by the time enumerate() sends its first request.
constexpr uint64_t kResetNs = 20'000'000;
constexpr uint64_t kStageTimeoutNs = 5'000'000'000;
constexpr size_t kEp0Size = 64;
constexpr uint8_t kAddress = 1;
constexpr size_t kOutQueueMax = 64;
// Endpoint addresses, with bit 7 set for IN; the low four bits are the number passed to the
// controller. They are fixed here and not taken from the descriptors.
constexpr uint8_t kDataIn = 0x82, kDataOut = 0x02, kNotify = 0x81;

const uint8_t kWebUsbUuid[16] = {0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47,
                                 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65};
const uint8_t kMsOs20Uuid[16] = {0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C,
                                 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F};

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    put16(v, at, uint16_t(x));
    put16(v, at + 2, uint16_t(x >> 16));
}

std::string utf16_text(const std::vector<uint8_t>& d) {
    std::string t;
    // Stops at the shorter of the bytes received and the descriptor's own length. The bytes 04 03
    // 41 00 give "A"; a unit outside ASCII becomes one '?'.
    for (size_t i = 2; i + 1 < d.size() && i + 1 < d[0]; i += 2) {
        uint16_t c = le16(&d[i]);
        t += c < 0x80 ? char(c) : '?';
    }
    return t;
}

// The layout checks of USB 2.0 (9.6), CDC 1.2 / NCM 1.0 and the configuration's records: an
// empty string when sound, else what is wrong.
std::string check_device(const std::vector<uint8_t>& d) {
    if (d.size() != 18 || d[0] != 18 || d[1] != 1) {
        return "device descriptor: length or type";
    }
    if (le16(&d[2]) < 0x0200) {
        return "device descriptor: bcdUSB below 2.00";
    }
    if (d[7] != 8 && d[7] != 16 && d[7] != 32 && d[7] != 64) {
        return "device descriptor: bMaxPacketSize0";
    }
    if (d[4] == 0xEF && (d[5] != 2 || d[6] != 1)) {
        return "device descriptor: miscellaneous class without the interface association codes";
    }
    if (d[17] == 0) {
        return "device descriptor: no configuration";
    }
    return "";
}

// Checks one configuration for the speed it describes, which need not be the current one:
// enumerate() calls it with type 2 for the active speed and type 7 for the other. It returns at
// the first fault and may already have written e.mac by then.
std::string check_configuration(const std::vector<uint8_t>& c, bool high_speed, uint8_t type,
                                UsbEnumeration& e) {
    if (c.size() < 9 || c[0] != 9 || c[1] != type) {
        return "configuration descriptor: length or type";
    }
    if (le16(&c[2]) != c.size()) {
        return "configuration descriptor: wTotalLength is not the records' sum";
    }
    if (!(c[7] & 0x80)) {
        return "configuration descriptor: bmAttributes bit 7 clear";
    }
    unsigned interfaces = 0;
    bool ncm_function = false, ncm_functional = false, ethernet = false, header = false,
         union_d = false;
    for (size_t i = 9; i < c.size();) {
        uint8_t len = c[i];
        // A length below 2 would leave no room for the type byte, and 0 would keep the loop on the
        // same record for ever.
        if (len < 2 || i + len > c.size()) {
            return "configuration: a record runs past the total";
        }
        uint8_t t = c[i + 1];
        switch (t) {
        case 4: // interface
            if (len != 9) {
                return "interface descriptor: length";
            }
            // Alternate settings share an interface number, so just setting 0 counts: a data
            // interface with alternates 0 and 1 has two records and adds one.
            if (c[i + 3] == 0) {
                interfaces++;
            }
            if (c[i + 5] == 0x02 && c[i + 6] == 0x0D) {
                ncm_function = true;
            }
            break;
        case 5: { // endpoint
            if (len != 7) {
                return "endpoint descriptor: length";
            }
            uint8_t attributes = c[i + 3] & 3;
            uint16_t size = le16(&c[i + 4]) & 0x7FF;
            uint8_t interval = c[i + 6];
            if (attributes == 2) {
                uint16_t want = high_speed ? 512 : 64;
                // High speed demands exactly 512. Full speed takes 64 or less, so 32 passes there
                // while 64 at high speed fails.
                if (size != want && !(size < 64 && !high_speed)) {
                    return "bulk endpoint: wMaxPacketSize " + std::to_string(size) + " at " +
                           (high_speed ? "high" : "full") + " speed";
                }
            }
            if (attributes == 3) {
                bool ok = high_speed ? (interval >= 1 && interval <= 16) : interval >= 1;
                if (!ok) {
                    return "interrupt endpoint: bInterval " + std::to_string(interval);
                }
            }
            break;
        }
        case 0x0B: // interface association
            if (len != 8) {
                return "interface association: length";
            }
            break;
        case 0x24: // class-specific interface
            if (len < 3) {
                return "functional descriptor: length";
            }
            // These flags record whether the required descriptors were seen with their proper
            // length. The verdict waits until the loop ends, since the records may come in a
            // different order.
            switch (c[i + 2]) {
            case 0x00:
                header = len == 5;
                break;
            case 0x06:
                union_d = len >= 5;
                break;
            case 0x0F:
                ethernet = len == 13;
                if (ethernet) {
                    e.mac = std::to_string(c[i + 3]); // the string index, resolved later
                }
                break;
            case 0x1A:
                ncm_functional = len == 6 && le16(&c[i + 3]) == 0x0100;
                break;
            default:
                break;
            }
            break;
        default:
            break;
        }
        i += len;
    }
    if (interfaces != c[4]) {
        return "configuration descriptor: bNumInterfaces is not the interfaces' count";
    }
    if (ncm_function && !(header && union_d && ethernet && ncm_functional)) {
        return "CDC-NCM function without its header, union, Ethernet or NCM descriptor";
    }
    return "";
}

} // namespace

// The controller keeps one listener of each kind, so a second UsbHost on it would take over the
// events. The controller must outlive this object, whose destructor still calls it.
UsbHost::UsbHost(UsbOtgHs& controller) : usb_(controller) {
    usb_.set_connect_listener([this](bool connected) { on_connect(connected); });
    usb_.set_armed_listener([this](bool in, unsigned ep) { on_armed(in, ep); });
}

UsbHost::~UsbHost() {
    usb_.set_connect_listener({});
    usb_.set_armed_listener({});
}

bool UsbHost::plug(bool high_speed) {
    offer_high_speed_ = high_speed;
    attached_ = true;
    // attached_ stays set without power, which is what lets power_changed() bring the link up
    // later.
    if (!powered()) {
        return false;
    }
    link_up();
    return true;
}

void UsbHost::unplug() {
    attached_ = false;
    link_down();
}

void UsbHost::power_changed() {
    if (!powered()) {
        link_down();
    } else if (attached_) {
        link_up();
    }
}

bool UsbHost::reset_bus() {
    if (!plugged_ || !connected_) {
        return false;
    }
    suspended_ = false;
    // Runs the same path as a fresh pull-up: the old enumeration is invalidated, and the debounce,
    // reset and enumeration start over.
    on_connect(true);
    return true;
}

void UsbHost::link_up() {
    if (plugged_) {
        return;
    }
    plugged_ = true;
    // The connect listener reports changes only, so a pull-up that was already on before the cable
    // came has to be looked up here.
    if (usb_.connected()) {
        on_connect(true);
    }
}

void UsbHost::link_down() {
    if (!plugged_) {
        return;
    }
    plugged_ = false;
    // State is cleared and the generation bumped before drop_controls() runs callbacks, so a
    // callback that sends a frame or a request finds the link already down and gets false or
    // NoDevice.
    generation_++;
    phase_ = Phase::Idle;
    data_up_ = false;
    enum_ = {};
    out_frames_.clear();
    suspended_ = false;
    usb_.session_end();
    drop_controls();
}

// Every request still queued ends with NoDevice (the enumeration's own steps see their generation
// gone and do nothing).
void UsbHost::drop_controls() {
    if (timeout_armed_) {
        cpu::cancel(timeout_event_);
        timeout_armed_ = false;
    }
    // The queue is swapped out before callbacks run, because a callback may call control() and
    // push into controls_ while this loop is iterating.
    std::deque<Control> dropped;
    dropped.swap(controls_);
    phase_ = Phase::Idle;
    for (Control& c : dropped) {
        if (c.done) {
            c.done(UsbHandshake::NoDevice, {});
        }
    }
}

void UsbHost::suspend() {
    if (plugged_ && connected_ && !suspended_) {
        suspended_ = true;
        usb_.suspend();
    }
}

void UsbHost::resume() {
    if (plugged_ && suspended_) {
        suspended_ = false;
        usb_.resume();
        // on_armed() ignores endpoints armed during the suspend, so data, queued frames and a
        // waiting control stage are retried here. usb_.resume() must come first, as a suspended
        // controller answers NoDevice.
        poll_data();
        push_out();
        step();
    }
}

void UsbHost::on_connect(bool connected) {
    connected_ = connected;
    // The bump must precede drop_controls(): the dropped enumeration step is called with NoDevice
    // and would otherwise report a failure through fail().
    generation_++;
    drop_controls();
    data_up_ = false;
    address_ = 0;
    if (!connected || !plugged_) {
        return;
    }
    enum_ = {};
    uint64_t g = generation_;
    cpu::after_ns(kAttachDebounceNs, [this, g] {
        if (g != generation_ || !plugged_) {
            return;
        }
        usb_.bus_reset(offer_high_speed_);
        cpu::after_ns(kResetNs, [this, g] {
            if (g == generation_) {
                enumerate();
            }
        });
    });
}

void UsbHost::fail(const std::string& why) {
    if (enum_.error.empty()) {
        enum_.error = why;
        std::fprintf(stderr, "\r\n[simulated computer] USB device refused: %s\r\n", why.c_str());
    }
    generation_++; // the enumeration's steps still queued end without a word
    drop_controls();
    if (enumerated_) {
        enumerated_(enum_);
    }
}

// Every request in the order a host makes them; each step queues the next once it has its
// answer.
void UsbHost::enumerate() {
    uint64_t g = generation_;
    auto alive = [this, g] { return g == generation_; };
    auto get = [this](uint16_t value, uint16_t index, uint16_t length, Done done) {
        // Standard GET_DESCRIPTOR: the high byte of value is the descriptor type and the low byte
        // its index, so 0x0200 asks for configuration 0.
        control(0x80, 6, value, index, length, {}, std::move(done));
    };
    get(0x0100, 0, 64, [=, this](UsbHandshake h, const std::vector<uint8_t>& d) {
        if (!alive()) return;
        if (h != UsbHandshake::Ack || d.size() < 8) return fail("no device descriptor at address 0");
        control(0x00, 5, kAddress, 0, 0, {}, [=, this](UsbHandshake h2, const std::vector<uint8_t>&) {
            if (!alive()) return;
            if (h2 != UsbHandshake::Ack) return fail("SET_ADDRESS refused");
            // Switched after the status stage has completed, because the device answers
            // SET_ADDRESS's own status stage at address 0.
            address_ = kAddress;
            enum_.high_speed = offer_high_speed_ && usb_.wants_high_speed();
            get(0x0100, 0, 18, [=, this](UsbHandshake h3, const std::vector<uint8_t>& dev) {
                if (!alive()) return;
                if (h3 != UsbHandshake::Ack) return fail("no device descriptor at its address");
                std::string why = check_device(dev);
                if (!why.empty()) return fail(why);
                enum_.device = dev;
                enum_.vendor_id = le16(&dev[8]);
                enum_.product_id = le16(&dev[10]);
                get(0x0200, 0, 9, [=, this](UsbHandshake h4, const std::vector<uint8_t>& head) {
                    if (!alive()) return;
                    // These 9 bytes are read for wTotalLength at offset 2, which sets the length
                    // of the second read.
                    if (h4 != UsbHandshake::Ack || head.size() != 9) return fail("no configuration descriptor");
                    get(0x0200, 0, le16(&head[2]), [=, this](UsbHandshake h5, const std::vector<uint8_t>& c) {
                        if (!alive()) return;
                        if (h5 != UsbHandshake::Ack) return fail("configuration descriptor refused");
                        std::string w = check_configuration(c, enum_.high_speed, 2, enum_);
                        if (!w.empty()) return fail(w);
                        enum_.configuration = c;
                        get(0x0600, 0, 10, [=, this](UsbHandshake h6, const std::vector<uint8_t>& q) {
                            if (!alive()) return;
                            // A refusal is accepted here and for the other-speed configuration, as
                            // a device without a second speed may have neither; a descriptor that
                            // does arrive must be well formed.
                            if (h6 == UsbHandshake::Ack) {
                                if (q.size() != 10 || q[0] != 10 || q[1] != 6) return fail("device qualifier: length or type");
                                enum_.qualifier = q;
                            }
                            get(0x0700, 0, 512, [=, this](UsbHandshake h7, const std::vector<uint8_t>& o) {
                                if (!alive()) return;
                                if (h7 == UsbHandshake::Ack) {
                                    // The check writes the MAC string index into its
                                    // UsbEnumeration, so a scratch one protects the values of the
                                    // active configuration. The speed is inverted: when running at
                                    // high speed, this descriptor must have bulk endpoints of 64
                                    // bytes or less.
                                    UsbEnumeration scratch;
                                    std::string w2 = check_configuration(o, !enum_.high_speed, 7, scratch);
                                    if (!w2.empty()) return fail("other speed " + w2);
                                    enum_.other_speed = o;
                                }
                                get(0x0F00, 0, 5, [=, this](UsbHandshake h8, const std::vector<uint8_t>& bh) {
                                    if (!alive()) return;
                                    if (h8 != UsbHandshake::Ack || bh.size() != 5 || bh[1] != 15) return fail("no BOS descriptor");
                                    get(0x0F00, 0, le16(&bh[2]), [=, this](UsbHandshake h9, const std::vector<uint8_t>& bos) {
                                        if (!alive()) return;
                                        if (h9 != UsbHandshake::Ack || bos.size() != le16(&bh[2])) return fail("BOS descriptor: wTotalLength");
                                        enum_.bos = bos;
                                        read_strings(0);
                                    });
                                });
                            });
                        });
                    });
                });
            });
        });
    });
}

void UsbHost::read_strings(uint8_t index) {
    uint64_t g = generation_;
    // Strings 0 to 5 are read one after another, each callback asking for the next; past 5 the
    // chain goes on to read_platform().
    if (index > 5) {
        read_platform();
        return;
    }
    control(0x80, 6, uint16_t(0x0300 | index), 0x0409, 255, {},
            [=, this](UsbHandshake h, const std::vector<uint8_t>& s) {
                if (g != generation_) return;
                if (h != UsbHandshake::Ack || s.size() < 2 || s[0] != s.size() || s[1] != 3 ||
                    s[0] % 2 != 0) {
                    return fail("string descriptor " + std::to_string(index) + ": length or type");
                }
                if (index == 0) {
                    if (s.size() < 4 || le16(&s[2]) != 0x0409) return fail("string descriptor 0: no US English");
                }
                std::string t = utf16_text(s);
                switch (index) {
                case 1: enum_.manufacturer = t; break;
                case 2: enum_.product = t; break;
                case 3: enum_.serial = t; break;
                case 4: enum_.interface_name = t; break;
                case 5: enum_.mac = t; break;
                default: break;
                }
                read_strings(uint8_t(index + 1));
            });
}

// The BOS descriptor's platform capabilities: WebUSB's landing page and Microsoft OS 2.0's set.
void UsbHost::read_platform() {
    uint64_t g = generation_;
    const std::vector<uint8_t>& b = enum_.bos;
    int webusb_code = -1, landing = 0, ms_code = -1, ms_length = 0;
    unsigned caps = 0;
    // Capabilities start after the 5-byte BOS header. A record's length is checked before its
    // fields are read, and 3 bytes are the minimum needed to tell its type.
    for (size_t i = 5; i < b.size();) {
        uint8_t len = b[i];
        if (len < 3 || i + len > b.size()) return fail("BOS: a capability runs past the total");
        if (b[i + 1] == 16 && b[i + 2] == 5) { // platform capability
            if (len >= 24 && std::memcmp(&b[i + 4], kWebUsbUuid, 16) == 0) {
                if (len != 24 || le16(&b[i + 20]) != 0x0100) return fail("WebUSB capability: length or version");
                webusb_code = b[i + 22];
                landing = b[i + 23];
            } else if (len >= 28 && std::memcmp(&b[i + 4], kMsOs20Uuid, 16) == 0) {
                if (len != 28) return fail("Microsoft OS 2.0 capability: length");
                ms_length = le16(&b[i + 24]);
                ms_code = b[i + 26];
            }
        }
        caps++;
        i += len;
    }
    if (caps != b[4]) return fail("BOS: bNumDeviceCaps is not the capabilities' count");
    // The Microsoft OS 2.0 step, reached straight from here when there is no WebUSB capability and
    // from the URL request's callback when there is. Without a vendor code of its own it goes on
    // to select_configuration().
    auto after_ms = [=, this] {
        if (ms_code < 0) {
            select_configuration();
            return;
        }
        control(0xC0, uint8_t(ms_code), 0, 7, uint16_t(ms_length), {},
                [=, this](UsbHandshake h, const std::vector<uint8_t>& s) {
                    if (g != generation_) return;
                    if (h != UsbHandshake::Ack || s.size() != size_t(ms_length) || s.size() < 10 ||
                        le16(&s[0]) != 10 || le16(&s[2]) != 0 || le16(&s[8]) != s.size()) {
                        return fail("Microsoft OS 2.0 descriptor set: header or length");
                    }
                    // Each subset's and feature's length adds up to the whole
                    size_t i = 10;
                    // A subset header's own length covers just the header, so stepping by it
                    // enters the subset and one flat walk is enough. With 30 bytes and records
                    // ending at 28, the loop stops with i at 28 and the size test below fails.
                    while (i + 4 <= s.size()) {
                        uint16_t len = le16(&s[i]);
                        uint16_t type = le16(&s[i + 2]);
                        if (len < 4 || i + len > s.size()) return fail("Microsoft OS 2.0 set: a record runs past the total");
                        if ((type == 1 || type == 2) && i + le16(&s[i + 6]) > s.size()) return fail("Microsoft OS 2.0 set: a subset runs past the total");
                        i += len;
                    }
                    if (i != s.size()) return fail("Microsoft OS 2.0 set: records do not fill it");
                    enum_.ms_os20 = s;
                    select_configuration();
                });
    };
    if (webusb_code < 0) {
        after_ms();
        return;
    }
    control(0xC0, uint8_t(webusb_code), uint16_t(landing), 2, 255, {},
            [=, this](UsbHandshake h, const std::vector<uint8_t>& u) {
                if (g != generation_) return;
                if (h != UsbHandshake::Ack || u.size() < 3 || u[0] != u.size() || u[1] != 3) {
                    return fail("WebUSB URL descriptor: length or type");
                }
                static const char* const schemes[] = {"http://", "https://", ""};
                enum_.landing_page = std::string(u[2] <= 2 ? schemes[u[2]] : "?") +
                                     std::string(u.begin() + 3, u.end());
                after_ms();
            });
}

void UsbHost::select_configuration() {
    uint64_t g = generation_;
    control(0x00, 9, 1, 0, 0, {}, [=, this](UsbHandshake h, const std::vector<uint8_t>&) {
        if (g != generation_) return;
        if (h != UsbHandshake::Ack) return fail("SET_CONFIGURATION refused");
        control(0xA1, 0x80, 0, 0, 28, {}, [=, this](UsbHandshake h2, const std::vector<uint8_t>& p) {
            if (g != generation_) return;
            // Bit 0 of the format mask at offset 2 means 16-bit blocks, the one kind take_block()
            // and push_out() handle.
            if (h2 != UsbHandshake::Ack || p.size() != 28 || le16(&p[0]) != 28 || !(le16(&p[2]) & 1)) {
                return fail("GET_NTB_PARAMETERS: no 16-bit blocks");
            }
            // The device gives 32-bit sizes, but 16-bit blocks hold lengths in 16 bits, so
            // 0x00010000 is stored as 0xFFFF.
            enum_.ntb_in_max = uint16_t(std::min<uint32_t>(le32(&p[4]), 0xFFFF));
            enum_.ntb_out_max = uint16_t(std::min<uint32_t>(le32(&p[16]), 0xFFFF));
            control(0x01, 11, 1, 1, 0, {}, [=, this](UsbHandshake h3, const std::vector<uint8_t>&) {
                if (g != generation_) return;
                if (h3 != UsbHandshake::Ack) return fail("SET_INTERFACE of the data interface refused");
                enum_.configured = true;
                // Set before the callback so that it can already send frames. The two calls after
                // it catch endpoints armed earlier, whose events had no effect while data_up_ was
                // false.
                data_up_ = true;
                if (enumerated_) {
                    enumerated_(enum_);
                }
                poll_data();
                push_out();
            });
        });
    });
}

// ---- Control transfers --------------------------------------------------------------------

void UsbHost::control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                      uint16_t length, std::vector<uint8_t> out, Done done) {
    Control c;
    c.setup[0] = request_type;
    c.setup[1] = request;
    c.setup[2] = uint8_t(value);
    c.setup[3] = uint8_t(value >> 8);
    c.setup[4] = uint8_t(index);
    c.setup[5] = uint8_t(index >> 8);
    c.setup[6] = uint8_t(length);
    c.setup[7] = uint8_t(length >> 8);
    c.out = std::move(out);
    c.done = std::move(done);
    controls_.push_back(std::move(c));
    // With nothing running the request starts inside this call, and done may be called before
    // control() returns, for example with NoDevice when there is no link.
    if (phase_ == Phase::Idle) {
        start_next();
    }
}

void UsbHost::start_next() {
    if (controls_.empty() || phase_ != Phase::Idle) {
        return;
    }
    if (!plugged_ || !connected_) {
        // finish() removes the front request and calls start_next() again, so a dead link empties
        // the queue one request at a time.
        finish(UsbHandshake::NoDevice);
        return;
    }
    const Control& c = controls_.front();
    in_data_.clear();
    out_done_ = 0;
    UsbHandshake h = usb_.setup(address_, c.setup);
    if (h != UsbHandshake::Ack) {
        finish(h);
        return;
    }
    // wLength and the direction bit choose the stage: SET_ADDRESS with length 0 goes straight to
    // StatusIn, a GET_DESCRIPTOR (0x80) to DataIn.
    uint16_t length = le16(&c.setup[6]);
    if (length == 0) {
        phase_ = Phase::StatusIn;
    } else if (c.setup[0] & 0x80) {
        phase_ = Phase::DataIn;
    } else {
        phase_ = Phase::DataOut;
    }
    arm_timeout();
    step();
}

void UsbHost::arm_timeout() {
    if (timeout_armed_) {
        cpu::cancel(timeout_event_);
    }
    timeout_armed_ = true;
    timeout_event_ = cpu::after_ns(kStageTimeoutNs, [this] {
        // Cleared first so that finish() does not cancel the event that is running. The requester
        // sees a timeout as Nak.
        timeout_armed_ = false;
        if (phase_ != Phase::Idle) {
            finish(UsbHandshake::Nak);
        }
    });
}

// Tries the current stage once; a NAK waits for the device to arm the endpoint.
void UsbHost::step() {
    if (phase_ == Phase::Idle || controls_.empty() || suspended_) {
        return;
    }
    Control& c = controls_.front();
    uint16_t length = le16(&c.setup[6]);
    switch (phase_) {
    case Phase::DataIn: {
        UsbInResult r = usb_.in(address_, 0);
        if (r.handshake == UsbHandshake::Nak) return;
        if (r.handshake != UsbHandshake::Ack) return finish(r.handshake);
        if (r.data.size() > kEp0Size) return fail("control IN packet longer than bMaxPacketSize0");
        in_data_.insert(in_data_.end(), r.data.begin(), r.data.end());
        if (in_data_.size() > length) return fail("control IN data longer than wLength");
        arm_timeout();
        // A packet under 64 bytes ends the data early: an 18-byte descriptor asked for with length
        // 64 takes one packet. 128 bytes against a length of 255 need two full packets and an
        // empty one.
        if (r.data.size() < kEp0Size || in_data_.size() == length) {
            phase_ = Phase::StatusOut;
        }
        // Tries the next packet or stage at once; if the device is not ready, the NAK ends the
        // recursion and on_armed() continues from the saved phase.
        return step();
    }
    case Phase::DataOut: {
        // A length of 100 goes as 64 and then 36 bytes. Where the caller gave fewer bytes than
        // wLength, zeros fill the rest.
        size_t chunk = std::min(kEp0Size, size_t(length) - out_done_);
        std::vector<uint8_t> data(chunk, 0);
        for (size_t i = 0; i < chunk && out_done_ + i < c.out.size(); i++) {
            data[i] = c.out[out_done_ + i];
        }
        UsbHandshake h = usb_.out(address_, 0, data.data(), data.size());
        if (h == UsbHandshake::Nak) return;
        if (h != UsbHandshake::Ack) return finish(h);
        out_done_ += chunk;
        arm_timeout();
        if (out_done_ >= length) {
            phase_ = Phase::StatusIn;
        }
        return step();
    }
    case Phase::StatusIn: {
        UsbInResult r = usb_.in(address_, 0);
        if (r.handshake == UsbHandshake::Nak) return;
        if (r.handshake == UsbHandshake::Ack && !r.data.empty()) return fail("status stage with data");
        return finish(r.handshake);
    }
    case Phase::StatusOut: {
        UsbHandshake h = usb_.out(address_, 0, nullptr, 0);
        if (h == UsbHandshake::Nak) return;
        return finish(h);
    }
    default:
        return;
    }
}

void UsbHost::finish(UsbHandshake result) {
    phase_ = Phase::Idle;
    if (timeout_armed_) {
        cpu::cancel(timeout_event_);
        timeout_armed_ = false;
    }
    if (controls_.empty()) {
        return;
    }
    // The request and its data are taken out before the callback, which may call control(): phase_
    // is already Idle, so that starts the next request and reuses in_data_. The start_next() below
    // then finds a stage running and returns.
    Control c = std::move(controls_.front());
    controls_.pop_front();
    std::vector<uint8_t> data = std::move(in_data_);
    if (c.done) {
        c.done(result, data);
    }
    start_next();
}

// ---- Frames ---------------------------------------------------------------------------------

void UsbHost::on_armed(bool in, unsigned ep) {
    if (!plugged_ || suspended_) {
        return;
    }
    if (ep == 0) {
        step();
    } else if (in) {
        poll_data();
    } else if (ep == (kDataOut & 0x0F)) {
        push_out();
    }
}

void UsbHost::poll_data() {
    if (!data_up_ || suspended_) {
        return;
    }
    // The notifications (connection, speed) are read and not acted on
    for (int guard = 0; guard < 4; guard++) {
        UsbInResult n = usb_.in(address_, kNotify & 0x0F);
        if (n.handshake != UsbHandshake::Ack) break;
    }
    for (int guard = 0; guard < 64; guard++) {
        UsbInResult r = usb_.in(address_, kDataIn & 0x0F);
        if (r.handshake != UsbHandshake::Ack) {
            return;
        }
        take_block(r.data);
    }
}

void UsbHost::take_block(const std::vector<uint8_t>& b) {
    auto bad = [this] { bad_blocks_++; };
    if (b.size() < 12 || le32(&b[0]) != 0x484D434E || le16(&b[4]) != 12) return bad();
    size_t block = le16(&b[8]);
    // Bytes after the stated block length are ignored; offsets are checked against that length,
    // not the size received.
    if (block > b.size() || block < 12) return bad();
    size_t ndp = le16(&b[10]);
    // Tables are chained by offset and 0 ends the chain. The limit of 8 stops a chain that points
    // back to itself.
    for (int tables = 0; ndp != 0 && tables < 8; tables++) {
        if (ndp % 4 != 0 || ndp + 16 > block || le32(&b[ndp]) != 0x304D434E) return bad();
        size_t table = le16(&b[ndp + 4]);
        // 16 bytes is the smallest table: 8 of header, one entry and the zero entry that ends the
        // list.
        if (table < 16 || ndp + table > block) return bad();
        for (size_t at = ndp + 8; at + 4 <= ndp + table; at += 4) {
            size_t index = le16(&b[at]), length = le16(&b[at + 2]);
            if (index == 0 || length == 0) break;
            // Frames delivered before a bad entry stay delivered and counted; the rest of the
            // block is dropped.
            if (index + length > block) return bad();
            frames_in_++;
            if (sink_) {
                sink_(std::vector<uint8_t>(b.begin() + index, b.begin() + index + length));
            }
        }
        ndp = le16(&b[ndp + 6]);
    }
}

bool UsbHost::send_frame(std::vector<uint8_t> frame) {
    // 1514 is a 14-byte Ethernet header plus 1500 bytes of payload. A true result means queued,
    // not that the device has the frame.
    if (!data_up_ || frame.empty() || frame.size() > 1514 || out_frames_.size() >= kOutQueueMax) {
        return false;
    }
    out_frames_.push_back(std::move(frame));
    push_out();
    return true;
}

// As many queued frames as fit one block, while the device takes blocks.
void UsbHost::push_out() {
    while (data_up_ && !suspended_ && !out_frames_.empty()) {
        size_t max = enum_.ntb_out_max != 0 ? enum_.ntb_out_max : 2048;
        auto block_size = [this](size_t n) {
            // Must match the layout built below: 12 bytes of header, 8 of table header, n entries
            // plus a zero entry, then frames at multiples of 4. Two 60-byte frames start at 32 and
            // 92 and end at 152.
            size_t at = 12 + 8 + 4 * (n + 1);
            for (size_t i = 0; i < n; i++) {
                at = ((at + 3) & ~size_t(3)) + out_frames_[i].size();
            }
            return at;
        };
        size_t count = 0;
        // With a limit of 2048, one 1514-byte frame needs 1542 bytes and two need 3062, so one
        // goes per block. At most 16 are packed.
        while (count < out_frames_.size() && count < 16 && block_size(count + 1) <= max) {
            count++;
        }
        if (count == 0) { // a frame no block of this device can carry
            out_frames_.pop_front();
            continue;
        }
        // Header, table, then the datagrams each at a multiple of 4
        size_t table_len = 8 + 4 * (count + 1);
        size_t at = 12 + table_len;
        // The zero fill supplies the closing table entry and the next-table offset of 0.
        std::vector<uint8_t> b(at, 0);
        put32(b, 0, 0x484D434E);
        put16(b, 4, 12);
        put16(b, 6, out_sequence_++);
        put16(b, 10, 12);
        put32(b, 12, 0x304D434E);
        put16(b, 16, uint16_t(table_len));
        for (size_t i = 0; i < count; i++) {
            at = (b.size() + 3) & ~size_t(3);
            b.resize(at, 0);
            const auto& f = out_frames_[i];
            put16(b, 20 + 4 * i, uint16_t(at));
            put16(b, 22 + 4 * i, uint16_t(f.size()));
            b.insert(b.end(), f.begin(), f.end());
        }
        put16(b, 8, uint16_t(b.size()));
        UsbHandshake h = usb_.out(address_, kDataOut & 0x0F, b.data(), b.size());
        if (h != UsbHandshake::Ack) {
            return; // the device arms its endpoint again: push_out runs then
        }
        // Frames leave the queue after the Ack, so a refused block is built again from the frames
        // still waiting.
        for (size_t i = 0; i < count; i++) {
            out_frames_.pop_front();
        }
        frames_out_ += count;
    }
}

} // namespace dolv::sim
