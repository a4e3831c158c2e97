// TLS of the networking library's client connections on Mbed TLS: the handshake driven by the
// manager's poll, the server's certificate checked against the given CA certificates and name,
// records read into and written from the connection's buffers.

#include "mongoose.h"
#include "mongoose_internal.h"

#include "lwip/sockets.h"

#include "mbedtls/error.h"
#include "mbedtls/net_sockets.h"
#include "mbedtls/pk.h"
#include "mbedtls/platform_util.h"
#include "mbedtls/version.h"
#include "mbedtls/ssl.h"
#include "mbedtls/x509_crt.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string_view>

namespace {

// One connection's TLS state, allocated by mg_tls_init and held in c->tls. The configuration keeps
// pointers to ca, own and key, and the ssl context one to conf, so they live in one block and are
// released together.
struct Tls {
    mbedtls_ssl_context ssl;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt ca;
    mbedtls_x509_crt own;    // the client's certificate chain, when it has one
    mbedtls_pk_context key;  // and its private key
    bool wants_write; // the last step stopped on a full socket
};

Tls* tls_of(struct mg_connection* c) {
    return (Tls*)c->tls;
}

// Fits mg_random to the callback form of Mbed TLS, where 0 means success and anything else makes
// the calling operation fail.
int random_bytes(void* context, unsigned char* out, size_t len) {
    (void)context;
    return mg_random(out, len) ? 0 : MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

// Mbed TLS calls this to put encrypted bytes on the socket. MSG_DONTWAIT keeps a full socket from
// holding up the polling thread; a short count is fine, as the library sends the rest later.
int bio_send(void* context, const unsigned char* buf, size_t len) {
    struct mg_connection* c = (struct mg_connection*)context;
    long n = lwip_send((int)(intptr_t)c->fd, buf, len, MSG_DONTWAIT);
    if (n >= 0) {
        return (int)n;
    }
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
        // Tells mg_tls_wants_write that progress depends on the socket becoming writable, even if
        // the step was a handshake with no application data to send.
        tls_of(c)->wants_write = true;
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    }
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

int bio_recv(void* context, unsigned char* buf, size_t len) {
    struct mg_connection* c = (struct mg_connection*)context;
    long n = lwip_recv((int)(intptr_t)c->fd, buf, len, MSG_DONTWAIT);
    if (n >= 0) {
        return (int)n; // 0: the peer closed
    }
    // An interrupted call counts as "no data yet", so the step is repeated later instead of
    // failing the connection.
    if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR) {
        return MBEDTLS_ERR_SSL_WANT_READ;
    }
    return MBEDTLS_ERR_NET_RECV_FAILED;
}

// Why the handshake failed: the certificate check's first finding, else the library's text.
void tls_fail(struct mg_connection* c, int rc) {
    Tls* tls = tls_of(c);
    char why[80];
    uint32_t flags = mbedtls_ssl_get_verify_result(&tls->ssl);
    // A result of all ones means that Mbed TLS has no verification result, so its bits must not be
    // read as findings.
    if (rc == MBEDTLS_ERR_X509_CERT_VERIFY_FAILED && flags != 0 && flags != (uint32_t)-1) {
        char info[256];
        mbedtls_x509_crt_verify_info(info, sizeof info, "", flags);
        // Mbed TLS writes one finding per line; the cut at the first newline keeps the error
        // message on a single line.
        info[strcspn(info, "\n")] = '\0';
        // Leaves room for the NUL: at most 79 characters of the finding fit into why.
        size_t n = strlen(info) < sizeof why - 1 ? strlen(info) : sizeof why - 1;
        memcpy(why, info, n);
        why[n] = '\0';
    } else {
        mbedtls_strerror(rc, why, sizeof why);
    }
    mg_error(c, "TLS handshake failed: %s", why);
}

// Works on a half-configured state too, because mg_tls_init initialises all five members before
// any step that can fail.
void tls_free(Tls* tls) {
    mbedtls_ssl_free(&tls->ssl);
    mbedtls_ssl_config_free(&tls->conf);
    mbedtls_x509_crt_free(&tls->ca);
    mbedtls_x509_crt_free(&tls->own);
    mbedtls_pk_free(&tls->key);
    free(tls);
}

// Certificates from PEM (the text needs its NUL, so it is copied) or from one DER certificate.
int parse_certs(mbedtls_x509_crt* ca, struct mg_str text) {
    // The search is bounded by text.len, since the piece need not end in a NUL.
    if (std::string_view(text.buf, text.len).find("-----BEGIN") != std::string_view::npos) {
        unsigned char* pem = (unsigned char*)malloc(text.len + 1);
        if (pem == NULL) {
            return MBEDTLS_ERR_X509_ALLOC_FAILED;
        }
        memcpy(pem, text.buf, text.len);
        pem[text.len] = '\0';
        // The length given for PEM must include the NUL. A positive result is the number of
        // certificates that could not be parsed: with one unreadable out of three, rc is 1 and the
        // function still reports 0.
        int rc = mbedtls_x509_crt_parse(ca, pem, text.len + 1);
        free(pem);
        // Certificates of kinds this build does not know are left out; one good one suffices
        return rc > 0 && ca->version != 0 ? 0 : rc;
    }
    return mbedtls_x509_crt_parse_der(ca, (const unsigned char*)text.buf, text.len);
}

// The key from PEM (copied for its NUL, the copy wiped after) or DER.
int parse_key(mbedtls_pk_context* key, struct mg_str text) {
    unsigned char* copy = (unsigned char*)malloc(text.len + 1);
    if (copy == NULL) {
        return MBEDTLS_ERR_PK_ALLOC_FAILED;
    }
    memcpy(copy, text.buf, text.len);
    copy[text.len] = '\0';
    bool pem = std::string_view(text.buf, text.len).find("-----BEGIN") != std::string_view::npos;
#if MBEDTLS_VERSION_MAJOR >= 3
    // PEM is recognised by its counted NUL, while DER must be given its exact length: 100 bytes of
    // text are passed as 101 for PEM and as 100 for DER.
    int rc = mbedtls_pk_parse_key(key, copy, text.len + (pem ? 1 : 0), NULL, 0, random_bytes, NULL);
#else
    int rc = mbedtls_pk_parse_key(key, copy, text.len + (pem ? 1 : 0), NULL, 0);
#endif
    // The wipe comes before free, while the memory is still ours. A plain memset here could be
    // dropped by the compiler as a dead store.
    mbedtls_platform_zeroize(copy, text.len + 1);
    free(copy);
    return rc;
}

// The client's certificate chain and key, offered when the server asks for them.
bool use_own_cert(struct mg_connection* c, Tls* tls, const struct mg_tls_opts* opts) {
    char why[64];
    int rc = parse_certs(&tls->own, opts->cert);
    if (rc != 0) {
        mbedtls_strerror(rc, why, sizeof why);
        mg_error(c, "TLS client certificate unreadable: %s", why);
        return false;
    }
    rc = parse_key(&tls->key, opts->key);
    if (rc != 0) {
        mbedtls_strerror(rc, why, sizeof why);
        mg_error(c, "TLS client key unreadable: %s", why);
        return false;
    }
#if MBEDTLS_VERSION_MAJOR >= 3
    // Compares the certificate's public key with the private key, so that a mismatch is reported
    // here by name and not as an obscure handshake failure.
    rc = mbedtls_pk_check_pair(&tls->own.pk, &tls->key, random_bytes, NULL);
#else
    rc = mbedtls_pk_check_pair(&tls->own.pk, &tls->key);
#endif
    if (rc != 0) {
        mg_error(c, "TLS client key does not belong to its certificate");
        return false;
    }
    // Stores only pointers to the chain and key, which therefore have to outlive the
    // configuration.
    rc = mbedtls_ssl_conf_own_cert(&tls->conf, &tls->own, &tls->key);
    if (rc != 0) {
        mg_error(c, "TLS client certificate not usable: -0x%04x", (unsigned)-rc);
        return false;
    }
    return true;
}

} // namespace

