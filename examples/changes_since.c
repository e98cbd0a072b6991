/* What changed in a folder since a stored cursor.
 *
 * A host that keeps a mirror or a cache stores a cursor of the folder, waits for a change with
 * the long-poll, lists what changed since the cursor (added and modified entries with their
 * metadata, deleted ones marked) and stores the new cursor for the next round.
 *
 * The service is played by the fixture transport (kvdbx_fake.h). There is no fixture for the
 * plain "/2/files/list_folder" here: placed first, it would answer the latest cursor, the
 * long-poll and the continuations as well, since their URLs begin with it. */
#include <stdio.h>
#include <string.h>

#include "example_document.h"
#include "kvdbx.h"
#include "kvdbx_fake.h"

static const example_reply replies[] = {
    {"/2/files/list_folder/get_latest_cursor", "\"path\":\"/Projects\"", NULL, 200, NULL,
     "{\"cursor\":\"cursor-stored\"}"},
    {"/2/files/list_folder/longpoll", "\"cursor\":\"cursor-stored\"", NULL, 200, NULL,
     "{\"changes\":true}"},
    /* The changes come in two pages: a new file and a deleted one, then a changed file. */
    {"/2/files/list_folder/continue", "\"cursor\":\"cursor-stored\"", NULL, 200, NULL,
     "{\"entries\":["
     "{\".tag\":\"file\",\"name\":\"report.pdf\",\"path_lower\":\"/projects/report.pdf\","
     "\"path_display\":\"/Projects/report.pdf\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAcE\","
     "\"size\":48213,\"rev\":\"015f3a2b4c5d6e7f800000001\","
     "\"server_modified\":\"2027-01-03T09:12:44Z\"},"
     "{\".tag\":\"deleted\",\"name\":\"budget.csv\",\"path_lower\":\"/projects/budget.csv\","
     "\"path_display\":\"/Projects/budget.csv\"}],"
     "\"cursor\":\"cursor-changes-2\",\"has_more\":true}"},
    {"/2/files/list_folder/continue", "\"cursor\":\"cursor-changes-2\"", NULL, 200, NULL,
     "{\"entries\":["
     "{\".tag\":\"file\",\"name\":\"plan.md\",\"path_lower\":\"/projects/plan.md\","
     "\"path_display\":\"/Projects/plan.md\",\"id\":\"id:a4ayc_80_OEAAAAAAAAAZb\","
     "\"size\":4102,\"rev\":\"015f3a2b4c5d6e7f800000002\","
     "\"server_modified\":\"2027-01-03T09:15:02Z\"}],"
     "\"cursor\":\"cursor-after-changes\",\"has_more\":false}"},
};

/* The reason of the client's last failure (KVDBX_REASON_*), from its failure record. */
static int failure_reason(const kvdbx_client *c) {
  kvdbx_failure_record f;
  memset(&f, 0, sizeof f);
  f.struct_size = sizeof f;
  return kvdbx_client_failure_record(c, &f) == 0 ? f.reason : KVDBX_REASON_NONE;
}

static int fail(kvdbx_client *c, const char *what) {
  fprintf(stderr, "changes_since: %s: %s\n", what, kvdbx_client_last_error(c));
  return 1;
}

int main(void) {
  kvdbx_fake *service =
      example_service("changes_since", replies, sizeof replies / sizeof replies[0]);
  kvdbx_client *c = kvdbx_client_new();
  kelvaron_io io;
  int rc = 1;
  if (!service || !c) goto done;
  kvdbx_client_set_io(c, kvdbx_fake_transport(service, &io));
  kvdbx_client_set_token(c, "sl.example-token");

  {
    /* [cursor] */
    /* What a host stores between runs. The library sets no limit on a cursor's length; the
     * service's run to a few hundred bytes (see kvdbx_client_latest_cursor()). */
    static char stored[16384];
    int changes = 0;
    int backoff_s = 0;
    int i;
    /* Deleted entries are to be reported too: the cursor is asked for with KVDBX_LIST_DELETED. */
    if (kvdbx_client_latest_cursor(c, "/Projects", KVDBX_LIST_DELETED, stored, sizeof stored) !=
        0) {
      rc = fail(c, "latest cursor");
      goto done;
    }
    printf("stored the cursor of /Projects\n");
    /* [cursor] */

    /* [wait] */
    /* Waits up to 30 s (to 480) for a change below the cursor's folder; no access token needed.
     * The transport must allow the exchange the time-out and 90 s more. */
    if (kvdbx_client_longpoll(c, stored, 30, &changes, &backoff_s) != 0) {
      rc = fail(c, "long-poll");
      goto done;
    }
    printf("long-poll: %s\n", changes ? "something changed" : "nothing changed");
    if (backoff_s > 0) printf("wait %d s before the next long-poll\n", backoff_s);
    /* [wait] */

    /* [changes] */
    rc = kvdbx_client_list_changes(c, stored);
    while (rc >= 0 && kvdbx_client_has_more(c)) rc = kvdbx_client_list_next(c);
    if (rc == -KVDBX_BAD_REQUEST && failure_reason(c) == KVDBX_REASON_RESET) {
      /* The service no longer continues the cursor: list the folder afresh. */
      printf("cursor reset: list /Projects afresh\n");
      rc = 1;
      goto done;
    }
    if (rc < 0) {
      rc = fail(c, "changes");
      goto done;
    }
    for (i = 0; i < kvdbx_client_count(c); i++) {
      if (kvdbx_client_is_deleted(c, i))
        printf("deleted  %s\n", kvdbx_client_path_display(c, i));
      else
        printf("changed  %s (rev %s, %s)\n", kvdbx_client_path_display(c, i),
               kvdbx_client_rev(c, i), kvdbx_client_server_modified(c, i));
    }
    /* After the last page: the cursor for the next round, copied before the next listing. */
    if (strlen(kvdbx_client_cursor(c)) >= sizeof stored) {
      fprintf(stderr, "changes_since: the cursor does not fit the store\n");
      rc = 1;
      goto done;
    }
    strcpy(stored, kvdbx_client_cursor(c));
    printf("stored the cursor after the changes\n");
    /* [changes] */
  }
  rc = 0;

done:
  kvdbx_client_free(c);
  kvdbx_fake_free(service);
  return rc;
}
