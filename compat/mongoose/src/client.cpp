// Client connections of the networking library: the peer's name looked up with the TCP/IP
// stack's resolver, then for TCP a non-blocking connect and MG_EV_CONNECT once the socket is
// writable; for UDP ("udp://") a socket connected to the peer at once (only its datagrams come
// in), and MG_EV_CONNECT straight away.

#include "mongoose.h"
#include "mongoose_internal.h"

#include "lwip/netdb.h"
#include "lwip/sockets.h"

#include <errno.h>
#include <string.h>

namespace {

// The longest host name a URL may carry (as DNS allows).
constexpr size_t HOST_MAX = 253;

// The IPv4 address of host (a dotted address or a name the resolver finds): false when none.
bool resolve(const char* host, struct sockaddr_in* sin) {
    memset(sin, 0, sizeof *sin);
    sin->sin_len = sizeof *sin;
    sin->sin_family = AF_INET;
    if (lwip_inet_pton(AF_INET, host, &sin->sin_addr) == 1) {
        return true;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = NULL;
    if (lwip_getaddrinfo(host, NULL, &hints, &found) != 0 || found == NULL) {
        return false;
    }
    bool ok = found->ai_family == AF_INET && found->ai_addrlen >= sizeof(struct sockaddr_in);
    if (ok) {
        sin->sin_addr = ((struct sockaddr_in*)found->ai_addr)->sin_addr;
    }
    lwip_freeaddrinfo(found);
    return ok;
}

bool is_udp_url(const char* url) {
    return mg_ncasecmp(url, "udp://", 6) == 0;
}

} // namespace

struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                 void* fn_data) {
    return mg_connect_svc(mgr, url, fn, fn_data, NULL, NULL);
}

struct mg_connection* mg_connect_svc(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                     void* fn_data, mg_event_handler_t pfn, void* pfn_data) {
    struct mg_str host = mg_url_host(url);
    unsigned short port = mg_url_port(url);
    if (host.len == 0 || host.len > HOST_MAX || port == 0) {
        MG_ERROR(("invalid URL %s", url));
        return NULL;
    }
    struct mg_connection* c = mg_alloc_conn(mgr);
    if (c == NULL) {
        MG_ERROR(("%s: out of memory", url));
        return NULL;
    }
    c->fd = (void*)(intptr_t)-1;
    c->is_client = 1;
    c->is_udp = is_udp_url(url) ? 1 : 0;
    c->fn = fn;
    c->fn_data = fn_data;
    c->pfn = pfn;
    c->pfn_data = pfn_data;
    mg_call(c, MG_EV_OPEN, NULL);

    char name[HOST_MAX + 1];
    memcpy(name, host.buf, host.len);
    name[host.len] = '\0';
    struct sockaddr_in sin;
    if (!resolve(name, &sin)) {
        mg_error(c, "DNS lookup of %s failed", name);
        return c;
    }
    sin.sin_port = lwip_htons(port);
    memcpy(c->rem.ip, &sin.sin_addr.s_addr, 4);
    c->rem.port = sin.sin_port;
    mg_call(c, MG_EV_RESOLVE, NULL);

    int fd = lwip_socket(AF_INET, c->is_udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) {
        mg_error(c, "no socket, errno %d", errno);
        return c;
    }
    int on = 1;
    lwip_ioctl(fd, (long)FIONBIO, &on);
    c->fd = (void*)(intptr_t)fd;
    MG_DEBUG(("%lu connecting to %s:%u", c->id, name, (unsigned)port));
    // A UDP connect only fixes the peer: it ends at once
    if (lwip_connect(fd, (struct sockaddr*)&sin, sizeof sin) == 0) {
        mg_connect_done(c);
    } else if (!c->is_udp && (errno == EINPROGRESS || errno == EWOULDBLOCK)) {
        c->is_connecting = 1;
    } else {
        mg_error(c, "connect to %s failed, errno %d", name, errno);
    }
    return c;
}

void mg_connect_done(struct mg_connection* c) {
    int fd = (int)(intptr_t)c->fd;
    int error = 0;
    socklen_t len = sizeof error;
    c->is_connecting = 0;
    if (lwip_getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        error = errno;
    }
    if (error != 0) {
        mg_error(c, "connect failed, errno %d", error);
        return;
    }
    struct sockaddr_in local;
    socklen_t local_len = sizeof local;
    if (lwip_getsockname(fd, (struct sockaddr*)&local, &local_len) == 0) {
        memcpy(c->loc.ip, &local.sin_addr.s_addr, 4);
        c->loc.port = local.sin_port;
    }
    MG_DEBUG(("%lu connected", c->id));
    mg_call(c, MG_EV_CONNECT, NULL);
}
