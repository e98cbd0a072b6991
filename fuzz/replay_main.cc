// Replays a fuzz target over files: every regular file under each directory argument (recursively,
// in name order) and every file argument is read and handed to LLVMFuzzerTestOneInput once.
// Without arguments the directories the build compiled in (KVDBX_REPLAY_DIRS, separated by '|')
// are used. A missing directory is an error, so that a corpus that went astray is noticed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {

bool collect(const fs::path &arg, std::vector<fs::path> &files) {
  std::error_code ec;
  if (fs::is_regular_file(arg, ec)) {
    files.push_back(arg);
    return true;
  }
  if (!fs::is_directory(arg, ec)) {
    std::fprintf(stderr, "replay: no such file or directory: %s\n", arg.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "replay: cannot read %s: %s\n", arg.c_str(), ec.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

std::vector<std::string> default_dirs() {
  std::vector<std::string> dirs;
#ifdef KVDBX_REPLAY_DIRS
  std::string all = KVDBX_REPLAY_DIRS;
  size_t start = 0;
  while (start <= all.size()) {
    size_t semi = all.find('|', start);
    if (semi == std::string::npos) semi = all.size();
    if (semi > start) dirs.push_back(all.substr(start, semi - start));
    start = semi + 1;
  }
#endif
  return dirs;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args = default_dirs();
  if (args.empty()) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIR...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  for (const std::string &a : args) {
    if (!collect(a, files)) return 2;
  }
  for (const fs::path &f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "replay: cannot open %s\n", f.c_str());
      return 2;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An exactly sized copy, so that a read past the input's end is caught under the sanitizers.
    auto *data = static_cast<uint8_t *>(std::malloc(bytes.size() ? bytes.size() : 1));
    if (!data) return 2;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    LLVMFuzzerTestOneInput(data, bytes.size());
    std::free(data);
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
