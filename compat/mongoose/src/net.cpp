// The connection manager of the networking library over lwIP's sockets: one thread polls every
// connection (lwip_poll with a timeout), reads into each receive buffer, sends each send buffer
// and calls the handlers; other threads wake it through its wake-up queue (wakeup.cpp).

#include "mongoose.h"
#include "mongoose_internal.h"

#include "lwip/sockets.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Connections accepted from one listener in one poll.
constexpr int ACCEPT_PER_POLL = 8;
constexpr int LISTEN_BACKLOG = 8;
// A connection refused before the peer sent all it meant to reads and drops what still comes, for
// at most this long, before it closes: closing with unread input resets the connection, and the
// peer could lose the reply (a refusal sent before the body it did not wait for).
constexpr uint64_t LINGER_MS = 2000;

// The descriptor is kept in a pointer field. A zeroed connection reads as descriptor 0, which
// close_conn would close, so the field must be set soon after mg_alloc_conn.
int conn_fd(const struct mg_connection* c) {
    return (int)(intptr_t)c->fd;
}

// Valid only straight after a failed socket call, before anything else can change errno. An
// interrupted call counts as "try again" too.
bool would_block(void) {
    return errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR;
}

// One thread serves every connection, so a single blocking accept or receive would hold up the
// rest.
void set_non_blocking(int fd) {
    int on = 1;
    lwip_ioctl(fd, (long)FIONBIO, &on);
}

// Address and port stay in network byte order in mg_addr, so both conversions copy bytes without
// swapping; mg_parse_listen_url swaps its port once to match.
void addr_from_sockaddr(struct mg_addr* addr, const struct sockaddr_in* sin) {
    memset(addr, 0, sizeof *addr);
    memcpy(addr->ip, &sin->sin_addr.s_addr, 4);
    addr->port = sin->sin_port;
}

void sockaddr_from_addr(struct sockaddr_in* sin, const struct mg_addr* addr) {
    memset(sin, 0, sizeof *sin);
    sin->sin_len = sizeof *sin;
    sin->sin_family = AF_INET;
    sin->sin_port = addr->port;
    memcpy(&sin->sin_addr.s_addr, addr->ip, 4);
}

// The handlers hear MG_EV_CLOSE first, while the buffers, the socket and the list entry still
// exist. After that c is freed, so the caller must have read c->next beforehand.
void close_conn(struct mg_connection* c) {
    struct mg_mgr* mgr = c->mgr;
    mg_call(c, MG_EV_CLOSE, NULL);
    MG_DEBUG(("%lu closed", c->id));
    mg_tls_free(c);
    if (conn_fd(c) >= 0) {
        lwip_close(conn_fd(c));
    }
    // p points at the link that leads to a connection, so removing the head of the list needs no
    // special case.
    for (struct mg_connection** p = &mgr->conns; *p != NULL; p = &(*p)->next) {
        if (*p == c) {
            *p = c->next;
            break;
        }
    }
    mg_iobuf_free(&c->recv);
    mg_iobuf_free(&c->send);
    free(c);
}

