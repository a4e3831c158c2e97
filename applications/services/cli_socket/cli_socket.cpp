#include "cli_socket.h"

#include "cli_socket_telnet.h"

#include "api_access.h"
#include "cli_m47.h"
#include "cli_shell.h"
#include "network.h"
#include "pipe.h"
#include "usb_network.h"

#include "lwip/ip_addr.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"

#include "tovu/core/check.h"
#include "tovu/core/event_flag.h"
#include "tovu/core/event_loop.h"
#include "tovu/core/event_loop_timer.h"
#include "tovu/core/kernel.h"
#include "tovu/core/log.h"
#include "tovu/core/record.h"
#include "tovu/core/semaphore.h"
#include "tovu/core/thread.h"

#include <stdlib.h>
#include <string.h>

#define TAG "CliSocketServer"

#define CLI_SOCKET_PORT 23
#define CLI_SOCKET_BACKLOG 32
#define CLI_SOCKET_CLIENTS_MAX 4U
#define CLI_SOCKET_CLIENT_STACK 2048U
#define CLI_SOCKET_PIPE_SIZE 1024U
#define CLI_SOCKET_PIPE_TRIGGER 1U
// What the peer may have sent beyond the pipe's room: the stack's receive window, which only
// reopens as bytes reach the pipe.
#define CLI_SOCKET_HELD_SIZE TCP_WND
// Bytes taken from the pipe for one write (each 0xFF may double in telnet mode).
#define CLI_SOCKET_COPY_CHUNK 512U
// Bytes of a received buffer filtered at a time.
#define CLI_SOCKET_RX_CHUNK 64U
#define CLI_SOCKET_KEY_TIMEOUT_MS 30000U
// Our own bit of the event flag: received bytes reached the pipe (read while a key is awaited).
#define CLI_SOCKET_EVENT_INPUT 8U

static const char* const kTooMany = "Too many connections: at most 4 at a time\r\n";
static const char* const kNoMemory = "Not enough memory for another connection\r\n";
static const char* const kRefused =
    "Refused: the command line is open to the USB network only\r\n";
static const char* const kKeyPrompt = "Key: ";
static const char* const kWrongKey = "\r\nWrong key\r\n";
static const char* const kNoKey = "\r\nNo key given\r\n";

typedef struct {
    UsbNetwork* usb_network;
    uint32_t clients; // clients from accept to the end of their teardown (critical section)
} CliSocketServer;

static CliSocketServer cli_socket_server;

struct CliSocketClient {
    struct tcp_pcb* socket;         // none once closed or failed
    TovuSemaphore* tcpip_semaphore; // released when a posted call has finished
    TovuSemaphore* tx_semaphore;    // taken (count 1): a write is in flight
    TovuEventLoop* event_loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* main_registry;
    CliShell* shell;
    TovuEventFlag* event_flag;

    TovuThread* thread;
    char remote[IP4ADDR_STRLEN_MAX];
    uint16_t remote_port;
    bool admitted; // arrived at the USB network's address from its computer, or on loopback

    // TCP/IP thread only: received bytes the pipe had no room for, not yet acknowledged to the
    // stack, and output the stack did not take.
    uint8_t* held;
    size_t held_start;
    size_t held_length;
    uint32_t held_dropped;
    bool holding; // held_length is not 0; read by the client thread (critical section)
    uint8_t pending[2 * CLI_SOCKET_COPY_CHUNK];
    size_t pending_length;
    CliSocketTelnet telnet;

    // Client thread only: the access setting, shared with the web server (a client that the
    // addresses do not admit opens it), and the key typed at the prompt.
    ApiAccess* access;
    TovuEventLoopTimer* key_timer;
    char key[API_ACCESS_KEY_LENGTH_MAX + 1];
    size_t key_length;
    bool key_too_long;
    bool key_awaited;
};

static void cli_socket_count_client(int32_t change) {
    TOVU_CRITICAL_ENTER();
    cli_socket_server.clients = uint32_t(int32_t(cli_socket_server.clients) + change);
    TOVU_CRITICAL_EXIT();
}

