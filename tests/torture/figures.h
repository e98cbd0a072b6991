// The figures of an allocation sweep: per operation, how many allocation points were failed,
// printed as a table when the sweep ends.
#ifndef KVDBX_TESTS_TORTURE_FIGURES_H
#define KVDBX_TESTS_TORTURE_FIGURES_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kvdbx_torture {

struct Figure {
  std::string name;
  uint64_t clean_allocations = 0;  // allocations of the run that met no refusal
  uint64_t points_once = 0;        // runs in which the single refusal was met
  uint64_t points_from_on = 0;     // runs in which the refusals from k on were met
  uint64_t refused_from_on = 0;    // allocations refused in all by those runs
};

inline std::vector<Figure> &figures() {
  static std::vector<Figure> all;
  return all;
}

// Prints the table of figures under a title, with a total row and a closing note.
inline void print_figures(const char *title, int name_width, const char *note) {
  const auto &all = figures();
  if (all.empty()) return;
  auto row = [name_width](const char *name, uint64_t a, uint64_t b, uint64_t c, uint64_t d) {
    std::printf("%-*s %8llu %10llu %12llu %14llu\n", name_width, name,
                static_cast<unsigned long long>(a), static_cast<unsigned long long>(b),
                static_cast<unsigned long long>(c), static_cast<unsigned long long>(d));
  };
  std::printf("\n%s\n", title);
  std::printf("%-*s %8s %10s %12s %14s\n", name_width, "operation", "points", "once",
              "from k on", "refused");
  Figure total;
  for (const Figure &f : all) {
    row(f.name.c_str(), f.clean_allocations, f.points_once, f.points_from_on, f.refused_from_on);
    total.clean_allocations += f.clean_allocations;
    total.points_once += f.points_once;
    total.points_from_on += f.points_from_on;
    total.refused_from_on += f.refused_from_on;
  }
  row("all", total.clean_allocations, total.points_once, total.points_from_on,
      total.refused_from_on);
  std::printf("(points: allocations of the operation's clean run; once / from k on: runs in which "
              "that refusal was met; refused: allocations refused by the from-k-on runs%s)\n",
              note);
}

}  // namespace kvdbx_torture

#endif