void accept_conns(struct mg_connection* lsn) {
    // The limit keeps a burst of new peers from starving the other connections; the remaining ones
    // wait in the backlog and make the listener readable again at the next poll.
    for (int i = 0; i < ACCEPT_PER_POLL; i++) {
        struct sockaddr_in sin;
        socklen_t len = sizeof sin;
        int fd = lwip_accept(conn_fd(lsn), (struct sockaddr*)&sin, &len);
        if (fd < 0) {
            if (!would_block()) {
                MG_ERROR(("%lu accept failed, errno %d", lsn->id, errno));
            }
            return;
        }
        struct mg_connection* c = mg_alloc_conn(lsn->mgr);
        if (c == NULL) {
            MG_ERROR(("%lu out of memory, refusing a connection", lsn->id));
            // No connection owns the socket yet, so it has to be closed here or it would leak.
            lwip_close(fd);
            return;
        }
        set_non_blocking(fd);
        c->fd = (void*)(intptr_t)fd;
        addr_from_sockaddr(&c->rem, &sin);
        // The address the peer reached: the interface it came in on (the listener's may be
        // 0.0.0.0)
        struct sockaddr_in local;
        socklen_t local_len = sizeof local;
        if (lwip_getsockname(fd, (struct sockaddr*)&local, &local_len) == 0 &&
            local.sin_family == AF_INET) {
            addr_from_sockaddr(&c->loc, &local);
        } else {
            c->loc = lsn->loc;
        }
        c->is_accepted = 1;
        c->fn = lsn->fn;
        c->fn_data = lsn->fn_data;
        c->pfn = lsn->pfn;
        // The pointers are copied, not what they point to: connections of one listener start out
        // sharing its handler data.
        c->pfn_data = lsn->pfn_data;
        MG_DEBUG(("%lu accepted on %lu", c->id, lsn->id));
        mg_call(c, MG_EV_OPEN, NULL);
        mg_call(c, MG_EV_ACCEPT, NULL);
    }
}

void read_conn(struct mg_connection* c) {
    if (c->recv.len >= MG_MAX_RECV_SIZE) {
        c->is_full = 1;
        mg_error(c, "max_recv_buf_size reached");
        return;
    }
    // Reads at most MG_IO_SIZE and not past the limit: with 100 bytes left below MG_MAX_RECV_SIZE,
    // room is at most 100. The limit test above keeps the subtraction from wrapping and room above
    // 0, so that a result of 0 can only mean the peer's end.
    size_t room = MG_MAX_RECV_SIZE - c->recv.len;
    if (room > MG_IO_SIZE) {
        room = MG_IO_SIZE;
    }
    // Grows only when the free capacity is less than room. The resize may move the buffer, so its
    // address is taken afterwards.
    if (c->recv.size - c->recv.len < room && !mg_iobuf_resize(&c->recv, c->recv.len + room)) {
        mg_error(c, "out of memory");
        return;
    }
    long n = c->is_tls ? mg_tls_recv(c, c->recv.buf + c->recv.len, room)
                       : lwip_recv(conn_fd(c), c->recv.buf + c->recv.len, room, 0);
    if (n > 0) {
        c->recv.len += (size_t)n;
        // Handlers find the bytes at the end of c->recv and their count in ev_data. They must
        // remove what they have used, or the buffer fills up to its limit.
        mg_call(c, MG_EV_READ, &n);
    } else if (n == 0) {
        // The peer sent all it will: what is queued for it still goes
        c->is_eof = 1;
        c->is_draining = 1;
    } else if (!would_block()) {
        MG_DEBUG(("%lu receive failed, errno %d", c->id, errno));
        c->is_closing = 1;
    }
}

void write_conn(struct mg_connection* c) {
    if (c->is_connecting || c->is_tls_hs) {
        return; // what is queued goes once the connection (and its handshake) is up
    }
    long n = c->is_tls ? mg_tls_send(c, c->send.buf, c->send.len)
                       : lwip_send(conn_fd(c), c->send.buf, c->send.len, MSG_DONTWAIT);
    if (n > 0) {
        // The socket may take part of the data; the unsent rest moves to the front and waits for
        // the next POLLOUT. An emptied buffer gives its memory back, so idle connections hold
        // none.
        mg_iobuf_del(&c->send, 0, (size_t)n);
        if (c->send.len == 0) {
            mg_iobuf_free(&c->send);
        }
        // Raised after the sent bytes are gone, so a handler sees the true room in c->send and can
        // refill it, as file_cb does.
        mg_call(c, MG_EV_WRITE, &n);
    } else if (n < 0 && !would_block()) {
        MG_DEBUG(("%lu send failed, errno %d", c->id, errno));
        c->is_closing = 1;
    }
}

// A closing connection goes at once, queued data or not. A draining one first sends its queue;
// then, if it was accepted, has unread input and the peer has not ended, it is left for
// start_lingering instead.
bool closes_now(const struct mg_connection* c) {
    return c->is_closing || (c->is_draining && c->send.len == 0 && !c->is_lingering &&
                             (c->is_eof || !c->is_unread || !c->is_accepted));
}

