// Saving a user's file so that a failed save never destroys what was there, and a
// save changes the file's content only, not what the target is: every program of
// Keyshear writes its users' files (models, pictures, exports, settings) through
// here.
//
//   ks::xfile::Error error;
//   if (!ks::xfile::WriteFileAtomically(path, bytes, error)) report(error.message);
//
//   ks::xfile::AtomicFile file;                 // or in pieces, as they are made
//   if (!file.Open(path, error) || !file.Write(part1, error) || !file.Write(part2, error) ||
//       !file.Commit(error)) report(error.message);   // a file not committed is discarded
//
// What a save respects:
//   - The new content goes into a temporary file in the target's folder, with a short
//     name of its own (".ks-" and six random characters, whatever the target's name),
//     and is synced to disk before it is renamed over the target; the folder is
//     synced after the rename. On any failure the temporary file is removed and the
//     target stays as it was.
//   - A symbolic link is followed (to any depth) and the file it leads to is written,
//     in that file's folder; the link stays a link.
//   - An existing target keeps its permission bits, and its owner and group where the
//     user may set them (set-user and set-group bits are dropped when the owner
//     cannot be kept).
//   - A target that is not a regular file (a folder, device, FIFO or socket) is
//     refused, and so is a target the user may not write.
//   - A target with several hard links is rewritten in place, so that every link sees
//     the new content: its old content is first copied into a temporary file, then
//     the complete new content written over it; if that write fails, the old content
//     is put back (or, if even that fails, left in the temporary file the message
//     names).
#pragma once

#include <string>
#include <string_view>

#include "xfile_document.h"

namespace ks::xfile {

class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  // Discards a file that was opened and not committed.
  ~AtomicFile();

  // Checks the target (links followed) and opens the temporary file in its folder.
  bool Open(const std::string& path, Error& error);
  // Appends bytes to the new content.
  bool Write(std::string_view bytes, Error& error);
  // Puts the new content in place of the target.
  bool Commit(Error& error);
  // Removes the temporary file and leaves the target as it was.
  void Discard();

  // The file that is written: the path with its symbolic links followed.
  const std::string& Target() const { return target_; }

 private:
  bool Fail(Error& error, const std::string& why);
  bool CommitInPlace(Error& error);

  std::string path_;       // as given, for messages
  std::string target_;     // links followed
  std::string folder_;     // of the target
  std::string temporary_;  // the new content, or in place: the old content
  int fd_ = -1;
  bool in_place_ = false;  // a target of several hard links
  std::string content_;    // in place: the new content, complete before it is written
};

// Opens, writes `bytes` and commits in one call.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, Error& error);

}  // namespace ks::xfile
