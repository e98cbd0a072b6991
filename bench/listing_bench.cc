// Listing benchmark: the cost per entry of listing a folder through each face of the library,
// as a ratio to the floor (the same work done with the same JSON library and no waste), measured
// in the same run; the peak heap of a handler-table listing; and the throughput of N clients
// listing at once on N threads, each through its own fixture instance, against one client.
//
//   kvdbx_listing_bench [--quick] [--sizes N,N,...] [--reps R] [--threads N,N,...]
//                       [--rounds N | --for SECONDS] [--client-entries N]
//
// The threads table runs every client for one second (--for SECONDS) and counts the listings
// finished in it: its throughput is what all clients together list in a second. --rounds N
// gives each client N listings instead, and the run lasts until the slowest is done. --client-entries is the size of the
// folder each of those clients lists (20,000 by default).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <yyjson.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_meter.h"
#include "kvdbx_backend.h"
#include "kvdbx_fake.h"
#include "kvdbx_internal.h"
#include "kvrch.h"
#include "page_gen.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPerPage = 2000;
constexpr char kSettings[] = "{\"access_token\":\"bench-token\"}";

// ---- The floor ---------------------------------------------------------------------------

// Every text and flag that the library's entry keeps, each text a heap block of its own: the
// plain way for a host to hold a listing.
struct FloorEntry {
  char *name, *locator, *path_display, *id;
  char *rev, *content_hash, *client_modified, *server_modified;
  int is_folder, is_downloadable, is_deleted;
  int64_t size;
};

char *dup(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *c = static_cast<char *>(std::malloc(n));
  std::memcpy(c, s, n);
  return c;
}