// Reads and drops what a lingering connection's peer still sends; closes at its end.
void discard_input(struct mg_connection* c) {
    unsigned char scratch[512];
    // At most 16 * 512 = 8192 bytes per poll, so a peer that keeps sending cannot hold the thread.
    for (int i = 0; i < 16; i++) {
        long n = lwip_recv(conn_fd(c), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && !would_block())) {
            c->is_closing = 1;
            return;
        }
        if (n < 0) {
            return;
        }
    }
}

// A drained connection with input left unread lingers rather than closing at once. (Its sending
// side is not shut down first: lwIP's shutdown followed by a close under load has been seen to
// corrupt its list of active connections.)
void start_lingering(struct mg_connection* c, uint64_t now) {
    // Mirrors the exception in closes_now: a connection held back there for its unread input must
    // qualify here, or it would stay open without a deadline. Change the two conditions together.
    if (c->is_accepted && c->is_unread && !c->is_closing && !c->is_lingering && !c->is_eof &&
        c->is_draining && c->send.len == 0) {
        c->is_lingering = 1;
        c->linger_until = now + LINGER_MS;
        // Input is no longer parsed from here on; discard_input reads into its own scratch space.
        mg_iobuf_free(&c->recv);
    }
}

} // namespace

struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr) {
    struct mg_connection* c = (struct mg_connection*)calloc(1, sizeof *c);
    if (c == NULL) {
        return NULL;
    }
    c->mgr = mgr;
    c->id = mgr->nextid++;
    c->recv.align = MG_IO_SIZE;
    c->send.align = MG_IO_SIZE;
    // New connections go in at the head, so a loop already walking the list does not meet one that
    // a handler has just made.
    c->next = mgr->conns;
    mgr->conns = c;
    return c;
}

void mg_mgr_init(struct mg_mgr* mgr) {
    memset(mgr, 0, sizeof *mgr);
    mgr->nextid = 1;
}

void mg_mgr_free(struct mg_mgr* mgr) {
    // close_conn takes the head off the list, so this ends when the list is empty. Connections go
    // before the wake-up queue and the timers, while their close handlers can still run against a
    // whole manager.
    while (mgr->conns != NULL) {
        close_conn(mgr->conns);
    }
    mg_wakeup_free(mgr);
    mg_timer_free_all(mgr);
}

void mg_call(struct mg_connection* c, int ev, void* ev_data) {
    // The protocol handler runs first and may change c->pfn or its data; the user's handler then
    // sees the result of its work, such as bytes already taken from the receive buffer.
    if (c->pfn != NULL) {
        c->pfn(c, ev, ev_data);
    }
    if (c->fn != NULL) {
        c->fn(c, ev, ev_data);
    }
}

void mg_error(struct mg_connection* c, const char* fmt, ...) {
    // Longer texts are cut to 95 characters. The buffer lives on the stack, so a handler must copy
    // the message to keep it.
    char message[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    MG_ERROR(("%lu %s", c->id, message));
    // Only marks the connection; mg_mgr_poll closes it in its last loop. Code that called mg_error
    // can therefore still use c, but should stop queueing and return.
    c->is_closing = 1;
    mg_call(c, MG_EV_ERROR, message);
}

// Queues the bytes and leaves sending to write_conn. False means that mg_error has already run.
// Zero length is answered early because 0 from mg_iobuf_add stands for failure.
bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
    if (len == 0) {
        return true;
    }
    if (mg_iobuf_add(&c->send, c->send.len, buf, len) == 0) {
        mg_error(c, "out of memory sending %lu bytes", (unsigned long)len);
        return false;
    }
    return true;
}

