/* Every public header, compiled as strict C99: a header that is not valid C breaks the build. */
#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvdbx_io_curl.h"
#include "kvrch.h"

/* Each header again, so that its include guard is exercised. */
#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvdbx_io_curl.h"
#include "kvrch.h"

/* A use of each record, so that the translation unit is not empty. */
size_t kvdbx_abi_c_header_sizes(void);
size_t kvdbx_abi_c_header_sizes(void) {
  return sizeof(kelvaron_io) + sizeof(kvdbx_backend_entry) + sizeof(kvdbx_backend_list_req) +
         sizeof(kvdbx_backend_table) + sizeof(kvrch_handler) + sizeof(kvdbx_curl_options);
}
