/*
 * Moves a known byte pattern over a TCP connection between two threads of the same firmware and
 * reports how it went. The calling thread is the server: it listens first, then starts the client
 * thread, checks each byte it receives by recomputing the pattern from its offset, and answers
 * with its byte count. The client sends, reads that count and waits for the close. Both threads
 * register with the network before their first socket call and deregister at the end.
 */
#include "loopback.h"

#include "network.h"

#include "lwip/sockets.h"

#include "tovu/core/check.h"
#include "tovu/core/thread.h"

#include <algorithm>
#include <vector>

namespace loopback {

namespace {

// The product alone repeats every 256 bytes; the shifted term adds one per 512, so data displaced
// by 512 bytes shows up. Byte 0 is 0, while byte 512 is 67072 + 1, which truncates to 1.
uint8_t pattern_byte(uint64_t i) {
    return (uint8_t)(i * 131 + (i >> 9));
}

sockaddr_in loopback_address(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_len = sizeof addr;
    addr.sin_family = AF_INET;
    addr.sin_port = lwip_htons(port);
    addr.sin_addr.s_addr = lwip_htonl(INADDR_LOOPBACK);
    return addr;
}

struct Client {
    uint16_t port;
    size_t bytes;
    size_t chunk;
    bool answered = false;
};

int32_t client_thread(void* context) {
    Client* c = (Client*)context;
    network_init_current_thread(nullptr);
    int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback_address(c->port);
    if (s >= 0 && lwip_connect(s, (sockaddr*)&to, sizeof to) == 0) {
        std::vector<uint8_t> chunk(c->chunk);
        size_t sent = 0;
        while (sent < c->bytes) {
            // A send may take fewer than n bytes, so each round refills the chunk from the offset
            // actually reached.
            size_t n = std::min(c->chunk, c->bytes - sent);
            for (size_t i = 0; i < n; ++i) {
                chunk[i] = pattern_byte(sent + i);
            }
            ssize_t w = lwip_send(s, chunk.data(), n, 0);
            if (w <= 0) {
                break;
            }
            sent += (size_t)w;
        }
        // The server's count (its 8 bytes may come in pieces), then its close
        uint64_t count = 0;
        size_t got = 0;
        while (got < sizeof count) {
            ssize_t n = lwip_recv(s, (uint8_t*)&count + got, sizeof count - got, 0);
            if (n <= 0) {
                break;
            }
            got += (size_t)n;
        }
        // The order matters: the last receive reuses count as its buffer, so the comparison comes
        // first. A result of 0 there is the server's orderly close.
        c->answered = sent == c->bytes && got == sizeof count && count == c->bytes &&
                      lwip_recv(s, &count, sizeof count, 0) == 0;
    }
    if (s >= 0) {
        lwip_close(s);
    }
    network_deinit_current_thread(nullptr);
    return 0;
}

} // namespace

Transfer tcp_transfer(uint16_t port, size_t bytes, size_t chunk) {
    Transfer t;
    network_init_current_thread(nullptr);
    int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    tovu_check(listener >= 0);
    int one = 1;
    lwip_setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = loopback_address(port);
    tovu_check(lwip_bind(listener, (sockaddr*)&addr, sizeof addr) == 0);
    tovu_check(lwip_listen(listener, 1) == 0);

    Client client{port, bytes, chunk};
    TovuThread* thread = tovu_thread_alloc_ex("Client", 4096, client_thread, &client);
    tovu_thread_start(thread);

    int conn = lwip_accept(listener, nullptr, nullptr);
    if (conn >= 0) {
        std::vector<uint8_t> buffer(1460);
        t.intact = true;
        // Stops at the expected size instead of waiting for the client's close, which comes only
        // after the client has read the answer.
        while (t.received < bytes) {
            ssize_t n = lwip_recv(conn, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                t.intact = t.intact && buffer[(size_t)i] == pattern_byte(t.received + (uint64_t)i);
            }
            t.received += (uint64_t)n;
        }
        lwip_send(conn, &t.received, sizeof t.received, 0);
        lwip_close(conn);
    }
    // The client's record lives on this stack, so the thread must have ended before its result is
    // read or this function returns.
    tovu_thread_join(thread);
    tovu_thread_free(thread);
    t.answered = client.answered;
    lwip_close(listener);
    network_deinit_current_thread(nullptr);
    return t;
}

} // namespace loopback