static uint32_t cli_socket_clients(void) {
    TOVU_CRITICAL_ENTER();
    uint32_t clients = cli_socket_server.clients;
    TOVU_CRITICAL_EXIT();
    return clients;
}

// ---- Admission ---------------------------------------------------------------------------------

// True for a connection that may have its shell without a key: it arrived at the USB network's
// own address from an address the network's DHCP server hands out, or at the loopback interface
// from the device itself. TCP/IP thread.
static bool cli_socket_is_admitted_by_address(const struct tcp_pcb* pcb) {
    UsbNetwork* usb = cli_socket_server.usb_network;
    return usb != NULL &&
           usb_network_is_trusted_peer(usb, ip_2_ip4(&pcb->local_ip), ip_2_ip4(&pcb->remote_ip));
}

// ---- TCP/IP thread -----------------------------------------------------------------------------

// Sends one line and closes a connection that gets no client. The result is the accept's.
static err_t cli_socket_refuse(struct tcp_pcb* pcb, const char* line) {
    if (tcp_sndbuf(pcb) >= strlen(line)) {
        (void)tcp_write(pcb, line, u16_t(strlen(line)), TCP_WRITE_FLAG_COPY);
        (void)tcp_output(pcb);
    }
    err_t err = tcp_close(pcb);
    if (err != ERR_OK) {
        TOVU_LOG_W(TAG, "tcp_close failed with err %d, aborting", int(err));
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    return ERR_OK;
}

static void cli_socket_set_holding(CliSocketClient* client) {
    TOVU_CRITICAL_ENTER();
    client->holding = client->held_length != 0;
    TOVU_CRITICAL_EXIT();
}

static bool cli_socket_is_holding(CliSocketClient* client) {
    TOVU_CRITICAL_ENTER();
    bool holding = client->holding;
    TOVU_CRITICAL_EXIT();
    return holding;
}

static void cli_socket_recved(CliSocketClient* client, size_t length) {
    while (length != 0 && client->socket != NULL) {
        u16_t piece = length > 0xFFFFU ? u16_t(0xFFFFU) : u16_t(length);
        tcp_recved(client->socket, piece);
        length -= piece;
    }
}

// Moves held bytes into the pipe as far as it has room; acknowledges what moved.
static void cli_socket_feed_held(CliSocketClient* client) {
    if (client->held_length == 0) {
        return;
    }
    size_t sent = pipe_send_timeout(client->own_pipe, client->held + client->held_start,
                                    client->held_length, 0);
    client->held_start += sent;
    client->held_length -= sent;
    if (sent != 0) {
        tovu_event_flag_set(client->event_flag, CLI_SOCKET_EVENT_INPUT);
    }
    if (client->held_length == 0) {
        client->held_start = 0;
    }
    cli_socket_set_holding(client);
    cli_socket_recved(client, sent);
}

// Takes received bytes for the shell: into the pipe what fits (when nothing older waits), the
// rest held. Returns the bytes that reached the pipe.
static size_t cli_socket_take(CliSocketClient* client, const uint8_t* data, size_t length) {
    size_t sent = 0;
    if (client->held_length == 0) {
        sent = pipe_send_timeout(client->own_pipe, data, length, 0);
        if (sent != 0) {
            tovu_event_flag_set(client->event_flag, CLI_SOCKET_EVENT_INPUT);
        }
    }
    size_t rest = length - sent;
    if (rest == 0) {
        return sent;
    }
    if (client->held_start + client->held_length + rest > CLI_SOCKET_HELD_SIZE) {
        memmove(client->held, client->held + client->held_start, client->held_length);
        client->held_start = 0;
    }
    size_t room = CLI_SOCKET_HELD_SIZE - client->held_length;
    size_t keep = rest < room ? rest : room;
    memcpy(client->held + client->held_start + client->held_length, data + sent, keep);
    client->held_length += keep;
    cli_socket_set_holding(client);
    if (keep < rest) {
        // The window bounds what the peer may send, so this does not happen; if it did, the
        // bytes are dropped and acknowledged rather than left to close the window for good.
        client->held_dropped += uint32_t(rest - keep);
        return sent + (rest - keep);
    }
    return sent;
}

static err_t cli_socket_recv_callback(void* arg, struct tcp_pcb* pcb, struct pbuf* p, err_t err) {
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    if (p == NULL) {
        tovu_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
        return ERR_OK;
    }
    if (err != ERR_OK) {
        pbuf_free(p);
        return ERR_OK;
    }
    uint8_t data[CLI_SOCKET_RX_CHUNK];
    uint8_t reply[CLI_SOCKET_TELNET_REPLY_MAX(CLI_SOCKET_RX_CHUNK)];
    size_t acknowledged = 0;
    bool replied = false;
    for (struct pbuf* q = p; q != NULL; q = q->next) {
        const uint8_t* payload = static_cast<const uint8_t*>(q->payload);
        for (size_t at = 0; at < q->len; at += CLI_SOCKET_RX_CHUNK) {
            size_t piece = q->len - at < CLI_SOCKET_RX_CHUNK ? q->len - at : CLI_SOCKET_RX_CHUNK;
            size_t reply_length = 0;
            size_t n =
                cli_socket_telnet_input(&client->telnet, payload + at, piece, data, reply,
                                        &reply_length);
            if (reply_length != 0 && tcp_sndbuf(pcb) >= reply_length) {
                replied |= tcp_write(pcb, reply, u16_t(reply_length), TCP_WRITE_FLAG_COPY) ==
                           ERR_OK;
            }
            // Telnet's own bytes are taken at once; the shell's when they reach the pipe
            acknowledged += piece - n + cli_socket_take(client, data, n);
        }
    }
    pbuf_free(p);
    cli_socket_recved(client, acknowledged);
    if (replied) {
        (void)tcp_output(pcb);
    }
    return ERR_OK;
}

static err_t cli_socket_sent_callback(void* arg, struct tcp_pcb* pcb, u16_t length) {
    (void)pcb;
    (void)length;
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    tovu_event_flag_set(client->event_flag, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

// The stack has freed the connection.
static void cli_socket_err_callback(void* arg, err_t err) {
    (void)err;
    CliSocketClient* client = static_cast<CliSocketClient*>(arg);
    client->socket = NULL;
    tovu_event_flag_set(client->event_flag, CliSocketClientEventDisconnected);
}

static bool cli_socket_write(CliSocketClient* client, const uint8_t* data, size_t length,
                             bool more) {
    u8_t flags = TCP_WRITE_FLAG_COPY | (more ? TCP_WRITE_FLAG_MORE : 0);
    return tcp_write(client->socket, data, u16_t(length), flags) == ERR_OK;
}

// Shell to network. A write marks itself in flight until the sent callback; with `flush` (the
// last copy before the close) everything that fits is queued at once.
static void cli_socket_copy(CliSocketClient* client, bool flush) {
    struct tcp_pcb* pcb = client->socket;
    if (pcb == NULL) {
        TOVU_LOG_E(TAG, "Socket is null, not copying sh->cl");
        return;
    }
    if (pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT) {
        TOVU_LOG_E(TAG, "%s:%d not established: %d", client->remote, int(client->remote_port),
                   int(pcb->state));
        return;
    }
    bool wrote = false;
    do {
        const bool escape = client->telnet.mode == CliSocketTelnetModeTelnet;
        size_t room = tcp_sndbuf(pcb);
        if (client->pending_length != 0) {
            // Output the stack refused last time goes first
            if (room < client->pending_length ||
                (!flush && !wrote && tovu_semaphore_release(client->tx_semaphore) != TovuStatusOk)) {
                break;
            }
            if (!cli_socket_write(client, client->pending, client->pending_length, true)) {
                if (!wrote && !flush) {
                    (void)tovu_semaphore_acquire(client->tx_semaphore, 0);
                }
                break;
            }
            client->pending_length = 0;
            wrote = true;
            continue;
        }
        size_t waiting = pipe_bytes_available(client->own_pipe);
        size_t count = escape ? room / 2 : room;
        count = count < waiting ? count : waiting;
        count = count < CLI_SOCKET_COPY_CHUNK ? count : CLI_SOCKET_COPY_CHUNK;
        if (count == 0) {
            break;
        }
        if (!flush && !wrote && tovu_semaphore_release(client->tx_semaphore) != TovuStatusOk) {
            break; // a write is in flight: its sent callback copies again
        }
        uint8_t raw[CLI_SOCKET_COPY_CHUNK];
        count = pipe_receive_timeout(client->own_pipe, raw, count, 0);
        size_t length = cli_socket_telnet_output(&client->telnet, raw, count, client->pending);
        if (cli_socket_write(client, client->pending, length, waiting > count)) {
            length = 0;
            wrote = true;
        } else if (!wrote && !flush) {
            (void)tovu_semaphore_acquire(client->tx_semaphore, 0);
        }
        client->pending_length = length;
        if (length != 0) {
            break;
        }
    } while (flush);
    if (wrote) {
        (void)tcp_output(pcb);
    }
}

// Posted calls: each releases the waiting client thread when done.

static void cli_socket_tcpip_copy(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    cli_socket_copy(client, false);
    tovu_semaphore_release(client->tcpip_semaphore);
}

static void cli_socket_tcpip_feed(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    cli_socket_feed_held(client);
    tovu_semaphore_release(client->tcpip_semaphore);
}

// The client thread runs: what arrived before it had its loop reaches the pipe as far as it fits.
static void cli_socket_tcpip_setup(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    cli_socket_feed_held(client);
    tovu_semaphore_release(client->tcpip_semaphore);
}

static void cli_socket_tcpip_close(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    struct tcp_pcb* pcb = client->socket;
    if (pcb != NULL) {
        cli_socket_copy(client, true);
        // Bytes nobody will read are taken, so that the close is an orderly one
        cli_socket_recved(client, client->held_length);
        client->held_length = 0;
        tcp_arg(pcb, NULL);
        tcp_recv(pcb, NULL);
        tcp_sent(pcb, NULL);
        tcp_err(pcb, NULL);
        err_t err = tcp_close(pcb);
        if (err != ERR_OK) {
            TOVU_LOG_W(TAG, "tcp_close failed with err %d, aborting", int(err));
            tcp_abort(pcb);
        }
        client->socket = NULL;
    }
    tovu_semaphore_release(client->tcpip_semaphore);
}

static void cli_socket_client_free(CliSocketClient* client) {
    if (client->own_pipe != NULL) {
        pipe_free(client->own_pipe);
    }
    if (client->shell_pipe != NULL) {
        pipe_free(client->shell_pipe);
    }
    if (client->event_flag != NULL) {
        tovu_event_flag_free(client->event_flag);
    }
    if (client->tx_semaphore != NULL) {
        tovu_semaphore_free(client->tx_semaphore);
    }
    if (client->tcpip_semaphore != NULL) {
        tovu_semaphore_free(client->tcpip_semaphore);
    }
    free(client->held);
    free(client);
}

// What the TCP/IP thread needs from the first byte on; null when memory is short.
static CliSocketClient* cli_socket_client_alloc(struct tcp_pcb* pcb) {
    CliSocketClient* client = static_cast<CliSocketClient*>(calloc(1, sizeof(CliSocketClient)));
    if (client == NULL) {
        return NULL;
    }
    client->held = static_cast<uint8_t*>(malloc(CLI_SOCKET_HELD_SIZE));
    if (client->held == NULL) {
        free(client);
        return NULL;
    }
    client->socket = pcb;
    client->tcpip_semaphore = tovu_semaphore_alloc(1, 0);
    client->tx_semaphore = tovu_semaphore_alloc(1, 0);
    client->event_flag = tovu_event_flag_alloc();
    PipeSideBundle pipe = pipe_alloc(CLI_SOCKET_PIPE_SIZE, CLI_SOCKET_PIPE_TRIGGER);
    client->own_pipe = pipe.alices_side;
    client->shell_pipe = pipe.bobs_side;
    ip4addr_ntoa_r(ip_2_ip4(&pcb->remote_ip), client->remote, sizeof client->remote);
    client->remote_port = pcb->remote_port;
    client->admitted = cli_socket_is_admitted_by_address(pcb);
    cli_socket_telnet_init(&client->telnet);
    return client;
}

static err_t cli_socket_accept_callback(void* arg, struct tcp_pcb* pcb, err_t err) {
    (void)arg;
    if (err != ERR_OK || pcb == NULL) {
        TOVU_LOG_E(TAG, "Error accepting connection: %d", int(err));
        return err;
    }
    char remote[IP4ADDR_STRLEN_MAX];
    ip4addr_ntoa_r(ip_2_ip4(&pcb->remote_ip), remote, sizeof remote);
    TOVU_LOG_I(TAG, "Accepted %s:%d", remote, int(pcb->remote_port));
    if (cli_socket_clients() >= CLI_SOCKET_CLIENTS_MAX) {
        TOVU_LOG_W(TAG, "Refused %s:%d: %u connections served", remote, int(pcb->remote_port),
                   unsigned(CLI_SOCKET_CLIENTS_MAX));
        return cli_socket_refuse(pcb, kTooMany);
    }
    CliSocketClient* client = cli_socket_client_alloc(pcb);
    if (client == NULL) {
        TOVU_LOG_E(TAG, "Refused %s:%d: out of memory", remote, int(pcb->remote_port));
        return cli_socket_refuse(pcb, kNoMemory);
    }
    cli_socket_count_client(1);
    // From now on no byte is lost: what arrives before the client's thread runs is held
    tcp_arg(pcb, client);
    tcp_recv(pcb, cli_socket_recv_callback);
    tcp_sent(pcb, cli_socket_sent_callback);
    tcp_err(pcb, cli_socket_err_callback);
    cli_socket_client_start(client);
    return ERR_OK;
}

static void cli_socket_listener_setup(void* context) {
    (void)context;
    struct tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    tovu_check(pcb != NULL);
    if (tcp_bind(pcb, IP4_ADDR_ANY, CLI_SOCKET_PORT) != ERR_OK) {
        tovu_crash("CliSocketServer: cannot bind port 23");
    }
    struct tcp_pcb* listener = tcp_listen_with_backlog(pcb, CLI_SOCKET_BACKLOG);
    tovu_check(listener != NULL);
    tcp_accept(listener, cli_socket_accept_callback);
    TOVU_LOG_I(TAG, "Started");
}

// ---- Client thread -----------------------------------------------------------------------------

static void cli_socket_post(CliSocketClient* client, tcpip_callback_fn call) {
    tovu_check(tcpip_callback(call, client) == ERR_OK);
    tovu_check(tovu_semaphore_acquire(client->tcpip_semaphore, TovuWaitForever) == TovuStatusOk);
}

static void cli_socket_stop(CliSocketClient* client) {
    pipe_set_data_arrived_callback(client->own_pipe, NULL, 0);
    tovu_event_loop_stop(client->event_loop);
}

static void cli_socket_key_read(CliSocketClient* client);

static void cli_socket_event_callback(TovuEventLoopObject object, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    tovu_check(object == client->event_flag);
    uint32_t events = tovu_event_flag_clear(client->event_flag,
                                            CliSocketClientEventTcpTxDone |
                                                CliSocketClientEventDisconnected |
                                                CliSocketClientEventShellExit |
                                                CLI_SOCKET_EVENT_INPUT);
    if (events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit)) {
        cli_socket_stop(client);
        return;
    }
    if ((events & CLI_SOCKET_EVENT_INPUT) && client->key_awaited) {
        cli_socket_key_read(client);
    }
    if (events & CliSocketClientEventTcpTxDone) {
        (void)tovu_semaphore_acquire(client->tx_semaphore, 0);
        // What waited for the write (or for room in the stack's buffer) goes now
        cli_socket_post(client, cli_socket_tcpip_copy);
    }
}

static void cli_socket_data_arrived_callback(PipeSide* side, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    tovu_check(side == client->own_pipe);
    cli_socket_post(client, cli_socket_tcpip_copy);
}

static void cli_socket_space_freed_callback(PipeSide* side, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    tovu_check(side == client->own_pipe);
    // Held bytes exist only while the pipe is full, so a read follows that comes here again
    if (cli_socket_is_holding(client)) {
        cli_socket_post(client, cli_socket_tcpip_feed);
    }
}

static void cli_socket_broken_callback(PipeSide* side, void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    tovu_check(side == client->own_pipe);
    tovu_event_flag_set(client->event_flag, CliSocketClientEventShellExit);
}

// Text for the peer, through the pipe like the shell's output.
static void cli_socket_say(CliSocketClient* client, const char* text) {
    (void)pipe_send_timeout(client->shell_pipe, text, strlen(text), 0);
}

static void cli_socket_start_shell(CliSocketClient* client) {
    client->main_registry = static_cast<CliRegistry*>(tovu_record_open(RECORD_CLI));
    client->shell =
        cli_shell_alloc(cli_main_motd, NULL, client->shell_pipe, client->main_registry, NULL);
    cli_shell_free_pipe_on_exit(client->shell);
    client->shell_pipe = NULL; // the shell's now
    cli_shell_start(client->shell);
}

static void cli_socket_key_end(CliSocketClient* client) {
    tovu_event_loop_timer_stop(client->key_timer);
    client->key_awaited = false;
}

static void cli_socket_key_timeout(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    cli_socket_key_end(client);
    cli_socket_say(client, kNoKey);
    tovu_event_flag_set(client->event_flag, CliSocketClientEventShellExit);
}

// The key is read from the shell's side before the shell has it; it is never echoed.
static void cli_socket_key_read(CliSocketClient* client) {
    PipeSide* side = client->shell_pipe;
    char c = 0;
    while (pipe_receive_timeout(side, &c, 1, 0) == 1) {
        if (c == '\r' || c == '\n') {
            const bool match = !client->key_too_long &&
                               api_access_key_matches(client->access, client->key,
                                                      client->key_length);
            memset(client->key, 0, sizeof client->key);
            client->key_length = 0;
            cli_socket_key_end(client);
            if (match) {
                cli_socket_say(client, "\r\n");
                TOVU_LOG_I(TAG, "%s:%d gave the key", client->remote, int(client->remote_port));
                cli_socket_start_shell(client);
            } else {
                TOVU_LOG_W(TAG, "%s:%d gave a wrong key", client->remote,
                           int(client->remote_port));
                cli_socket_say(client, kWrongKey);
                tovu_event_flag_set(client->event_flag, CliSocketClientEventShellExit);
            }
            return;
        }
        if (c == '\b' || c == 0x7F) {
            if (client->key_length > 0) {
                client->key[--client->key_length] = '\0';
            }
        } else if (client->key_length < API_ACCESS_KEY_LENGTH_MAX) {
            client->key[client->key_length++] = c;
        } else {
            client->key_too_long = true;
        }
    }
}

// Admits the connection: its shell at once, a key prompt, or a line that refuses it.
static void cli_socket_admit(CliSocketClient* client) {
    if (client->admitted) {
        cli_socket_start_shell(client);
        return;
    }
    // The web server publishes the setting once it has read it: a client that comes before
    // waits for it
    client->access = static_cast<ApiAccess*>(tovu_record_open(RECORD_API_ACCESS));
    ApiAccess* access = client->access;
    if (api_access_get_mode(access) == ApiAccessKeyRequired &&
        api_access_is_key_valid(access)) {
        client->key_timer = tovu_event_loop_timer_alloc(
            client->event_loop, cli_socket_key_timeout, TovuEventLoopTimerTypeOnce, client);
        tovu_event_loop_timer_start(client->key_timer, CLI_SOCKET_KEY_TIMEOUT_MS);
        client->key_awaited = true;
        cli_socket_say(client, kKeyPrompt);
        cli_socket_key_read(client); // what came with the connection
        return;
    }
    TOVU_LOG_W(TAG, "Refused %s:%d: not on the USB network", client->remote,
               int(client->remote_port));
    cli_socket_say(client, kRefused);
    tovu_event_flag_set(client->event_flag, CliSocketClientEventShellExit);
}

static int32_t cli_socket_client_thread(void* context) {
    CliSocketClient* client = static_cast<CliSocketClient*>(context);
    client->event_loop = tovu_event_loop_alloc();
    tovu_event_loop_subscribe_event_flag(
        client->event_loop, client->event_flag,
        static_cast<TovuEventLoopEvent>(TovuEventLoopEventIn | TovuEventLoopEventFlagEdge),
        cli_socket_event_callback, client);
    pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
    pipe_set_callback_context(client->own_pipe, client);
    pipe_set_data_arrived_callback(client->own_pipe, cli_socket_data_arrived_callback,
                                   TovuEventLoopEventFlagEdge);
    pipe_set_broken_callback(client->own_pipe, cli_socket_broken_callback,
                             TovuEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(client->own_pipe, cli_socket_space_freed_callback,
                                  TovuEventLoopEventFlagEdge);
    cli_socket_post(client, cli_socket_tcpip_setup);

    cli_socket_admit(client);
    TOVU_LOG_D(TAG, "Started for %s:%d", client->remote, int(client->remote_port));
    // An end that came before the loop watched the flag is not missed
    if (tovu_event_flag_get(client->event_flag) != 0) {
        cli_socket_event_callback(client->event_flag, client);
    }
    tovu_event_loop_run(client->event_loop);
    if (client->socket != NULL) {
        TOVU_LOG_D(TAG, "Stopped for %s:%d", client->remote, int(client->remote_port));
    } else {
        TOVU_LOG_D(TAG, "Stopped for %s:%d", "NULL", 0);
    }

    cli_socket_post(client, cli_socket_tcpip_close);
    if (client->key_timer != NULL) {
        tovu_event_loop_timer_free(client->key_timer);
    }
    pipe_set_data_arrived_callback(client->own_pipe, NULL, 0);
    pipe_set_broken_callback(client->own_pipe, NULL, 0);
    pipe_set_space_freed_callback(client->own_pipe, NULL, 0);
    pipe_detach_from_event_loop(client->own_pipe);
    pipe_free(client->own_pipe); // the shell sees a broken pipe and ends
    client->own_pipe = NULL;
    if (client->shell != NULL) {
        cli_shell_join(client->shell);
        cli_shell_free(client->shell);
        tovu_record_close(RECORD_CLI);
    }
    if (client->access != NULL) {
        tovu_record_close(RECORD_API_ACCESS);
        client->access = NULL;
    }
    if (client->held_dropped != 0) {
        TOVU_LOG_W(TAG, "%lu received bytes dropped", (unsigned long)client->held_dropped);
    }
    tovu_event_loop_unsubscribe(client->event_loop, client->event_flag);
    tovu_event_loop_free(client->event_loop);
    cli_socket_client_free(client);
    cli_socket_count_client(-1);
    return 0;
}

static void cli_socket_thread_state_callback(TovuThread* thread, TovuThreadState state,
                                             void* context) {
    (void)context;
    if (state == TovuThreadStateStopped) {
        tovu_thread_free(thread);
    }
}

void cli_socket_client_start(CliSocketClient* client) {
    tovu_check(client != NULL);
    client->thread = tovu_thread_alloc_ex("CliSocketClient", CLI_SOCKET_CLIENT_STACK,
                                          cli_socket_client_thread, client);
    tovu_thread_set_state_callback(client->thread, cli_socket_thread_state_callback);
    tovu_thread_start(client->thread);
}

void cli_socket_on_system_start(void) {
    (void)tovu_record_open(RECORD_NETWORK);
    cli_socket_server.usb_network = static_cast<UsbNetwork*>(tovu_record_open(RECORD_USB_NETWORK));
    tovu_check(tcpip_callback(cli_socket_listener_setup, NULL) == ERR_OK);
}