// Builds the state in the order Mbed TLS needs: initialise, configure, set up the context, attach
// the socket callbacks. Each failure is reported through mg_error, and is_tls and is_tls_hs are
// set only after everything has succeeded.
void mg_tls_init(struct mg_connection* c, const struct mg_tls_opts* opts) {
    if (c->tls != NULL) {
        mg_error(c, "TLS already initialised");
        return;
    }
    if ((opts->cert.len > 0) != (opts->key.len > 0)) {
        mg_error(c, "TLS client certificate and key go together");
        return;
    }
    // 253 characters and the NUL just fill the 254-byte name buffer below.
    if (opts->name.len > 253) {
        mg_error(c, "TLS server name too long");
        return;
    }
    Tls* tls = (Tls*)calloc(1, sizeof *tls);
    if (tls == NULL) {
        mg_error(c, "TLS: out of memory");
        return;
    }
    mbedtls_ssl_init(&tls->ssl);
    mbedtls_ssl_config_init(&tls->conf);
    mbedtls_x509_crt_init(&tls->ca);
    mbedtls_x509_crt_init(&tls->own);
    mbedtls_pk_init(&tls->key);
    // Attached before the first step that can fail, so that after an error mg_tls_free still finds
    // the state and releases it.
    c->tls = tls;
    int rc = mbedtls_ssl_config_defaults(&tls->conf, MBEDTLS_SSL_IS_CLIENT,
                                         MBEDTLS_SSL_TRANSPORT_STREAM, MBEDTLS_SSL_PRESET_DEFAULT);
    if (rc != 0) {
        mg_error(c, "TLS configuration failed: -0x%04x", (unsigned)-rc);
        return;
    }
    mbedtls_ssl_conf_rng(&tls->conf, random_bytes, NULL);
    bool verify = opts->ca.len > 0 && !opts->skip_verification;
    if (verify) {
        rc = parse_certs(&tls->ca, opts->ca);
        if (rc != 0) {
            char why[64];
            mbedtls_strerror(rc, why, sizeof why);
            mg_error(c, "TLS CA certificates unreadable: %s", why);
            return;
        }
        mbedtls_ssl_conf_ca_chain(&tls->conf, &tls->ca, NULL);
    }
    mbedtls_ssl_conf_authmode(&tls->conf,
                              verify ? MBEDTLS_SSL_VERIFY_REQUIRED : MBEDTLS_SSL_VERIFY_NONE);
    if (opts->cert.len > 0 && !use_own_cert(c, tls, opts)) {
        return;
    }
    // The configuration has to be complete by now, because it must not change once a context uses
    // it.
    rc = mbedtls_ssl_setup(&tls->ssl, &tls->conf);
    if (rc == 0 && opts->name.len > 0) {
        char name[254];
        memcpy(name, opts->name.buf, opts->name.len);
        name[opts->name.len] = '\0';
        // The name is sent to the server and compared with its certificate when that is verified.
        // Mbed TLS keeps its own copy, so the local buffer may go.
        rc = mbedtls_ssl_set_hostname(&tls->ssl, name);
    }
    if (rc != 0) {
        mg_error(c, "TLS set-up failed: -0x%04x", (unsigned)-rc);
        return;
    }
    // c becomes the context of both callbacks, so it must stay at this address as long as the TLS
    // state is in use.
    mbedtls_ssl_set_bio(&tls->ssl, c, bio_send, bio_recv, NULL);
    c->is_tls = 1;
    c->is_tls_hs = 1;
    MG_DEBUG(("%lu TLS handshake starts", c->id));
    // While the connection is still being made there is no peer to talk to, so the handshake is
    // left to a later mg_tls_handshake call.
    if (!c->is_connecting) {
        mg_tls_handshake(c);
    }
}

