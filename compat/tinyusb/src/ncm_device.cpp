// The network class (CDC-NCM 1.0): Ethernet frames in NCM transfer blocks of 16-bit format
// (NTB16: a transfer header "NCMH", a datagram pointer table "NCM0", the datagrams), one frame per
// block towards the host and every frame of a block from it, handed to the application one at
// a time (the next after tud_network_recv_renew).

#include "tusb_private.h"

#include "FreeRTOS.h"
#include "task.h"

#include <string.h>

using namespace tusb_internal;

namespace {

// Carries Ethernet frames over two bulk pipes and tells the host about the link on a third,
// interrupt pipe. Selecting alternate 1 of the data interface opens the bulk pipes, arms the first
// receive and starts the notifications; alternate 0 closes them again. A received block stays in
// out_ntb while its datagrams are handed over one by one, and only then is the next block
// requested. Sending builds a block in in_ntb, which in_busy reserves until the transfer
// completes. All of this state lives in ncm, which ncmd_reset must initialise before use.
constexpr uint8_t kNotifyEp = 0x81;
constexpr uint8_t kDataInEp = 0x82;
constexpr uint8_t kDataOutEp = 0x02;
constexpr uint8_t kCommInterface = 0;
constexpr uint8_t kDataInterface = 1;

constexpr uint32_t kNtbMaxSize = 2048;
constexpr uint16_t kNdpAlignment = 4;
constexpr uint16_t kMaxDatagram = 1514;
constexpr uint32_t kNthSignature = 0x484D434E; // "NCMH"
constexpr uint32_t kNdpSignature = 0x304D434E; // "NCM0", no CRC
constexpr uint16_t kNthLength = 12;

enum : uint8_t {
    NCM_SET_ETHERNET_PACKET_FILTER = 0x43,
    NCM_GET_NTB_PARAMETERS = 0x80,
    NCM_GET_NTB_FORMAT = 0x83,
    NCM_SET_NTB_FORMAT = 0x84,
    NCM_GET_NTB_INPUT_SIZE = 0x85,
    NCM_SET_NTB_INPUT_SIZE = 0x86,
    NCM_GET_MAX_DATAGRAM_SIZE = 0x87,
    NCM_SET_MAX_DATAGRAM_SIZE = 0x88,
    NCM_GET_CRC_MODE = 0x89,
    NCM_SET_CRC_MODE = 0x8A,
};

enum : uint8_t { NOTIFY_NETWORK_CONNECTION = 0x00, NOTIFY_SPEED_CHANGE = 0x2A };

// One instance for one interface pair. in_busy is volatile because the sending side and the
// transfer completion both touch it.
struct {
    uint16_t notify_size, bulk_size;
    uint8_t alternate;
    bool notify_busy;
    uint8_t notify_step; // 0: connection, 1: speed, 2: done
    volatile bool in_busy;
    uint32_t in_max;     // the host's NTB input size
    uint16_t in_sequence;
    // The received block and the next datagram of its table to hand over.
    uint16_t out_length;
    uint16_t ndp;
    uint16_t next_entry;
    bool delivering;
    bool renewed;
} ncm;

alignas(4) uint8_t out_ntb[kNtbMaxSize];
alignas(4) uint8_t in_ntb[kNtbMaxSize];
alignas(4) uint8_t notify_buffer[16];
alignas(4) uint8_t control_buffer[32];

uint16_t le16(const uint8_t* p) {
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, (uint16_t)v);
    put16(p + 2, (uint16_t)(v >> 16));
}

// Sends one step per call: connection first, then speed. Each completion advances notify_step and
// calls here again, until step 2 ends the chain. The busy flag protects notify_buffer, which the
// controller is still reading while a notification is under way.
void send_notification(uint8_t rhport) {
    if (ncm.notify_busy || ncm.notify_step >= 2 || ncm.alternate != 1) {
        return;
    }
    memset(notify_buffer, 0, sizeof(notify_buffer));
    notify_buffer[0] = 0xA1;
    put16(&notify_buffer[4], kCommInterface);
    uint16_t length = 8;
    if (ncm.notify_step == 0) {
        notify_buffer[1] = NOTIFY_NETWORK_CONNECTION;
        put16(&notify_buffer[2], 1);
    } else {
        notify_buffer[1] = NOTIFY_SPEED_CHANGE;
        put16(&notify_buffer[6], 8);
        uint32_t bitrate = tud_speed_get() == TUSB_SPEED_HIGH ? 480000000U : 12000000U;
        put32(&notify_buffer[8], bitrate);
        put32(&notify_buffer[12], bitrate);
        length = 16;
    }
    ncm.notify_busy = true;
    dcd_edpt_xfer(rhport, kNotifyEp, notify_buffer, length);
}

