/* A host program built against an installed kvdbx, through its CMake package or its pkg-config
 * file: it lists a folder of two pages over the fixture transport and checks what it got.
 * KVDBX_EXPECTED_VERSION is the version that the package or the .pc file announced. */
#include <stdio.h>
#include <string.h>

#include "kvdbx.h"
#include "kvdbx_fake.h"

#ifndef KVDBX_EXPECTED_VERSION
#error "build with -DKVDBX_EXPECTED_VERSION=\"x.y.z\""
#endif

/* Two pages of /Shared; each reply sits in a JSON string of the fixture document. */
static const char fixtures[] =
    "[{\"match\":\"/2/files/list_folder/continue\",\"status\":200,"
    "\"body\":\"{\\\"entries\\\":[{\\\".tag\\\":\\\"file\\\",\\\"name\\\":\\\"b.txt\\\","
    "\\\"id\\\":\\\"id:b\\\",\\\"size\\\":20}],\\\"cursor\\\":\\\"c2\\\",\\\"has_more\\\":false}\"},"
    "{\"match\":\"/2/files/list_folder\",\"body_match\":\"\\\"path\\\":\\\"/Shared\\\"\","
    "\"status\":200,"
    "\"body\":\"{\\\"entries\\\":[{\\\".tag\\\":\\\"folder\\\",\\\"name\\\":\\\"a\\\","
    "\\\"id\\\":\\\"id:a\\\"}],\\\"cursor\\\":\\\"c1\\\",\\\"has_more\\\":true}\"}]";

static const char expected_items[] =
    "{\"items\":[{\"name\":\"a\",\"path\":\"id:a\",\"folder\":true,\"size\":-1,\"id\":\"id:a\"},"
    "{\"name\":\"b.txt\",\"path\":\"id:b\",\"folder\":false,\"size\":20,\"id\":\"id:b\"}]}";

static int failures;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s (last error: %s: %s)\n", what,
            kvdbx_strerror(kvdbx_last_code()), kvdbx_last_error());
    failures++;
  }
}

int main(void) {
  kelvaron_io io;
  check(strcmp(kvdbx_version(), KVDBX_EXPECTED_VERSION) == 0, "kvdbx_version() is the package's");
  check(strcmp(KVDBX_VERSION_STRING, KVDBX_EXPECTED_VERSION) == 0,
        "the installed headers' KVDBX_VERSION_STRING is the package's");
  check(kvdbx_fake_load(fixtures) == 0, "the fixtures load");
  kvdbx_set_io(kvdbx_io_fake(&io));
  kvdbx_set_token("token");
  check(kvdbx_list("/Shared") == 0, "kvdbx_list succeeds");
  check(kvdbx_list_next() == 0, "the second page is the last");
  check(kvdbx_count() == 2, "two entries");
  check(strcmp(kvdbx_name(0), "a") == 0 && kvdbx_is_folder(0) == 1, "entry 0 is folder a");
  check(strcmp(kvdbx_name(1), "b.txt") == 0 && kvdbx_size(1) == 20, "entry 1 is b.txt, 20 bytes");
  check(strcmp(kvdbx_result_json(), expected_items) == 0, "the items document");
  kvdbx_set_io(NULL);
  kvdbx_fake_reset();
  if (failures) return 1;
  printf("listed %d entries with kvdbx %s\n", 2, kvdbx_version());
  return 0;
}