size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap) {
    va_list copy;
    // Formatting happens twice, first to measure and then to write, and each pass uses up its
    // argument list, hence the copy.
    va_copy(copy, *ap);
    int n = vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) {
        return 0;
    }
    size_t old = c->send.len;
    // vsnprintf needs room for a NUL. For "abc" 4 bytes are reserved and the length is then set
    // back to old + 3, so the NUL is not sent and the next data overwrites it.
    if (mg_iobuf_add(&c->send, old, NULL, (size_t)n + 1) == 0) {
        mg_error(c, "out of memory sending %d bytes", n);
        return 0;
    }
    vsnprintf((char*)c->send.buf + old, (size_t)n + 1, fmt, *ap);
    c->send.len = old + (size_t)n; // not the NUL
    return (size_t)n;
}

size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    size_t n = mg_vprintf(c, fmt, &ap);
    va_end(ap);
    return n;
}

bool mg_parse_listen_url(const char* url, struct mg_addr* addr) {
    memset(addr, 0, sizeof *addr);
    const char* host = strstr(url, "://");
    host = host != NULL ? host + 3 : url;
    unsigned a, b, cc, d, port = 80;
    char tail = '\0';
    int fields = sscanf(host, "%u.%u.%u.%u:%u%c", &a, &b, &cc, &d, &port, &tail);
    if (fields < 4 || fields > 5 || a > 255 || b > 255 || cc > 255 || d > 255 || port == 0 ||
        port > 65535) {
        return false;
    }
    if (fields == 4 && strchr(host, ':') != NULL) {
        return false;
    }
    addr->ip[0] = (uint8_t)a;
    addr->ip[1] = (uint8_t)b;
    addr->ip[2] = (uint8_t)cc;
    addr->ip[3] = (uint8_t)d;
    addr->port = lwip_htons((uint16_t)port);
    return true;
}

struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                void* fn_data) {
    struct mg_addr addr;
    if (!mg_parse_listen_url(url, &addr)) {
        MG_ERROR(("invalid listening URL %s", url));
        return NULL;
    }
    int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        MG_ERROR(("%s: no socket, errno %d", url, errno));
        return NULL;
    }
    int on = 1;
    struct sockaddr_in sin;
    sockaddr_from_addr(&sin, &addr);
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (lwip_bind(fd, (struct sockaddr*)&sin, sizeof sin) != 0 ||
        lwip_listen(fd, LISTEN_BACKLOG) != 0) {
        MG_ERROR(("%s: cannot listen, errno %d", url, errno));
        lwip_close(fd);
        return NULL;
    }
    set_non_blocking(fd);
    struct mg_connection* c = mg_alloc_conn(mgr);
    if (c == NULL) {
        lwip_close(fd);
        return NULL;
    }
    c->fd = (void*)(intptr_t)fd;
    c->loc = addr;
    c->is_listening = 1;
    // accept_conns hands these to each accepted connection, so one handler serves the listener and
    // its peers.
    c->fn = fn;
    c->fn_data = fn_data;
    MG_DEBUG(("%lu listening on %s", c->id, url));
    mg_call(c, MG_EV_OPEN, NULL);
    return c;
}

