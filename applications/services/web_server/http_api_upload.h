/**
 * @file http_api_upload.h
 * An upload that takes its connection over at the header stage and streams the body to one
 * file of the HTTP file system: the storage write and the assets upload.
 */
#pragma once

#include "web_server.h"

/** What tells one kind of upload from the other: its log tag and lines. */
typedef struct {
    const char* tag;
    const char* start_format; /**< "... len = %u path = %s" */
    const char* closing_text; /**< logged when the file is closed after the body */
    bool check_sanity;        /**< refuse a path the library finds not sane */
} HttpUploadKind;

/** One upload connection's state, kept in its handler record's context. */
typedef struct {
    size_t len_remain; /**< body bytes still expected */
    void* file;        /**< the open file of the HTTP file system, or NULL */
    const HttpUploadKind* kind;
} HttpUploadCtx;

/** The upload of the request's body to path. Refuses (and answers) a request that announces no
 *  length (411) or whose target cannot be opened (500); else takes the connection over. */
void http_upload_start(const HttpUploadKind* kind, const char* path, struct mg_connection* c,
                       struct mg_http_message* hm);

/** Answers at the header stage and closes once the reply is sent; the body is not read. */
void http_upload_refuse(struct mg_connection* c, int status, const char* message);

/** The taken-over connection's callbacks: each batch of body bytes, and its close. */
void http_upload_data_callback(struct mg_connection* c, struct mg_iobuf* recv);
void http_upload_close_callback(struct mg_connection* c);