// Overwrites out_ntb, so no datagram of the old block may still be in use. Clearing out_length
// marks that no block is held.
void receive_next_block(uint8_t rhport) {
    ncm.out_length = 0;
    ncm.ndp = 0;
    ncm.next_entry = 0;
    dcd_edpt_xfer(rhport, kDataOutEp, out_ntb, (uint16_t)kNtbMaxSize);
}

// The datagram table entry at `entry` of the current block, checked against the block; false
// at the table's end or on a malformed entry.
bool datagram_at(uint16_t entry, uint16_t* index, uint16_t* length) {
    // With the table at 12 and a table length of 16, entry 0 is at 20 and entry 1 at 24; entry 2
    // at 28 would pass the end and is refused. Sums are made in 32 bits, so an index of 65000 plus
    // a length of 1000 fails the bound instead of wrapping to 464.
    uint32_t table_length = le16(&out_ntb[ncm.ndp + 4]);
    uint32_t at = (uint32_t)ncm.ndp + 8U + 4U * entry;
    if (at + 4 > (uint32_t)ncm.ndp + table_length || at + 4 > ncm.out_length) {
        return false;
    }
    *index = le16(&out_ntb[at]);
    *length = le16(&out_ntb[at + 2]);
    if (*index == 0 || *length == 0) {
        return false;
    }
    return (uint32_t)*index + *length <= ncm.out_length && *length <= kMaxDatagram;
}

// Hands datagrams over while the application renews at once; waits otherwise.
void deliver(uint8_t rhport) {
    // tud_network_recv_cb may renew before it returns, which comes back into this code; the flag
    // leaves that datagram to the loop already running instead of recursing.
    if (ncm.delivering) {
        return;
    }
    ncm.delivering = true;
    for (;;) {
        uint16_t index, length;
        if (ncm.out_length == 0 || !datagram_at(ncm.next_entry, &index, &length)) {
            ncm.delivering = false;
            if (ncm.alternate == 1) {
                // The first unusable entry ends the block, including whatever entries follow it.
                receive_next_block(rhport);
            }
            return;
        }
        ncm.renewed = false;
        // Advanced before the callback, so a renewal that comes later resumes at the following
        // datagram.
        ncm.next_entry++;
        tud_network_recv_cb(&out_ntb[index], length);
        if (!ncm.renewed) {
            ncm.delivering = false; // the application renews later
            return;
        }
    }
}

// A block from the host: its header and first datagram table checked, or dropped.
void take_block(uint8_t rhport, uint16_t len) {
    ncm.out_length = len;
    // The length test comes first: a block shorter than 20 bytes would leave the later tests
    // reading bytes of an earlier one.
    bool ok = len >= kNthLength + 8 && le32(&out_ntb[0]) == kNthSignature &&
              le16(&out_ntb[4]) == kNthLength && le16(&out_ntb[8]) <= len;
    if (ok) {
        uint16_t block = le16(&out_ntb[8]);
        // A stated length below what arrived cuts off trailing bytes; zero leaves the received
        // length in force.
        if (block != 0 && block < len) {
            ncm.out_length = block;
        }
        ncm.ndp = le16(&out_ntb[10]);
        // The table's start must lie inside the block before its signature is read. Its length of
        // at least 16 covers an 8-byte head, one entry and the terminator.
        ok = ncm.ndp % kNdpAlignment == 0 && ncm.ndp >= kNthLength &&
             (uint32_t)ncm.ndp + 8 <= ncm.out_length && le32(&out_ntb[ncm.ndp]) == kNdpSignature &&
             le16(&out_ntb[ncm.ndp + 4]) >= 16;
    }
    if (!ok) {
        receive_next_block(rhport);
        return;
    }
    ncm.next_entry = 0;
    deliver(rhport);
}

} // namespace

