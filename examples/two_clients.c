/* Two clients at once: a walk of /Projects one level deep. The first client lists the folder;
 * for each subfolder, a second client lists that subfolder while the first client's entries stay
 * as they are, so the walk reads the first client's names without copying them. Each client has
 * its own transport (here its own fixture instance), credentials and last error; different
 * clients may also run on different threads at the same time.
 *
 * It runs on the fixture transport; a host installs its own HTTP transport instead, one per
 * client (or per thread). */
#include <stdio.h>
#include <stdlib.h>

#include "example_fixture.h"
#include "kvdbx.h"
#include "kvdbx_fake.h"

/* The two subfolders of /Projects, each one page. */
static const char drafts_page[] =
    "{\"entries\":[{\".tag\":\"file\",\"name\":\"outline.md\",\"path_lower\":"
    "\"/projects/drafts/outline.md\",\"path_display\":\"/Projects/Drafts/outline.md\","
    "\"id\":\"id:a4ayc_80_OEAAAAAAAAAcE\",\"size\":88}],\"cursor\":\"c-d\",\"has_more\":false}";
static const char archive_page[] =
    "{\"entries\":[],\"cursor\":\"c-a\",\"has_more\":false}";

/* The examples' fixture document with the two subfolders added in front. */
static char *walk_fixtures(void) {
  char *base = example_fixtures();
  char *doc = base ? malloc(strlen(base) + 2 * (sizeof drafts_page + sizeof archive_page) + 512)
                   : NULL;
  char *w = doc;
  if (!doc) {
    free(base);
    return NULL;
  }
  w = example_put(w, "[");
  w = example_put_fixture(w, "/2/files/list_folder", "\"path\":\"/Projects/Drafts\"",
                          drafts_page);
  w = example_put(w, ",");
  w = example_put_fixture(w, "/2/files/list_folder", "\"path\":\"/Projects/Archive\"",
                          archive_page);
  w = example_put(w, ",");
  w = example_put(w, base + 1); /* the rest of the document, after its '[' */
  *w = '\0';
  free(base);
  return doc;
}

/* A client with its own fixture instance and token; NULL after a message. */
static kvdbx_client *open_client(kvdbx_fake *fixtures, const char *token) {
  kelvaron_io io;
  kvdbx_client *c = kvdbx_client_new();
  if (!c) {
    fprintf(stderr, "two_clients: out of memory\n");
    return NULL;
  }
  kvdbx_client_set_io(c, kvdbx_fake_transport(fixtures, &io)); /* the record is copied */
  kvdbx_client_set_token(c, token);
  return c;
}

int main(void) {
  char *doc = walk_fixtures();
  kvdbx_fake *fixtures[2] = {kvdbx_fake_new(), kvdbx_fake_new()};
  kvdbx_client *folder = NULL;
  kvdbx_client *sub = NULL;
  int rc = 1;
  int i;
  int j;

  (void)example_load_fixtures; /* the other examples' loader, into the default instance */
  if (!doc || !fixtures[0] || !fixtures[1] || kvdbx_fake_set(fixtures[0], doc) != 0 ||
      kvdbx_fake_set(fixtures[1], doc) != 0) {
    fprintf(stderr, "two_clients: cannot load the fixtures\n");
    goto done;
  }
  folder = open_client(fixtures[0], "first-client-token");
  sub = open_client(fixtures[1], "second-client-token");
  if (!folder || !sub) goto done;

  /* Every page of /Projects into the first client. */
  if (kvdbx_client_list_all(folder, "/Projects") != 0) {
    fprintf(stderr, "/Projects: %s\n", kvdbx_client_last_error(folder));
    goto done;
  }
  printf("/Projects: %d entries\n", kvdbx_client_count(folder));
  for (i = 0; i < kvdbx_client_count(folder); i++) {
    const char *name = kvdbx_client_name(folder, i); /* stays valid: sub has its own table */
    if (!kvdbx_client_is_folder(folder, i)) {
      printf("  file    %s  %lld bytes\n", name, (long long)kvdbx_client_size(folder, i));
      continue;
    }
    if (kvdbx_client_list_all(sub, kvdbx_client_path_display(folder, i)) != 0) {
      fprintf(stderr, "%s: %s\n", name, kvdbx_client_last_error(sub));
      goto done;
    }
    printf("  folder  %s: %d entries\n", name, kvdbx_client_count(sub));
    for (j = 0; j < kvdbx_client_count(sub); j++)
      printf("    file  %s  %lld bytes\n", kvdbx_client_name(sub, j),
             (long long)kvdbx_client_size(sub, j));
  }
  /* A failure on one client is that client's alone. */
  if (kvdbx_client_stat(sub, "/", NULL, NULL, NULL, 0, NULL, 0) != 0)
    printf("second client: %s; first client: %s\n", kvdbx_client_last_error(sub),
           kvdbx_client_last_error(folder));
  rc = 0;

done:
  kvdbx_client_free(folder);
  kvdbx_client_free(sub);
  kvdbx_fake_free(fixtures[0]);
  kvdbx_fake_free(fixtures[1]);
  free(doc);
  return rc;
}