// Carries the handshake as far as the socket allows. WANT_READ and WANT_WRITE are not errors:
// is_tls_hs stays set, and the next call resumes where this one stopped.
void mg_tls_handshake(struct mg_connection* c) {
    Tls* tls = tls_of(c);
    tls->wants_write = false;
    int rc = mbedtls_ssl_handshake(&tls->ssl);
    if (rc == 0) {
        // Cleared before the event, so that a handler already sees an established connection.
        c->is_tls_hs = 0;
        MG_DEBUG(("%lu TLS handshake done", c->id));
        mg_call(c, MG_EV_TLS_HS, NULL);
    } else if (rc != MBEDTLS_ERR_SSL_WANT_READ && rc != MBEDTLS_ERR_SSL_WANT_WRITE) {
        tls_fail(c, rc);
    }
}

bool mg_tls_wants_write(struct mg_connection* c) {
    return c->tls != NULL && tls_of(c)->wants_write;
}

// Counts decrypted bytes that Mbed TLS still holds. They have left the socket, so waiting for it
// to become readable would not reveal them.
size_t mg_tls_pending(struct mg_connection* c) {
    return c->is_tls && !c->is_tls_hs ? mbedtls_ssl_get_bytes_avail(&tls_of(c)->ssl) : 0;
}

// Answers like a socket's recv: a positive count, 0 when the peer has closed, or -1 with errno
// set. Only a real failure also goes through mg_error.
long mg_tls_recv(struct mg_connection* c, void* buf, size_t len) {
    int n = mbedtls_ssl_read(&tls_of(c)->ssl, (unsigned char*)buf, len);
    if (n > 0) {
        return n;
    }
    if (n == 0 || n == MBEDTLS_ERR_SSL_PEER_CLOSE_NOTIFY) {
        return 0;
    }
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) {
        // Either direction can block a read, since TLS may have to send protocol messages of its
        // own; both are reported as "try again".
        errno = EWOULDBLOCK;
        return -1;
    }
    char why[64];
    mbedtls_strerror(n, why, sizeof why);
    mg_error(c, "TLS receive failed: %s", why);
    errno = EIO;
    return -1;
}

// May take fewer than len bytes, as one call writes at most one record; the caller has to offer
// the rest again.
long mg_tls_send(struct mg_connection* c, const void* buf, size_t len) {
    Tls* tls = tls_of(c);
    tls->wants_write = false;
    int n = mbedtls_ssl_write(&tls->ssl, (const unsigned char*)buf, len);
    if (n >= 0) {
        return n;
    }
    if (n == MBEDTLS_ERR_SSL_WANT_READ || n == MBEDTLS_ERR_SSL_WANT_WRITE) {
        // After this result Mbed TLS expects the call to be repeated with the same data, because a
        // record may already be partly sent.
        errno = EWOULDBLOCK;
        return -1;
    }
    char why[64];
    mbedtls_strerror(n, why, sizeof why);
    mg_error(c, "TLS send failed: %s", why);
    errno = EIO;
    return -1;
}

void mg_tls_free(struct mg_connection* c) {
    if (c->tls != NULL) {
        tls_free(tls_of(c));
        // Makes a second call do nothing and lets mg_tls_init accept the connection again.
        c->tls = NULL;
    }
}
