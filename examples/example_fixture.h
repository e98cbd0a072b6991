/* The folder that the examples list: /Projects, which the service hands over in three pages, so
 * that a loop that stops after the first continuation shows in what the examples print.
 *
 * The pages are the service's replies as they come over the wire. The fixture document that the
 * fixture transport (kvdbx_fake.h) reads holds each reply as a JSON string, so the document is
 * put together here at run time, escaping each page into its fixture. */
#ifndef KVDBX_EXAMPLE_FIXTURE_H
#define KVDBX_EXAMPLE_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_document.h"
#include "kvdbx_fake.h"

/* The first page: a folder and a file, and a cursor for the rest. */
static const char example_page_1[] =
    "{\"entries\":["
    "{\".tag\":\"folder\",\"name\":\"Drafts\",\"path_lower\":\"/projects/drafts\","
    "\"path_display\":\"/Projects/Drafts\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAXw\"},"
    "{\".tag\":\"file\",\"name\":\"notes.txt\",\"path_lower\":\"/projects/notes.txt\","
    "\"path_display\":\"/Projects/notes.txt\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAYa\","
    "\"size\":1204}],"
    "\"cursor\":\"cursor-page-2\",\"has_more\":true}";

/* The second page: one more file, and a cursor for the rest. */
static const char example_page_2[] =
    "{\"entries\":["
    "{\".tag\":\"file\",\"name\":\"plan.md\",\"path_lower\":\"/projects/plan.md\","
    "\"path_display\":\"/Projects/plan.md\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAZb\","
    "\"size\":3861}],"
    "\"cursor\":\"cursor-page-3\",\"has_more\":true}";

/* The third and last page: a folder and a file. */
static const char example_page_3[] =
    "{\"entries\":["
    "{\".tag\":\"folder\",\"name\":\"Archive\",\"path_lower\":\"/projects/archive\","
    "\"path_display\":\"/Projects/Archive\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAaC\"},"
    "{\".tag\":\"file\",\"name\":\"budget.csv\",\"path_lower\":\"/projects/budget.csv\","
    "\"path_display\":\"/Projects/budget.csv\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAbD\","
    "\"size\":512}],"
    "\"cursor\":\"cursor-end\",\"has_more\":false}";

/* The reply to the current-account request, with which the handler table checks credentials. */
static const char example_account[] =
    "{\"account_id\":\"dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc\","
    "\"email\":\"host@example.com\"}";

/* The fixture document, a new text that the caller releases with free(); NULL when memory runs
 * out. The continuation requests come first, told apart by their cursors: the first page's
 * "/2/files/list_folder" also occurs in their URL. */
static inline char *example_fixtures(void) {
  /* Escaping at most doubles a text; 1024 bytes cover the rest. */
  char *doc = malloc(2 * (sizeof example_page_1 + sizeof example_page_2 + sizeof example_page_3 +
                          sizeof example_account) +
                     1024);
  char *w = doc;
  if (!doc) return NULL;
  w = example_put(w, "[");
  w = example_put_fixture(w, "/2/files/list_folder/continue", "\"cursor\":\"cursor-page-2\"",
                          example_page_2);
  w = example_put(w, ",");
  w = example_put_fixture(w, "/2/files/list_folder/continue", "\"cursor\":\"cursor-page-3\"",
                          example_page_3);
  w = example_put(w, ",");
  w = example_put_fixture(w, "/2/files/list_folder", "\"path\":\"/Projects\"", example_page_1);
  w = example_put(w, ",");
  w = example_put_fixture(w, "/2/users/get_current_account", "null", example_account);
  w = example_put(w, "]");
  *w = '\0';
  return doc;
}

/* Loads the fixture document into the fixture transport: 0, or -1 after a message on standard
 * error that names the program. */
static inline int example_load_fixtures(const char *program) {
  char *fixtures = example_fixtures();
  int rc = fixtures ? kvdbx_fake_load(fixtures) : -1;
  free(fixtures);
  if (rc != 0) fprintf(stderr, "%s: cannot load the fixtures\n", program);
  return rc;
}

#endif /* KVDBX_EXAMPLE_FIXTURE_H */
