// The download's output; see dl_output_file.h.
#include "dl_output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dl_failure.h"

namespace kvdbx_cli {

namespace {

// The name part of a temporary file keeps at most this many bytes of the final name, so that
// ".NAME.XXXXXX" stays within the usual 255-byte limit of a file name.
constexpr std::size_t kTempNameBytes = 200;

// How many bytes written to a temporary file start their write-out together.
constexpr uint64_t kWritebackStep = 8 << 20;
constexpr char kPartSuffix[] = ".kvdbx-part";

}  // namespace

output_file::~output_file() {
  if (owned_ && fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

DownloadResult output_file::io_failure(const char *what, int error) const {
  return failure(DownloadStatus::kLocalIo,
                 format("%s %s: %s", what, name_.c_str(), std::strerror(error)));
}

DownloadResult output_file::exists_failure() const {
  return failure(DownloadStatus::kLocalIo,
                 format("%s exists; give -o %s to replace it", name_.c_str(), name_.c_str()));
}

DownloadResult output_file::open(const char *path, bool replace) {
  return open_as(path, replace, kHidden, false);
}

DownloadResult output_file::open_part(const char *path, bool replace, bool resume) {
  return open_as(path, replace, kPart, resume);
}

DownloadResult output_file::open_as(const char *path, bool replace, Temp kind, bool resume) {
  if (std::strcmp(path, "-") == 0) {
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    return {};
  }
  name_ = path;
  replace_ = replace;
  struct stat st;
  if (::lstat(path, &st) == 0) {
    if (!replace) return exists_failure();
    if (S_ISDIR(st.st_mode)) {
      return failure(DownloadStatus::kLocalIo, format("%s is a directory", path));
    }
    if (S_ISLNK(st.st_mode)) {
      return failure(DownloadStatus::kLocalIo,
                     format("%s is a symbolic link, which is not replaced", path));
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      // Such as /dev/null: written in place, never replaced.
      fd_ = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) return io_failure("cannot open", errno);
      owned_ = true;
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      return failure(DownloadStatus::kLocalIo,
                     format("%s is not a regular file, which is not replaced", path));
    }
    return kind == kPart ? open_part_file(path, st.st_mode & 0777, resume)
                         : open_temp(path, st.st_mode & 0777);
  }
  if (errno != ENOENT) return io_failure("cannot use", errno);
  mode_t mask = ::umask(0);
  ::umask(mask);
  return kind == kPart ? open_part_file(path, 0666 & ~mask, resume)
                       : open_temp(path, 0666 & ~mask);
}

DownloadResult output_file::open_part_file(const std::string &final_path, mode_t mode,
                                           bool resume) {
  const std::size_t slash = final_path.rfind('/');
  if (slash + 1 == final_path.size()) {
    return failure(DownloadStatus::kLocalIo, format("%s is a directory", final_path.c_str()));
  }
  const std::string part = final_path + kPartSuffix;
  struct stat st;
  if (::lstat(part.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return failure(DownloadStatus::kLocalIo,
                   format("%s is not a regular file, which is not replaced", part.c_str()));
  }
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  flags |= resume ? O_APPEND : O_TRUNC;
  int fd = ::open(part.c_str(), flags, mode);
  if (fd < 0) return io_failure("cannot create the partial file next to", errno);
  fd_ = fd;
  owned_ = true;
  temp_path_ = part;
  final_path_ = final_path;
  dir_ = slash == std::string::npos ? "." : final_path.substr(0, slash + 1);
  if (resume && ::fstat(fd, &st) == 0) held_ = static_cast<uint64_t>(st.st_size);
  return {};
}

bool output_file::restart() {
  held_ = 0;
  if (temp_path_.empty()) return true;  // standard output or a device: nothing to take back
  return ::ftruncate(fd_, 0) == 0;
}

DownloadResult output_file::open_temp(const std::string &final_path, mode_t mode) {
  std::size_t slash = final_path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
  if (base.empty()) {
    return failure(DownloadStatus::kLocalIo, format("%s is a directory", final_path.c_str()));
  }
  if (base.size() > kTempNameBytes) {
    std::size_t cut = kTempNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) cut--;
    base.resize(cut);  // ends before a UTF-8 continuation byte
  }
  std::string templ = dir + "." + base + ".XXXXXX";
  int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd < 0) return io_failure("cannot create a temporary file next to", errno);
  fd_ = fd;
  owned_ = true;
  temp_path_ = templ;
  final_path_ = final_path;
  dir_ = dir.empty() ? "." : dir;
  // mkostemp makes the file private to its owner; the final file gets the permissions that a
  // new file would get, or those of the file it replaces. Failing that it stays private.
  (void)::fchmod(fd_, mode);
  return {};
}

bool output_file::write_all(const char *data, std::size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd_, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
    written_ += static_cast<uint64_t>(done);
  }
  // The sync at commit() waits for every byte still in the page cache; starting their
  // write-out as they come leaves it only the last few to wait for. Only a start: nothing
  // waits here, and a system that refuses it still has the sync.
  if (!temp_path_.empty() && written_ - writeback_from_ >= kWritebackStep) {
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                            static_cast<off_t>(written_ - writeback_from_),
                            SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_;
  }
  return true;
}

DownloadResult output_file::commit() {
  if (temp_path_.empty()) return {};
  if (::fsync(fd_) != 0) return io_failure("cannot sync", errno);
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return io_failure("cannot write", errno);
  if (replace_) {
    if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0)
      return io_failure("cannot rename the temporary file to", errno);
  } else if (::renameat2(AT_FDCWD, temp_path_.c_str(), AT_FDCWD, final_path_.c_str(),
                         RENAME_NOREPLACE) != 0) {
    // A file that appeared meanwhile is not replaced either. A file system without the
    // no-replace rename still has links, which never replace.
    if (errno == EEXIST) return exists_failure();
    if (errno != EINVAL && errno != ENOSYS) {
      return io_failure("cannot rename the temporary file to", errno);
    }
    if (::link(temp_path_.c_str(), final_path_.c_str()) != 0) {
      return errno == EEXIST ? exists_failure()
                             : io_failure("cannot rename the temporary file to", errno);
    }
    ::unlink(temp_path_.c_str());
  }
  temp_path_.clear();
  // The rename is durable once the directory is synced; a directory that cannot be opened or
  // synced (some file systems refuse) still holds the complete file.
  int dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace kvdbx_cli
