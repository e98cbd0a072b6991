#!/usr/bin/env python3
"""Writes demo_fixtures.json, the fixture document behind `kvdbx` when it runs without
credentials. The JSON file is what the build embeds and what gets installed; this script only
exists so that the tree can be changed consistently (ids, revisions, hashes, cursors and the
request bodies that select each answer are all derived here).

    python3 tools/demo/gen_demo_fixtures.py > tools/demo/demo_fixtures.json
"""
import hashlib
import json
import sys


def token(seed, n, alphabet="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"):
    out = []
    counter = 0
    while len(out) < n:
        digest = hashlib.sha256(f"{seed}#{counter}".encode()).digest()
        out.extend(alphabet[b % len(alphabet)] for b in digest)
        counter += 1
    return "".join(out[:n])


ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def hexs(seed, n):
    return hashlib.sha256(seed.encode()).hexdigest()[:n]


def compact(value):
    # The library writes request bodies compactly, non-ASCII text as UTF-8 and only '"', '\\'
    # and control characters escaped; json.dumps does the same with these arguments.
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


# The tree: (path, kind, size, modified) with kind "file", "folder" or "deleted". Listing order
# within a folder is the order here; page breaks are given per folder below.
TREE = [
    ("/Documents", "folder", None, None),
    ("/Photos", "folder", None, None),
    ("/Music", "folder", None, None),
    ("/Café.txt", "file", 1204, "2024-11-02T08:15:41Z"),
    ("/日本語メモ.md", "file", 3861, "2025-01-19T23:04:12Z"),
    ("/old-draft.txt", "deleted", None, None),
    ("/quote\".txt", "file", 57, "2023-06-30T12:00:00Z"),
    ("/Résumé 2024.pdf", "file", 248113, "2024-02-27T17:42:09Z"),
    ("/Projects", "folder", None, None),
    ("/budget-2025.xlsx", "file", 48920, "2025-01-06T10:31:55Z"),
    ("/notes.txt", "file", 0, "2025-02-11T07:58:03Z"),
    ("/backup-2024.tar.gz", "file", 3221225472, "2024-12-31T23:59:59Z"),
    ("/Straße & Co. (2).docx", "file", 18432, "2024-09-14T14:20:31Z"),
    ("/Ünïcödé façade.png", "file", 702331, "2024-08-08T08:08:08Z"),
    ("/todo.md", "file", 412, "2025-02-12T19:45:00Z"),

    ("/Documents/Contracts", "folder", None, None),
    ("/Documents/letter.docx", "file", 23552, "2024-05-21T09:12:44Z"),
    ("/Documents/emoji 🎉 party.txt", "file", 96, "2024-12-24T18:00:00Z"),
    ("/Documents/tax-return-2023.pdf", "file", 1577014, "2024-04-15T21:37:10Z"),
    ("/Documents/Contracts/lease.pdf", "file", 402117, "2023-09-01T11:00:00Z"),
    ("/Documents/Contracts/employment.pdf", "file", 187003, "2022-03-15T08:30:00Z"),

    ("/Photos/2023", "folder", None, None),
    ("/Photos/2024", "folder", None, None),
    ("/Photos/cover.jpg", "file", 812450, "2024-01-01T00:00:01Z"),
    ("/Photos/Ελληνικά.jpg", "file", 1534087, "2023-07-19T16:22:37Z"),
    ("/Photos/2023/snow.jpg", "file", 2981733, "2023-01-28T13:14:15Z"),
    ("/Photos/2023/cat.heic", "file", 1826554, "2023-03-03T03:03:03Z"),
    ("/Photos/2024/beach.jpg", "file", 4210331, "2024-07-14T15:41:09Z"),
    ("/Photos/2024/IMG_0001.HEIC", "file", 2237819, "2024-07-14T15:43:27Z"),
    ("/Photos/2024/sunset.jpg", "file", 3902611, "2024-07-14T20:51:02Z"),
    ("/Photos/2024/blurry.jpg", "deleted", None, None),
    ("/Photos/2024/harbour.mov", "file", 187654321, "2024-07-15T09:02:58Z"),
    ("/Photos/2024/map.png", "file", 655360, "2024-07-16T12:00:00Z"),

    ("/Projects/kvdbx-notes.md", "file", 7212, "2025-02-01T10:00:00Z"),
    ("/Projects/prototype.zip", "file", 15728640, "2025-01-25T16:45:12Z"),
]

# Page sizes of each folder's listing, counted over TREE's entries (deleted ones included).
PAGES = {
    "/": [6, 5, 4],
    "/Photos/2024": [3, 3],
}


def parent(path):
    head = path.rsplit("/", 1)[0]
    return head if head else "/"


def name_of(path):
    return path.rsplit("/", 1)[1]


