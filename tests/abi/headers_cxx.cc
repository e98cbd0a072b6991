// Every public header, compiled as C++20: a header that is not valid C++ breaks the build.
#include "kvdbx.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvdbx_io_curl.h"
#include "kvrch.h"

#include <type_traits>

// The shared records stay plain data in C++, laid out as a C host lays them out.
static_assert(std::is_standard_layout_v<kelvaron_io> && std::is_trivial_v<kelvaron_io>);
static_assert(std::is_standard_layout_v<kvdbx_backend_entry> &&
              std::is_trivial_v<kvdbx_backend_entry>);
static_assert(std::is_standard_layout_v<kvdbx_backend_list_req> &&
              std::is_trivial_v<kvdbx_backend_list_req>);
static_assert(std::is_standard_layout_v<kvdbx_backend_table> &&
              std::is_trivial_v<kvdbx_backend_table>);
static_assert(std::is_standard_layout_v<kvrch_handler> && std::is_trivial_v<kvrch_handler>);
static_assert(std::is_standard_layout_v<kvdbx_curl_options> &&
              std::is_trivial_v<kvdbx_curl_options>);
