// The layouts of every record shared with hosts, checked field by field: the transport record,
// the storage-backend table and its two records, and the handler table. A host compiled against
// the public headers on a 64-bit little-endian target sees exactly these offsets and sizes.
#include <cstddef>

#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvrch.h"

// Compile-time checks that stop the build when a shared record changes shape; they add nothing to
// the running program. The pointer width is settled first, because the numbers after it count on
// eight-byte pointers. In each group the offsets catch a member moved or inserted, and the total
// size catches one appended at the end.
static_assert(sizeof(void *) == 8, "kvdbx targets 64-bit hosts");
static_assert(sizeof(kelvaron_io) == 32);
static_assert(offsetof(kelvaron_io, ctx) == 0);
static_assert(offsetof(kelvaron_io, get) == 8);
static_assert(offsetof(kelvaron_io, post) == 16);
static_assert(offsetof(kelvaron_io, free) == 24);

// Nine members at eight-byte steps: the last starts at 64 and ends at 72, so there is no room for
// a tenth.
static_assert(sizeof(kvdbx_backend_table) == 72);
static_assert(offsetof(kvdbx_backend_table, struct_size) == 0);
static_assert(offsetof(kvdbx_backend_table, name) == 8);
static_assert(offsetof(kvdbx_backend_table, word_a) == 16);
static_assert(offsetof(kvdbx_backend_table, word_b) == 24);
static_assert(offsetof(kvdbx_backend_table, open) == 32);
static_assert(offsetof(kvdbx_backend_table, list) == 40);
static_assert(offsetof(kvdbx_backend_table, stat) == 48);
static_assert(offsetof(kvdbx_backend_table, locator) == 56);
static_assert(offsetof(kvdbx_backend_table, close) == 64);

static_assert(sizeof(kvdbx_backend_list_req) == 64);
static_assert(offsetof(kvdbx_backend_list_req, host_header) == 0);
static_assert(offsetof(kvdbx_backend_list_req, cursor_in) == 8);
static_assert(offsetof(kvdbx_backend_list_req, entry_array) == 16);
static_assert(offsetof(kvdbx_backend_list_req, capacity) == 24);
static_assert(offsetof(kvdbx_backend_list_req, count_out) == 32);
static_assert(offsetof(kvdbx_backend_list_req, has_more_out) == 40);
static_assert(offsetof(kvdbx_backend_list_req, next_cursor_out) == 48);
static_assert(offsetof(kvdbx_backend_list_req, cancel_flag) == 56);

// The size is compared with the header's constant, so record and constant must change together.
static_assert(sizeof(kvdbx_backend_entry) == KVDBX_BACKEND_ENTRY_SIZE);
static_assert(offsetof(kvdbx_backend_entry, struct_size) == 0);
// Shares the first eight bytes with struct_size, which therefore cannot grow past four.
static_assert(offsetof(kvdbx_backend_entry, flags) == 4);
static_assert(offsetof(kvdbx_backend_entry, name) == 8);
static_assert(offsetof(kvdbx_backend_entry, locator) == 16);
static_assert(offsetof(kvdbx_backend_entry, is_folder) == 24);
static_assert(offsetof(kvdbx_backend_entry, size) == 32);
// The two reserved members hold bytes 40 to 55; without them id would move from 56 to 40.
static_assert(offsetof(kvdbx_backend_entry, reserved_a) == 40);
static_assert(offsetof(kvdbx_backend_entry, reserved_b) == 48);
static_assert(offsetof(kvdbx_backend_entry, id) == 56);
static_assert(offsetof(kvdbx_backend_entry, locator_copy) == 64);

// The handler table is initialized by position, so this order is also the order of its
// initializer.
static_assert(sizeof(kvrch_handler) == 48);
static_assert(offsetof(kvrch_handler, provider) == 0);
static_assert(offsetof(kvrch_handler, host_code) == 8);
static_assert(offsetof(kvrch_handler, validate) == 16);
static_assert(offsetof(kvrch_handler, list) == 24);
static_assert(offsetof(kvrch_handler, stream_url) == 32);
static_assert(offsetof(kvrch_handler, reserved) == 40);

static_assert(sizeof(kvdbx_header) == 16);
static_assert(offsetof(kvdbx_header, name) == 0);
static_assert(offsetof(kvdbx_header, value) == 8);

static_assert(sizeof(kvdbx_http_request) == 72);
static_assert(offsetof(kvdbx_http_request, struct_size) == 0);
static_assert(offsetof(kvdbx_http_request, flags) == 4);
static_assert(offsetof(kvdbx_http_request, method) == 8);
static_assert(offsetof(kvdbx_http_request, url) == 16);
static_assert(offsetof(kvdbx_http_request, headers) == 24);
static_assert(offsetof(kvdbx_http_request, header_count) == 32);
static_assert(offsetof(kvdbx_http_request, body) == 40);
static_assert(offsetof(kvdbx_http_request, body_size) == 48);
static_assert(offsetof(kvdbx_http_request, write) == 56);
static_assert(offsetof(kvdbx_http_request, write_ctx) == 64);

static_assert(sizeof(kvdbx_http_response) == 48);
static_assert(offsetof(kvdbx_http_response, struct_size) == 0);
static_assert(offsetof(kvdbx_http_response, status) == 4);
static_assert(offsetof(kvdbx_http_response, headers) == 8);
static_assert(offsetof(kvdbx_http_response, header_count) == 16);
static_assert(offsetof(kvdbx_http_response, body) == 24);
static_assert(offsetof(kvdbx_http_response, body_size) == 32);
static_assert(offsetof(kvdbx_http_response, error) == 40);

static_assert(sizeof(kvdbx_transport) == KVDBX_TRANSPORT_MIN_SIZE);
static_assert(offsetof(kvdbx_transport, struct_size) == 0);
static_assert(offsetof(kvdbx_transport, flags) == 4);
static_assert(offsetof(kvdbx_transport, ctx) == 8);
static_assert(offsetof(kvdbx_transport, exchange) == 16);
static_assert(offsetof(kvdbx_transport, release) == 24);