namespace tusb_internal {

void ncmd_reset(void) {
    memset(&ncm, 0, sizeof(ncm));
    ncm.in_max = kNtbMaxSize;
}

// Walks the descriptors by their own length byte; a zero length stops the loop, which would
// otherwise stay in place. Only the interrupt pipe opens here, since the data pipes wait for
// alternate 1. The IN pipe's packet size serves both bulk directions.
void ncmd_open(uint8_t rhport, const uint8_t* configuration, uint16_t length) {
    // The endpoints' packet sizes, from the configuration the host chose
    for (uint16_t i = 0; i + 1 < length && configuration[i] != 0; i = (uint16_t)(i + configuration[i])) {
        if (configuration[i + 1] == TUSB_DESC_ENDPOINT && i + 7 <= length) {
            uint8_t addr = configuration[i + 2];
            uint16_t size = le16(&configuration[i + 4]);
            if (addr == kNotifyEp) {
                ncm.notify_size = size;
            } else if (addr == kDataInEp) {
                ncm.bulk_size = size;
            }
        }
    }
    dcd_edpt_open(rhport, kNotifyEp, 3, ncm.notify_size);
}

bool ncmd_set_interface(uint8_t rhport, uint8_t interface, uint8_t alternate) {
    if (interface == kCommInterface) {
        return alternate == 0;
    }
    if (interface != kDataInterface || alternate > 1) {
        return false;
    }
    if (alternate == ncm.alternate) {
        return true;
    }
    ncm.alternate = alternate;
    if (alternate == 1) {
        dcd_edpt_open(rhport, kDataInEp, 2, ncm.bulk_size);
        dcd_edpt_open(rhport, kDataOutEp, 2, ncm.bulk_size);
        // A block cut off by an earlier close gets no completion, so the flag is released here,
        // before the application is told it may start.
        ncm.in_busy = false;
        ncm.notify_step = 0;
        tud_network_init_cb();
        receive_next_block(rhport);
        send_notification(rhport);
    } else {
        // Back to the alternate without endpoints: the data pipes go
        uint16_t notify = ncm.notify_size, bulk = ncm.bulk_size;
        // Closing takes down every endpoint but 0, so the interrupt pipe has to be opened again.
        // The sizes are saved around ncmd_reset, which zeroes them, because ncmd_open does not run
        // again on this path.
        dcd_edpt_close_all(rhport);
        dcd_edpt_open(rhport, kNotifyEp, 3, notify);
        ncmd_reset();
        ncm.notify_size = notify;
        ncm.bulk_size = bulk;
    }
    return true;
}

uint8_t ncmd_get_interface(uint8_t interface) {
    return interface == kDataInterface ? ncm.alternate : 0;
}

bool ncmd_control_setup(uint8_t rhport, const tusb_control_request_t* r) {
    if ((r->bmRequestType & 0x1F) != 1 || (r->wIndex & 0xFF) != kCommInterface) {
        return false;
    }
    switch (r->bRequest) {
    case NCM_GET_NTB_PARAMETERS: {
        uint8_t* p = control_buffer;
        memset(p, 0, 28);
        put16(p + 0, 28);
        put16(p + 2, 1); // 16-bit blocks only
        put32(p + 4, kNtbMaxSize);
        put16(p + 8, 4); // datagrams start at multiples of 4
        put16(p + 10, 0);
        put16(p + 12, kNdpAlignment);
        put32(p + 16, kNtbMaxSize);
        put16(p + 20, 4);
        put16(p + 22, 0);
        put16(p + 24, kNdpAlignment);
        put16(p + 26, 0); // no limit of datagrams per block
        return tud_control_xfer(rhport, r, p, 28);
    }
    case NCM_GET_NTB_FORMAT:
        put16(control_buffer, 0);
        return tud_control_xfer(rhport, r, control_buffer, 2);
    case NCM_SET_NTB_FORMAT:
        return r->wValue == 0 && tud_control_xfer(rhport, r, nullptr, 0);
    case NCM_GET_NTB_INPUT_SIZE:
        put32(control_buffer, ncm.in_max);
        return tud_control_xfer(rhport, r, control_buffer, 4);
    case NCM_SET_NTB_INPUT_SIZE:
        // The data has not arrived yet: this accepts the request and names the buffer, and
        // ncmd_control_complete reads the size from it afterwards.
        return r->wLength >= 4 && r->wLength <= 8 &&
               tud_control_xfer(rhport, r, control_buffer, r->wLength);
    case NCM_GET_MAX_DATAGRAM_SIZE:
        put16(control_buffer, kMaxDatagram);
        return tud_control_xfer(rhport, r, control_buffer, 2);
    case NCM_SET_MAX_DATAGRAM_SIZE:
        return r->wLength == 2 && tud_control_xfer(rhport, r, control_buffer, 2);
    case NCM_GET_CRC_MODE:
        put16(control_buffer, 0);
        return tud_control_xfer(rhport, r, control_buffer, 2);
    case NCM_SET_CRC_MODE:
        return r->wValue == 0 && tud_control_xfer(rhport, r, nullptr, 0);
    case NCM_SET_ETHERNET_PACKET_FILTER:
        return tud_control_xfer(rhport, r, nullptr, 0);
    default:
        return false;
    }
}

void ncmd_control_complete(uint8_t, const tusb_control_request_t* r) {
    if (r->bRequest == NCM_SET_NTB_INPUT_SIZE) {
        // The lower limit is 12 + 16 + 1514 = 1542 bytes. A request for 1024 therefore becomes
        // 1542, 1800 stays, and 4096 becomes 2048, the size of in_ntb.
        uint32_t size = le32(control_buffer);
        // A host that asks for smaller blocks than a frame needs is held to what fits one
        ncm.in_max = size < kNthLength + 16 + kMaxDatagram ? kNthLength + 16 + kMaxDatagram
                     : size > kNtbMaxSize                  ? kNtbMaxSize
                                                           : size;
    }
}

void ncmd_xfer_complete(uint8_t rhport, uint8_t ep_addr, uint16_t len) {
    if (ep_addr == kNotifyEp) {
        ncm.notify_busy = false;
        ncm.notify_step++;
        send_notification(rhport);
    } else if (ep_addr == kDataInEp) {
        ncm.in_busy = false;
    } else if (ep_addr == kDataOutEp) {
        take_block(rhport, len);
    }
}

} // namespace tusb_internal