void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
    size_t count = 0;
    for (struct mg_connection* c = mgr->conns; c != NULL; c = c->next) {
        count++;
    }
    // One spare element, because calloc of zero elements may return NULL, which would look like
    // lack of memory.
    struct pollfd* fds = (struct pollfd*)calloc(count + 1, sizeof *fds);
    struct mg_connection** conns =
        (struct mg_connection**)calloc(count + 1, sizeof(struct mg_connection*));
    if (fds == NULL || conns == NULL) {
        free(fds);
        free(conns);
        MG_ERROR(("out of memory polling %lu connections", (unsigned long)count));
        return;
    }
    size_t n = 0;
    int timeout = ms;
    bool tls_pending = false; // decrypted bytes wait that no socket event announces
    for (struct mg_connection* c = mgr->conns; c != NULL; c = c->next) {
        conns[n] = c;
        fds[n].fd = conn_fd(c);
        if (closes_now(c)) {
            // poll skips negative descriptors. The zero timeout lets this round go straight on to
            // the last loop, where the connection is closed.
            fds[n].fd = -1;
            timeout = 0;
        } else if (c->is_lingering) {
            fds[n].events = POLLIN;
            uint64_t now = mg_millis();
            uint64_t left = c->linger_until > now ? c->linger_until - now : 0;
            // The wait may not outlast the linger deadline. A negative timeout means waiting
            // without end, so it is replaced as well.
            if ((uint64_t)timeout > left || timeout < 0) {
                timeout = (int)left;
            }
        } else if (c->is_listening) {
            fds[n].events = POLLIN;
        } else if (c->is_connecting) {
            fds[n].events = POLLOUT;
        } else if (c->is_tls_hs) {
            fds[n].events = (short)(POLLIN | (mg_tls_wants_write(c) ? POLLOUT : 0));
        } else {
            if (!c->is_draining && !c->is_full && mg_tls_pending(c) > 0) {
                tls_pending = true;
                timeout = 0;
            }
            if (!c->is_draining && !c->is_full) {
                fds[n].events |= POLLIN;
            }
            // POLLOUT is asked for only with data queued: an idle socket is nearly always
            // writable, and poll would return at once every time.
            if (c->send.len > 0) {
                fds[n].events |= POLLOUT;
            }
        }
        n++;
    }
    timeout = mg_timer_wait_ms(mgr, timeout);
    void* lent = mg_wakeup_wait_begin(mgr);
    int ready = lwip_poll(n > 0 ? fds : NULL, (nfds_t)n, timeout);
    mg_wakeup_wait_end(mgr, lent);
    // Works on the snapshot taken above, so connections accepted in this loop wait for the next
    // poll. Nothing is closed by this function until its last loop. With only TLS bytes pending,
    // revents counts as 0.
    for (size_t i = 0; i < n && (ready > 0 || tls_pending); i++) {
        struct mg_connection* c = conns[i];
        short revents = ready > 0 ? fds[i].revents : 0;
        // Errors and hang-ups count as readable so that the next receive finds out what happened
        // and marks the connection.
        c->is_readable = (revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
        c->is_writable = (revents & POLLOUT) != 0;
        if (c->is_listening) {
            if (c->is_readable) {
                accept_conns(c);
            }
            continue;
        }
        if (c->is_lingering) {
            if (c->is_readable) {
                discard_input(c);
            }
            continue;
        }
        if (c->is_connecting) {
            if (revents != 0) {
                mg_connect_done(c);
            }
            continue;
        }
        if (c->is_tls_hs) {
            if (revents != 0) {
                mg_tls_handshake(c);
            }
            continue;
        }
        // Bytes already decrypted raise no POLLIN, so without this the rest of a large TLS record
        // would lie there until the peer sent more.
        if (c->is_tls && !c->is_draining && !c->is_full && mg_tls_pending(c) > 0) {
            c->is_readable = 1;
        }
        if (c->is_readable && !c->is_closing) {
            read_conn(c);
        }
        // What the handlers queued goes out at once where the socket takes it
        if (c->send.len > 0 && !c->is_closing) {
            write_conn(c);
        }
    }
    free(fds);
    free(conns);
    mg_wakeup_deliver(mgr);
    uint64_t now = mg_millis();
    mg_timer_poll(mgr, now);
    // Gives handlers their regular tick, ready sockets or not. What they queue is tried at once
    // instead of waiting for the next poll to report the socket writable.
    for (struct mg_connection* c = mgr->conns; c != NULL; c = c->next) {
        mg_call(c, MG_EV_POLL, &now);
        if (c->send.len > 0 && !c->is_closing && !c->is_listening && !c->is_lingering) {
            write_conn(c);
        }
    }
    // Read again because the handlers may have taken time; a linger period should start from the
    // present.
    now = mg_millis();
    for (struct mg_connection *c = mgr->conns, *next; c != NULL; c = next) {
        // Taken first, since close_conn frees c.
        next = c->next;
        start_lingering(c, now);
        if (c->is_lingering && now >= c->linger_until) {
            c->is_closing = 1;
        }
        if (closes_now(c)) {
            close_conn(c);
        }
    }
}
