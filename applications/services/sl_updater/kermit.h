/**
 * @file kermit.h
 * A minimal Kermit sender: one file, named "FIRMWA.RPS", in long data packets.
 *
 * The sender sends the send-init packet, takes the receiver's limits from its acknowledgement,
 * then sends the file header, the data, the end-of-file and the break packet, each after the
 * previous one was acknowledged. It never retransmits: a negative acknowledgement or any protocol
 * error ends the transfer as failed (the caller starts the whole transfer again).
 *
 * Packets carry the type-1 block check. File data is sent with control prefixing ('#'), without
 * eighth-bit prefixing or repeat counts, so the line must carry eight data bits.
 *
 * The sender reads the file and writes the line through the two operations it is given, and is
 * fed what the line received. Not thread-safe: one thread drives it.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2, /**< not entered */
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

/** Where the receiver of the receiver's packets stands. */
typedef enum {
    KERMIT_PACKET_STATE_ERROR = 0,
    KERMIT_PACKET_STATE_WAIT_MARK = 1,
    KERMIT_PACKET_STATE_WAIT_LEN = 2,
    KERMIT_PACKET_STATE_WAIT_SEQ = 3,
    KERMIT_PACKET_STATE_WAIT_TYPE = 4,
    KERMIT_PACKET_STATE_WAIT_CONTENTS = 5,
    KERMIT_PACKET_STATE_WAIT_CHECKSUM = 6,
    KERMIT_PACKET_STATE_WAIT_END = 7,
} kermit_packet_state_t;

typedef struct {
    /** Reads up to `size` bytes of the file; returns the bytes read (0 at its end). */
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t size);
    /** Writes `size` bytes to the line; returns the bytes written. */
    size_t (*comms_send)(void* context, const uint8_t* data, size_t size);
} kermit_io_t;

/** The packet being received. */
typedef struct {
    struct {
        uint8_t* data; /**< null while no data is expected */
        size_t size;   /**< data bytes stored so far */
    } contents;
    uint8_t type;
    kermit_packet_state_t state;
    uint8_t seq;
    uint32_t len; /**< data bytes still expected */
    uint8_t checksum;
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;     /**< longest normal packet the receiver takes (94 at first) */
    uint32_t max_ext_packet_length; /**< long-packet data limit (9024 at first) */
    uint8_t seq_counter;            /**< sequence number of the next packet sent, 0 to 63 */
    kermit_io_t io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
} kermit_t;

/** A sender in the reset state. The io table's operations must both be set. */
kermit_t* kermit_alloc(const kermit_io_t* io, void* context);
void kermit_free(kermit_t* kermit);

/** Sequence 0, limits 94 and 9024, receive state WAIT_MARK, transfer IDLE; a half-received
 * packet is dropped. */
void kermit_reset_state(kermit_t* kermit);

/** Sends the send-init packet (the receiver's time-out field set to `timeout_seconds`, at most
 * 94). The sender must be IDLE. False when the line did not take the packet. */
bool kermit_start(kermit_t* kermit, uint8_t timeout_seconds);

/** Feeds received bytes one by one; false as soon as one is refused (the transfer has failed,
 * and only a reset starts a new one). */
bool kermit_feed_serial_data(kermit_t* kermit, const uint8_t* data, size_t count);

/** True until the transfer is done (also while it is idle). */
bool kermit_is_active(const kermit_t* kermit);

#ifdef __cplusplus
}
#endif