void tud_network_recv_renew(void) {
    // Inside the receive callback this only sets the flag and deliver's loop goes on; called
    // later, it restarts delivery itself.
    ncm.renewed = true;
    if (!ncm.delivering) {
        deliver(0);
    }
}

// Only a snapshot: tud_network_xmit tests again, and drops the frame without calling back if the
// pipe was taken in between.
bool tud_network_can_xmit(uint16_t size) {
    // Header, a table of one datagram and its terminator, the frame
    return ncm.alternate == 1 && !ncm.in_busy && (uint32_t)size + kNthLength + 16 <= ncm.in_max;
}

void tud_network_xmit(void* ref, uint16_t arg) {
    // Testing and claiming in_busy in one critical section keeps two tasks from both filling
    // in_ntb. The frame is copied outside it, so interrupts are not held off for that long; the
    // claim lasts until the IN transfer completes.
    taskENTER_CRITICAL();
    bool busy = ncm.in_busy || ncm.alternate != 1;
    if (!busy) {
        ncm.in_busy = true;
    }
    taskEXIT_CRITICAL();
    if (busy) {
        return;
    }
    constexpr uint16_t ndp = kNthLength;
    constexpr uint16_t datagram = ndp + 16;
    uint16_t length = tud_network_xmit_cb(&in_ntb[datagram], ref, arg);
    if (length > kMaxDatagram) {
        length = kMaxDatagram;
    }
    // The frame sits at offset 28, after the 12-byte header and the 16-byte table, so a 60-byte
    // frame makes a block of 88 bytes.
    uint16_t block = (uint16_t)(datagram + length);
    put32(&in_ntb[0], kNthSignature);
    put16(&in_ntb[4], kNthLength);
    // Counts blocks and wraps from 65535 to 0.
    put16(&in_ntb[6], ncm.in_sequence++);
    put16(&in_ntb[8], block);
    put16(&in_ntb[10], ndp);
    put32(&in_ntb[ndp], kNdpSignature);
    put16(&in_ntb[ndp + 4], 16);
    put16(&in_ntb[ndp + 6], 0);
    put16(&in_ntb[ndp + 8], datagram);
    put16(&in_ntb[ndp + 10], length);
    // The zero index and length form the terminating entry that ends the table for the receiver.
    put16(&in_ntb[ndp + 12], 0);
    put16(&in_ntb[ndp + 14], 0);
    // Keeps the register writes that start the transfer together, so another task cannot come in
    // between.
    taskENTER_CRITICAL();
    dcd_edpt_xfer(0, kDataInEp, in_ntb, block);
    taskEXIT_CRITICAL();
}
