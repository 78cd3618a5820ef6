// File access for .x reading: whole-file reads with a size limit. Saving is in
// atomic_file.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "xfile_document.h"

namespace ks::xfile {

namespace {

// Opens and checks the file, then reads all of it into the storage that
// allocate(size) returns.
template <class Allocate>
bool ReadWholeFile(const std::string& path, Error& error, std::uint64_t maxBytes, Allocate allocate) {
  // Opening read-only also succeeds on a directory, so the kind of file is only settled by the
  // fstat below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error.fault = errno == ENOENT || errno == ENOTDIR ? Fault::FileNotFound : Fault::ReadFailed;
    error.message = path + ": cannot be opened (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat info {};
  // Asked of the open descriptor, not the path, so the type and size belong to the very file that
  // is read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error.fault = Fault::FileNotFound;
    error.message = path + ": not a file";
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  // Tested before allocate runs, so a refused file costs no memory.
  if (size > maxBytes) {
    ::close(fd);
    error.fault = Fault::ReadFailed;
    error.message = path + ": the file is too large to read";
    return false;
  }
  const std::size_t wanted = static_cast<std::size_t>(size);
  char* data = allocate(wanted);
  std::size_t done = 0;
  // read may return fewer bytes than asked for, so the loop goes on from done. A signal (EINTR)
  // only repeats the call; an error or a file that has shrunk ends the loop with done short of
  // wanted, which fails below. An empty file skips the loop and succeeds.
  while (done < wanted) {
    const ssize_t n = ::read(fd, data + done, wanted - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != wanted) {
    error.fault = Fault::ReadFailed;
    error.message = path + ": read failed";
    return false;
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::string& out, Error& error, std::uint64_t maxBytes) {
  return ReadWholeFile(path, error, maxBytes, [&](std::size_t size) {
    out.resize(size);
    return out.data();
  });
}

bool ReadFileBuffer(const std::string& path, FileBuffer& out, Error& error, std::uint64_t maxBytes) {
  // Dropped first, so that a failed read does not leave an earlier file's contents behind.
  out = FileBuffer();
  return ReadWholeFile(path, error, maxBytes, [&](std::size_t size) {
    // Left uninitialised: the read fills it.
    out.bytes = BulkBytes(size);
    return out.bytes.data();
  });
}

}  // namespace ks::xfile
