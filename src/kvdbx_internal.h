// The library's internal headers in one include, for the tests, the fuzz targets and the
// benchmarks that reach internals. No library unit includes it: each includes the headers of the
// units it uses (scripts/unit-layers.py checks this). Nothing here is exported.
#ifndef KVDBX_INTERNAL_H
#define KVDBX_INTERNAL_H

#include "kvdbx_api_arg.h"
#include "kvdbx_client_record.h"
#include "kvdbx_errors.h"
#include "kvdbx_exchange.h"
#include "kvdbx_faces.h"
#include "kvdbx_http.h"
#include "kvdbx_items.h"
#include "kvdbx_links.h"
#include "kvdbx_ops.h"
#include "kvdbx_parse.h"
#include "kvdbx_redact.h"
#include "kvdbx_requests.h"
#include "kvdbx_settings.h"
#include "kvdbx_spaces.h"
#include "kvdbx_status.h"
#include "kvdbx_table.h"
#include "kvdbx_thumbnails.h"
#include "kvdbx_token.h"
#include "kvdbx_upload.h"
#include "kvdbx_write.h"

#endif  // KVDBX_INTERNAL_H
