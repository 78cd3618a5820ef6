// Saving a user's file: see atomic_file.h.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <string>

namespace ks::xfile {

namespace {

// More links in a row than this is a loop (the kernel's own limit is 40).
constexpr int kMaxLinkHops = 40;

std::string Reason() { return std::strerror(errno); }

// The folder part of `path`, without a trailing '/' ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `path` with every symbolic link of its last part followed. `exists` tells whether
// something stands there at the end (described by `info`).
bool FollowLinks(const std::string& path, std::string* target, bool* exists, struct stat* info, std::string* why) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    if (::lstat(current.c_str(), info) != 0) {
      if (errno != ENOENT) {
        *why = "cannot be looked up (" + Reason() + ")";
        return false;
      }
      *exists = false;
      *target = current;
      return true;
    }
    if (!S_ISLNK(info->st_mode)) {
      *exists = true;
      *target = current;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), link, sizeof(link));
    if (length < 0 || static_cast<size_t>(length) >= sizeof(link)) {
      *why = "its symbolic link cannot be read";
      return false;
    }
    std::string next(link, static_cast<size_t>(length));
    // A relative link is relative to the folder of the link itself.
    if (next.empty() || next[0] != '/') next = FolderOf(current) + "/" + next;
    current = next;
  }
  *why = "too many levels of symbolic links";
  return false;
}

// Creates a new file of a short random name in `folder`, with the mode a new file
// gets (0666 less the umask).
int CreateTemporary(const std::string& folder, std::string* name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::mt19937 random(device());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kLetters)) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = folder + "/.ks-";
    for (int i = 0; i < 6; ++i) candidate += kLetters[pick(random)];
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

bool WriteAll(int fd, std::string_view bytes, off_t at) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Appends everything `from` holds to `to` (both from their start).
bool CopyAll(int from, int to) {
  char buffer[1 << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buffer, sizeof(buffer), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)), at)) return false;
    at += n;
  }
}

// Makes the rename (or removal) of an entry of `folder` durable. A file system that
// cannot sync folders has nothing more to do.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives the new file the old one's owner, group and permission bits, as far as the
// user may.
void KeepOwnerAndMode(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Without the owner, a set-user or set-group bit would hand the old owner's
    // rights to someone else.
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  ::fchmod(fd, mode);
}

}  // namespace

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Fail(Error& error, const std::string& why) {
  error.fault = Fault::WriteFailed;
  error.message = path_ + ": " + why;
  Discard();
  return false;
}

void AtomicFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  content_.clear();
}

bool AtomicFile::Open(const std::string& path, Error& error) {
  Discard();
  path_ = path;
  in_place_ = false;
  if (path.empty()) return Fail(error, "no file name");
  bool exists = false;
  struct stat old {};
  std::string why;
  if (!FollowLinks(path, &target_, &exists, &old, &why)) return Fail(error, why);
  folder_ = FolderOf(target_);
  if (exists) {
    if (!S_ISREG(old.st_mode)) return Fail(error, "not a regular file, so it cannot be saved over");
    if (::access(target_.c_str(), W_OK) != 0) return Fail(error, "cannot be written (" + Reason() + ")");
    in_place_ = old.st_nlink > 1;
  }
  fd_ = CreateTemporary(folder_, &temporary_);
  if (fd_ < 0) return Fail(error, "cannot be written: no temporary file can be made in " + folder_ + " (" + Reason() + ")");
  if (in_place_) {
    // The old content is copied aside, so that it can be put back if the write over
    // the target fails.
    const int original = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
    const bool copied = original >= 0 && CopyAll(original, fd_) && ::fsync(fd_) == 0;
    if (original >= 0) ::close(original);
    if (!copied) return Fail(error, "its content cannot be set aside before it is rewritten (" + Reason() + ")");
  } else if (exists) {
    KeepOwnerAndMode(fd_, old);
  }
  return true;
}

bool AtomicFile::Write(std::string_view bytes, Error& error) {
  if (fd_ < 0) return Fail(error, "writing failed (the file is not open)");
  if (in_place_) {
    content_.append(bytes);
    return true;
  }
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0 || !WriteAll(fd_, bytes, end)) return Fail(error, "writing failed (" + Reason() + ")");
  return true;
}

bool AtomicFile::Commit(Error& error) {
  if (fd_ < 0) return Fail(error, "writing failed (the file is not open)");
  if (in_place_) return CommitInPlace(error);
  if (::fsync(fd_) != 0) return Fail(error, "writing failed (" + Reason() + ")");
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(error, "writing failed (" + Reason() + ")");
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return Fail(error, "cannot be replaced (" + Reason() + ")");
  }
  temporary_.clear();
  SyncFolder(folder_);
  return true;
}

bool AtomicFile::CommitInPlace(Error& error) {
  const int target = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (target < 0) return Fail(error, "cannot be written (" + Reason() + ")");
  // Room for the whole new content first: a full disk then refuses the save before
  // anything is overwritten (where the file system can promise room at all). Only
  // the part beyond the old end is asked for, where no old byte can be touched.
  struct stat now {};
  const off_t size = static_cast<off_t>(content_.size());
  int reserved = ::fstat(target, &now) == 0 ? 0 : errno;
  if (reserved == 0 && size > now.st_size) reserved = ::posix_fallocate(target, now.st_size, size - now.st_size);
  if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL) {
    ::close(target);
    return Fail(error, "cannot be written (" + std::string(std::strerror(reserved)) + ")");
  }
  const bool written = WriteAll(target, content_, 0) && ::ftruncate(target, size) == 0 && ::fsync(target) == 0;
  if (written) {
    ::close(target);
    Discard();
    SyncFolder(folder_);
    return true;
  }
  const std::string reason = Reason();
  const bool restored = ::ftruncate(target, 0) == 0 && CopyAll(fd_, target) && ::fsync(target) == 0;
  ::close(target);
  if (restored) return Fail(error, "writing failed (" + reason + "); the file keeps its previous content");
  // The previous content stays where it was set aside.
  const std::string keptIn = temporary_;
  temporary_.clear();
  return Fail(error, "writing failed (" + reason + "); its previous content is kept in " + keptIn);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, Error& error) {
  AtomicFile file;
  return file.Open(path, error) && file.Write(bytes, error) && file.Commit(error);
}

}  // namespace ks::xfile