const char *str_member(yyjson_val *o, const char *k) {
  yyjson_val *v = yyjson_obj_get(o, k);
  return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

char *dup_member(yyjson_val *o, const char *k) {
  const char *s = str_member(o, k);
  return s ? dup(s) : nullptr;
}

// Reads every page, takes each entry's members by the library's rules into malloc'd copies, one
// a text (every text the library keeps: the items document's and the ones that say what changed,
// rev, content hash, both times; and the flags, whether it can be downloaded among them), then
// writes one items document of all entries with a mutable document, and frees each text.
size_t run_floor(const kvdbx_bench::Folder &folder) {
  FloorEntry *table = nullptr;
  size_t count = 0, cap = 0;
  for (const std::string &page : folder.pages) {
    yyjson_doc *doc = yyjson_read(page.data(), page.size(), 0);
    yyjson_val *entries = yyjson_obj_get(yyjson_doc_get_root(doc), "entries");
    size_t idx, max;
    yyjson_val *e;
    yyjson_arr_foreach(entries, idx, max, e) {
      const char *tag = str_member(e, ".tag");
      if (tag && std::strcmp(tag, "deleted") == 0) continue;
      FloorEntry fe{};
      fe.is_folder = tag && std::strcmp(tag, "folder") == 0;
      const char *name = str_member(e, "name");
      const char *pd = str_member(e, "path_display");
      const char *id = str_member(e, "id");
      fe.name = dup(name ? name : "");
      fe.path_display = pd ? dup(pd) : nullptr;
      fe.id = id ? dup(id) : nullptr;
      fe.locator = dup(id ? id : "");
      fe.size = -1;
      yyjson_val *size = yyjson_obj_get(e, "size");
      if (!fe.is_folder && yyjson_is_int(size)) fe.size = yyjson_get_sint(size);
      fe.is_downloadable = !yyjson_is_false(yyjson_obj_get(e, "is_downloadable"));
      fe.rev = dup_member(e, "rev");
      fe.content_hash = dup_member(e, "content_hash");
      fe.client_modified = dup_member(e, "client_modified");
      fe.server_modified = dup_member(e, "server_modified");
      if (count == cap) {
        cap = cap ? cap * 2 : 64;
        table = static_cast<FloorEntry *>(std::realloc(table, cap * sizeof *table));
      }
      table[count++] = fe;
    }
    yyjson_doc_free(doc);
  }
  yyjson_mut_doc *d = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_val *items = yyjson_mut_arr(d);
  yyjson_mut_doc_set_root(d, root);
  for (size_t i = 0; i < count; i++) {
    const FloorEntry &fe = table[i];
    yyjson_mut_val *o = yyjson_mut_obj(d);
    yyjson_mut_obj_add_str(d, o, "name", fe.name);
    yyjson_mut_obj_add_str(d, o, "path", fe.locator);
    yyjson_mut_obj_add_bool(d, o, "folder", fe.is_folder);
    yyjson_mut_obj_add_int(d, o, "size", fe.size);
    if (fe.id) yyjson_mut_obj_add_str(d, o, "id", fe.id);
    if (fe.path_display) yyjson_mut_obj_add_str(d, o, "path_display", fe.path_display);
    yyjson_mut_arr_append(items, o);
  }
  yyjson_mut_obj_add_val(d, root, "items", items);
  size_t len = 0;
  char *text = yyjson_mut_write(d, 0, &len);
  benchmark::DoNotOptimize(text);
  std::free(text);
  yyjson_mut_doc_free(d);
  for (size_t i = 0; i < count; i++) {
    for (char *owned : {table[i].name, table[i].locator, table[i].path_display, table[i].id,
                       table[i].rev, table[i].content_hash, table[i].client_modified,
                       table[i].server_modified})
      std::free(owned);
  }
  std::free(table);
  return count;
}

// ---- The library's paths -------------------------------------------------------------------

std::vector<char> g_reply;

int run_h_list() {
  kelvaron_io io;
  kvdbx_io_fake(&io);
  int rc = kvrch_get()->list(&io, kSettings, "/", g_reply.data(),
                             static_cast<int32_t>(g_reply.size()));
  benchmark::DoNotOptimize(g_reply.data());
  return rc;
}

int run_flat() {
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  kvdbx_set_token("bench-token");
  int rc = kvdbx_list("/");
  while (rc == 0) {
    int next = kvdbx_list_next();
    if (next < 0) return next;
    if (next == 0) break;
  }
  const char *doc = kvdbx_result_json();
  benchmark::DoNotOptimize(doc);
  return rc;
}

std::vector<kvdbx_backend_entry> g_records(kPerPage);

int run_backend() {
  kelvaron_io io;
  kvdbx_set_io(kvdbx_io_fake(&io));
  const kvdbx_backend_table *be = kvdbx_backend();
  if (be->open(nullptr, kSettings) != 0) return -1;
  kvdbx_backend_list_req req{};
  req.entry_array = g_records.data();
  req.capacity = g_records.size();
  uint64_t total = 0;
  do {
    int rc = be->list(nullptr, "/", &req);
    if (rc != 0) return rc;
    total += req.count_out;
    req.cursor_in = req.next_cursor_out;
  } while (req.has_more_out);
  benchmark::DoNotOptimize(total);
  be->close(nullptr);
  return 0;
}

double best_seconds(int reps, const std::function<void()> &fn) {
  double best = 1e30;
  for (int r = 0; r < reps; r++) {
    auto t0 = Clock::now();
    fn();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

size_t usable(const void *p) { return p ? malloc_usable_size(const_cast<void *>(p)) : 0; }

// Bytes of the entry table (array and the blocks of its texts) and of the items document as they
// stand now.
size_t table_and_document_bytes() {
  size_t n = usable(g_state.entries);
  for (const kvdbx_arena_block *b = g_state.entry_texts.last; b; b = b->prev) n += usable(b);
  return n + usable(g_state.items_json);
}

// ---- Clients on threads ----------------------------------------------------------------------

// How long the threads table lets its workers run: `rounds` calls each, or, with `seconds`
// above 0, as many calls as each finishes in that time.
struct Span {
  int rounds;
  double seconds;
};

// Calls finished per second by `threads` workers started together, each calling work(i) as the
// span says: the best of `reps` runs. False results of work are counted into *failures. With a
// number of rounds, the run lasts until the slowest worker is done; with a time, every worker
// runs for all of it, and only the calls finished within it count.
double parallel_rate(int threads, Span span, int reps, const std::function<bool(int)> &work,
                     int *failures) {
  double best = 0;
  constexpr size_t kLine = 16;  // ints a cache line, so that workers share none
  std::vector<int> failed(static_cast<size_t>(threads) * kLine);
  std::vector<long> done(static_cast<size_t>(threads) * kLine);
  for (int r = 0; r < reps; r++) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    Clock::time_point t0, stop = Clock::time_point::max();
    std::vector<std::thread> pool;
    std::fill(done.begin(), done.end(), 0);
    for (int i = 0; i < threads; i++) {
      pool.emplace_back([&, i] {
        ready++;
        while (!go.load()) std::this_thread::yield();
        const size_t at = static_cast<size_t>(i) * kLine;
        for (int k = 0; span.seconds > 0 || k < span.rounds; k++) {
          if (!work(i)) failed[at]++;
          if (Clock::now() > stop) break;
          done[at]++;
        }
      });
    }
    while (ready.load() < threads) std::this_thread::yield();
    t0 = Clock::now();
    if (span.seconds > 0)
      stop = t0 + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(span.seconds));
    go = true;
    for (std::thread &t : pool) t.join();
    const double elapsed = span.seconds > 0
                               ? span.seconds
                               : std::chrono::duration<double>(Clock::now() - t0).count();
    long calls = 0;
    for (long d : done) calls += d;
    best = std::max(best, static_cast<double>(calls) / elapsed);
  }
  for (int f : failed) *failures += f;
  return best;
}

// Entries listed per second by `threads` clients at once, each listing the folder (every page,
// then the items document) through a fixture instance of its own, as the span says. The best of
// `reps` runs; -1 when a listing failed.
double clients_throughput(const std::string &fixtures, int entries, int threads, Span span,
                          int reps) {
  struct Worker {
    kvdbx_client *client = nullptr;
    kvdbx_fake *fake = nullptr;
    kelvaron_io io{};
  };
  std::vector<Worker> workers(static_cast<size_t>(threads));
  int failures = 0;
  for (Worker &w : workers) {
    w.client = kvdbx_client_new();
    w.fake = kvdbx_fake_new();
    if (!w.client || !w.fake || kvdbx_fake_set(w.fake, fixtures.c_str()) != 0) failures++;
    kvdbx_client_set_io(w.client, kvdbx_fake_transport(w.fake, &w.io));
    kvdbx_client_set_token(w.client, "bench-token");
  }
  double rate = 0;
  if (!failures) {
    rate = parallel_rate(
        threads, span, reps,
        [&](int i) {
          kvdbx_client *c = workers[static_cast<size_t>(i)].client;
          bool ok = kvdbx_client_list_all(c, "/") == 0 && kvdbx_client_count(c) == entries;
          benchmark::DoNotOptimize(kvdbx_client_result_json(c));
          return ok;
        },
        &failures);
  }
  for (Worker &w : workers) {
    kvdbx_client_free(w.client);
    kvdbx_fake_free(w.fake);
  }
  if (failures) return -1;
  return rate * entries;
}

// The same for the floor, each thread on its own copy of the pages: how far this machine lets
// such work scale at all (its caches and memory bandwidth are shared by every core).
double floor_throughput(const kvdbx_bench::Folder &folder, int threads, Span span, int reps) {
  std::vector<kvdbx_bench::Folder> copies(static_cast<size_t>(threads), folder);
  int failures = 0;
  double rate = parallel_rate(
      threads, span, reps,
      [&](int i) {
        const kvdbx_bench::Folder &mine = copies[static_cast<size_t>(i)];
        return run_floor(mine) == static_cast<size_t>(mine.entries);
      },
      &failures);
  if (failures) return -1;
  return rate * folder.entries;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes = {2000, 20000, 100000, 400000};
  std::vector<int> thread_counts = {1, 2, 4, 8};
  int client_entries = 20000;
  int rounds = 5;
  double seconds = 1.0;
  int reps = 5;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      sizes = {2000, 6000};
      thread_counts = {1, 2};
      client_entries = 4000;
      rounds = 1;
      seconds = 0;  // one listing each: the smoke run checks that it works, not how fast
      reps = 2;
    } else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      sizes.clear();
      for (char *p = argv[++i]; *p;) {
        sizes.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') p++;
      }
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      thread_counts.clear();
      for (char *p = argv[++i]; *p;) {
        thread_counts.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') p++;
      }
    } else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      seconds = 0;
    } else if (std::strcmp(argv[i], "--for") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--client-entries") == 0 && i + 1 < argc) {
      client_entries = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--sizes N,N,...] [--reps R] [--threads N,N,...] "
                   "[--rounds N | --for SECONDS] [--client-entries N]\n",
                   argv[0]);
      return 2;
    }
  }

  std::printf("%-9s %5s %11s %9s %9s %9s %11s %9s\n", "entries", "pages", "floor ns/e",
              "h_list", "flat", "backend", "peak MiB", "peak/2x");
  int failures = 0;
  for (int n : sizes) {
    kvdbx_bench::Folder folder = kvdbx_bench::make_folder(n, kPerPage, 20261222u + n);
    std::string fixtures = kvdbx_bench::fixture_document(folder);
    if (kvdbx_fake_load(fixtures.c_str()) != 0) {
      std::fprintf(stderr, "fixture load failed\n");
      return 1;
    }
    fixtures.clear();
    fixtures.shrink_to_fit();
    g_reply.assign(static_cast<size_t>(n) * 400 + 4096, '\0');

    size_t floor_count = run_floor(folder);
    if (floor_count != static_cast<size_t>(folder.entries)) failures++;
    if (run_h_list() != 0 || kvdbx_count() != folder.entries) {
      std::fprintf(stderr, "h_list failed: %s\n", kvdbx_last_error());
      return 1;
    }
    if (run_flat() != 0 || run_backend() != 0) {
      std::fprintf(stderr, "listing failed: %s\n", kvdbx_last_error());
      return 1;
    }
    double floor_s = best_seconds(reps, [&] { run_floor(folder); });
    double hlist_s = best_seconds(reps, [] { run_h_list(); });
    double flat_s = best_seconds(reps, [] { run_flat(); });
    double backend_s = best_seconds(reps, [] { run_backend(); });

    // Peak heap of one handler-table listing, over what was held before it started.
    kvdbx_backend()->close(nullptr);
    size_t before = kvdbx_bench::heap_bytes();
    kvdbx_bench::reset_heap_peak();
    run_h_list();
    size_t peak = kvdbx_bench::heap_peak() - before;
    size_t kept = table_and_document_bytes();
    double peak_ratio = static_cast<double>(peak) / (2.0 * static_cast<double>(kept));

    double per = 1e9 / folder.entries;
    std::printf("%-9d %5zu %11.1f %9.3f %9.3f %9.3f %11.1f %9.3f\n", folder.entries,
                folder.pages.size(), floor_s * per, hlist_s / floor_s, flat_s / floor_s,
                backend_s / floor_s, static_cast<double>(peak) / (1 << 20), peak_ratio);
    std::fflush(stdout);
    kvdbx_backend()->close(nullptr);
    kvdbx_fake_reset();
  }
  std::printf("(h_list, flat, backend: time per entry as a ratio to the floor; peak/2x: peak heap "
              "of h_list over twice the entry table plus the items document)\n");

  if (!thread_counts.empty()) {
    // The peaks above are measured; from here on the heap is not, so that the threads'
    // allocations share no counter.
    kvdbx_bench::stop_heap_metering();
    kvdbx_bench::Folder folder =
        kvdbx_bench::make_folder(client_entries, kPerPage, 20261222u + client_entries);
    std::string fixtures = kvdbx_bench::fixture_document(folder);
    char span[64];
    if (seconds > 0)
      std::snprintf(span, sizeof span, "listing for %.1f s", seconds);
    else
      std::snprintf(span, sizeof span, "%d listings per client", rounds);
    std::printf("\n%-8s %9s %14s %9s %14s %9s   (%d entries, %s, %u cores)\n", "clients",
                "threads", "entries/s", "speedup", "floor e/s", "floor x", folder.entries, span,
                std::thread::hardware_concurrency());
    // The rows are measured in turns, each rep once, so that a spell in which this machine is
    // faster or slower than usual (it may share its cores' memory with other work) falls on
    // every row alike; each row keeps its best.
    std::vector<double> rates(thread_counts.size()), floor_rates(thread_counts.size());
    for (int r = 0; r < reps; r++) {
      for (size_t k = 0; k < thread_counts.size(); k++) {
        const int n = thread_counts[k];
        double rate = clients_throughput(fixtures, folder.entries, n, {rounds, seconds}, 1);
        double floor_rate = floor_throughput(folder, n, {rounds, seconds}, 1);
        if (rate < 0 || floor_rate < 0) {
          std::fprintf(stderr, "clients listing failed\n");
          return 1;
        }
        if (rate == 0 || floor_rate == 0) {
          std::fprintf(stderr, "no listing finished in %.2f s: give --for a longer time\n",
                       seconds);
          return 1;
        }
        rates[k] = std::max(rates[k], rate);
        floor_rates[k] = std::max(floor_rates[k], floor_rate);
      }
    }
    // Per client, from the first row.
    const double one = rates[0] / thread_counts[0];
    const double floor_one = floor_rates[0] / thread_counts[0];
    for (size_t k = 0; k < thread_counts.size(); k++) {
      const int n = thread_counts[k];
      std::printf("%-8d %9d %14.0f %9.2f %14.0f %9.2f\n", n, n, rates[k], rates[k] / one,
                  floor_rates[k], floor_rates[k] / floor_one);
    }
    std::printf("(speedup: throughput over that of one client on one thread; floor x: the same "
                "for the floor, this machine's own limit for such work)\n");
  }
  return failures ? 1 : 0;
}
