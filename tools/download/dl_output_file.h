// Where a download's bytes go: standard output, a device or FIFO written in place, or a hidden
// temporary file ".NAME.XXXXXX" beside the final name that becomes the final file on commit()
// and is removed otherwise. A directory, a symbolic link or another special file is never
// replaced; an existing regular file keeps its permission bits.
#ifndef KVDBX_TOOLS_DL_OUTPUT_FILE_H
#define KVDBX_TOOLS_DL_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dl_download.h"

namespace kvdbx_cli {

class output_file {
 public:
  output_file() = default;
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;
  // Closes the output and removes a temporary file that was not committed.
  ~output_file();

  // Opens the output ("-" for standard output); on failure the result says why. Without
  // `replace`, anything already under the name fails, now and at commit().
  DownloadResult open(const char *path, bool replace = true);
  // As open(), but a file is written through a visible partial file beside the final name,
  // NAME.kvdbx-part, which an interrupted download leaves (keep()) for a later one to resume:
  // with `resume` a part already there is written on from its end, else it is emptied.
  DownloadResult open_part(const char *path, bool replace, bool resume);
  // The bytes the part held when it was opened (0 for a new or emptied one, and for standard
  // output and devices).
  uint64_t held() const { return held_; }
  // Empties the part and writes it from its start again; false with errno set on failure.
  bool restart();
  // Leaves the partial file where it is instead of removing it.
  void keep() { temp_path_.clear(); }
  // The partial file's path; "" when the output has none.
  const std::string &part_path() const { return temp_path_; }
  // Writes all n bytes; false with errno set on failure.
  bool write_all(const char *data, std::size_t n);
  // For a temporary file: sync it, give it the final name and sync the directory.
  DownloadResult commit();
  // The output as messages name it.
  const std::string &name() const { return name_; }
  // The final name of a file written through a temporary one; "" for standard output and
  // devices, which are written in place.
  const std::string &file_path() const { return final_path_; }

 private:
  DownloadResult open_temp(const std::string &final_path, mode_t mode);
  DownloadResult io_failure(const char *what, int error) const;

  DownloadResult exists_failure() const;

  enum Temp { kHidden, kPart };
  DownloadResult open_as(const char *path, bool replace, Temp kind, bool resume);
  DownloadResult open_part_file(const std::string &final_path, mode_t mode, bool resume);

  int fd_ = -1;
  uint64_t held_ = 0;
  bool owned_ = false;
  bool replace_ = true;
  std::string name_;
  std::string final_path_;
  std::string temp_path_;  // non-empty while a temporary file exists
  std::string dir_;        // the directory of the final name, for its sync
  uint64_t written_ = 0;   // bytes written
  uint64_t writeback_from_ = 0;  // the first byte whose write-out has not been started
};

}  // namespace kvdbx_cli

#endif  // KVDBX_TOOLS_DL_OUTPUT_FILE_H
