// File access for .x reading and writing: whole-file reads with a size limit, and
// saves that never destroy the existing file when they fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "xfile_document.h"

namespace ks::xfile {

namespace {

// Opens and checks the file, then reads all of it into the storage that
// allocate(size) returns.
template <class Allocate>
bool ReadWholeFile(const std::string& path, Error& error, std::uint64_t maxBytes, Allocate allocate) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file, or a path that runs through something other than a directory, counts as not
    // found; any other reason, such as denied permission, is a failed read.
    error.fault = errno == ENOENT || errno == ENOTDIR ? Fault::FileNotFound : Fault::ReadFailed;
    error.message = path + ": cannot be opened (" + std::strerror(errno) + ")";
    return false;
  }
  struct stat info {};
  // A directory can be opened read-only too, so the type is checked here. Asking the descriptor
  // rather than the path ties the type and size to the very file that is read below.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error.fault = Fault::FileNotFound;
    error.message = path + ": not a file";
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  // Checked before allocate runs, so an oversized file costs no memory; a file of exactly maxBytes
  // still passes.
  if (size > maxBytes) {
    ::close(fd);
    error.fault = Fault::ReadFailed;
    error.message = path + ": the file is too large to read";
    return false;
  }
  const std::size_t wanted = static_cast<std::size_t>(size);
  char* data = allocate(wanted);
  std::size_t done = 0;
  // One read may return less than asked: of 10 bytes, 6 may come first and 4 on the next turn. An
  // interrupted call is repeated; an end of file before the size measured above leaves done short,
  // which fails below. An empty file skips the loop and succeeds.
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
  // Reset before the file is opened, so a failure to open it doesn't leave an earlier file's bytes
  // in out.
  out = FileBuffer();
  return ReadWholeFile(path, error, maxBytes, [&](std::size_t size) {
    // Left uninitialised: the read fills it.
    out.bytes = BulkBytes(size);
    return out.bytes.data();
  });
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, Error& error) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  std::random_device rd;
  const std::string suffix = ".ks" + std::to_string(rd() % 1000000) + ".tmp";
  // The temporary file sits beside the target, a.x becoming for instance a.x.ks42.tmp, because a
  // rename cannot cross file systems.
  fs::path temp = target;
  temp += suffix;
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) {
    error.fault = Fault::WriteFailed;
    error.message = path + ": cannot create " + temp.string() + " (" + std::strerror(errno) + ")";
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may meet a full disk only at the flush or the close, so each result counts.
  // They are separate statements so that the file is closed even after a failed write.
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !flushed || !closed) {
    std::remove(temp.c_str());
    error.fault = Fault::WriteFailed;
    error.message = path + ": writing failed (" + std::strerror(errno) + ")";
    return false;
  }
  std::error_code ec;
  // The target is untouched until this step, which replaces an existing file whole.
  fs::rename(temp, target, ec);
  if (ec) {
    std::remove(temp.c_str());
    error.fault = Fault::WriteFailed;
    error.message = path + ": cannot replace the file (" + ec.message() + ")";
    return false;
  }
  return true;
}

}  // namespace ks::xfile