def metadata(path, kind, size, modified):
    name = name_of(path)
    lower = path.lower()
    if kind == "deleted":
        return {".tag": "deleted", "name": name, "path_lower": lower, "path_display": path}
    ident = "id:" + token("id" + path, 1, ALNUM) + token("id" + path, 21)
    if kind == "folder":
        return {".tag": "folder", "name": name, "path_lower": lower, "path_display": path,
                "id": ident}
    return {".tag": "file", "name": name, "path_lower": lower, "path_display": path,
            "id": ident, "client_modified": modified, "server_modified": modified,
            "rev": hexs("rev" + path, 15), "size": size, "is_downloadable": True,
            "content_hash": hexs("content" + path, 64)}


def path_forms(meta):
    """The texts a caller may use to name an entry: display path, lower-case path, id."""
    forms = [meta["path_display"]]
    if meta["path_lower"] != meta["path_display"]:
        forms.append(meta["path_lower"])
    if "id" in meta:
        forms.append(meta["id"])
    return forms


def not_found_body():
    return compact({"error_summary": "path/not_found/..",
                    "error": {".tag": "path", "path": {".tag": "not_found"}}})


def main():
    entries = {path: metadata(path, kind, size, modified) for path, kind, size, modified in TREE}
    children = {}
    for path, _kind, _size, _modified in TREE:
        children.setdefault(parent(path), []).append(entries[path])

    first_pages = []
    continue_pages = []
    folders = ["/"] + [p for p, kind, _s, _m in TREE if kind == "folder"]
    for folder in folders:
        items = children.get(folder, [])
        sizes = PAGES.get(folder, [len(items)])
        assert sum(sizes) == len(items), folder
        pages = []
        start = 0
        for n in sizes:
            pages.append(items[start:start + n])
            start += n
        cursors = ["AAG" + token("cursor" + folder + str(i), 77) for i in range(len(pages))]
        if folder == "/":
            forms = [""]
        else:
            forms = path_forms(entries[folder])
        for i, page in enumerate(pages):
            body = compact({"entries": page, "cursor": cursors[i], "has_more": i + 1 < len(pages)})
            if i == 0:
                for form in forms:
                    first_pages.append({"match": "/2/files/list_folder?", "status": 200,
                                        "body_match": compact({"path": form, "limit": 2000}),
                                        "body": body})
            else:
                continue_pages.append({"match": "/2/files/list_folder/continue?", "status": 200,
                                       "body_match": compact({"cursor": cursors[i - 1]}),
                                       "body": body})

    meta_fixtures = []
    link_fixtures = []
    for path, kind, _size, _modified in TREE:
        if kind == "deleted":
            continue
        meta = entries[path]
        for form in path_forms(meta):
            if kind == "file":
                # A file is no folder to list, as the service says.
                first_pages.append({"match": "/2/files/list_folder?", "status": 409,
                                    "body_match": compact({"path": form, "limit": 2000}),
                                    "body": compact({"error_summary": "path/not_folder/..",
                                                     "error": {".tag": "path", "path":
                                                               {".tag": "not_folder"}}})})
            meta_fixtures.append({"match": "/2/files/get_metadata?", "status": 200,
                                  "body_match": compact({"path": form}), "body": compact(meta)})
            if kind == "file":
                link = ("https://uc" + hexs("host" + path, 26) + ".dl.dropboxusercontent.com/cd/0/get/"
                        + token("link" + path, 120) + "/file")
                reply = {"metadata": meta, "link": link}
                status = 200
            else:
                reply = {"error_summary": "path/not_file/..",
                         "error": {".tag": "path", "path": {".tag": "not_file"}}}
                status = 409
            link_fixtures.append({"match": "/2/files/get_temporary_link?", "status": status,
                                  "body_match": compact({"path": form}), "body": compact(reply)})

    account = {
        "account_id": "dbid:AAD" + token("account", 40),
        "name": {"given_name": "Demo", "surname": "User", "familiar_name": "Demo",
                 "display_name": "Demo User", "abbreviated_name": "DU"},
        "email": "demo.user@example.com", "email_verified": True, "disabled": False,
        "country": "DE", "locale": "en", "referral_link": "https://www.dropbox.com/referrals/demo",
        "is_paired": False, "account_type": {".tag": "basic"},
        "root_info": {".tag": "user", "root_namespace_id": "3235641",
                      "home_namespace_id": "3235641"},
    }

    fixtures = []
    fixtures += first_pages
    fixtures.append({"match": "/2/files/list_folder?", "status": 409, "body": not_found_body()})
    fixtures += continue_pages
    fixtures.append({"match": "/2/files/list_folder/continue?", "status": 409,
                     "body": compact({"error_summary": "reset/..", "error": {".tag": "reset"}})})
    fixtures += meta_fixtures
    fixtures.append({"match": "/2/files/get_metadata?", "status": 409, "body": not_found_body()})
    fixtures += link_fixtures
    fixtures.append({"match": "/2/files/get_temporary_link?", "status": 409,
                     "body": not_found_body()})
    fixtures.append({"match": "/2/users/get_current_account?", "status": 200,
                     "body": compact(account)})

    out = sys.stdout
    out.write("[\n")
    for i, fixture in enumerate(fixtures):
        out.write("  " + json.dumps(fixture, ensure_ascii=False))
        out.write(",\n" if i + 1 < len(fixtures) else "\n")
    out.write("]\n")


if __name__ == "__main__":
    main()
