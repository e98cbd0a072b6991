// Deterministic list_folder pages shaped like the real service's, for the benchmarks.
#ifndef KVDBX_BENCH_PAGE_GEN_H
#define KVDBX_BENCH_PAGE_GEN_H

#include <cstdint>
#include <string>
#include <vector>

namespace kvdbx_bench {

struct Folder {
  std::vector<std::string> pages;  // reply texts, first page first
  int entries = 0;                 // live entries over all pages (deleted ones not counted)
};

// A folder of `entries` live entries, `per_page` elements a page (a few of them deleted
// entries, which the listing passes over), with cursors "c<page>" linking the pages.
Folder make_folder(int entries, int per_page, uint32_t seed);

// A fixture document that serves the folder: continuation pages told apart by their cursors,
// then the first page.
std::string fixture_document(const Folder &folder);

}  // namespace kvdbx_bench

#endif
