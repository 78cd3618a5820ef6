// Saving a user's file: what the target was stays what it is (mode, owner, links,
// kind of file), a save is whole or not at all, and nothing is left beside it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "atomic_file.h"

namespace {

namespace fs = std::filesystem;
using ks::xfile::AtomicFile;
using ks::xfile::Error;
using ks::xfile::WriteFileAtomically;

// Gives each test a fresh folder under /tmp, removed afterwards with whatever is left in it. Tests
// save through WriteFileAtomically, or through AtomicFile when they need to look between the
// steps, then check the target with Read and Stat and count stray temporary files with Leftovers.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/keyshear-save-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0777);  // a user without rights of their own may still create files here
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Gives an empty string when the file cannot be opened, so comparing with non-empty text also
  // fails for a missing file.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Temporary files left in `folder` by a save.
  static int Leftovers(const std::string& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Recognises temporary files by the start of their name. Subfolders are not searched, so a
      // test that saves into one has to ask for it separately.
      if (entry.path().filename().string().rfind(".ks-", 0) == 0) ++count;
    }
    return count;
  }
  static struct stat Stat(const std::string& path) {
    struct stat info {};
    // lstat describes a symbolic link itself and not the file it leads to.
    EXPECT_EQ(0, ::lstat(path.c_str(), &info)) << path;
    return info;
  }
  // Runs `job` in a child process (as user "nobody" when `asNobody` and this runs as
  // root) and gives its exit status: what a job changes there leaves this process be.
  static int InChild(bool asNobody, const std::function<int()>& job) {
    const pid_t child = fork();
    if (child == 0) {
      // The group is changed first, because after setuid the process no longer has the right to do
      // so. 99 reports that dropping the rights failed.
      if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
      // _exit skips destructors and exit handlers, so the child does not go on with the remaining
      // tests or remove the folder that the parent still uses.
      _exit(job());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // 98 stands for a child ended by a signal, so jobs should keep to other exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
  }

  std::string dir_;
};

TEST_F(AtomicFileTest, AnExistingFileKeepsItsModeAndOwnerAndANewOneGetsTheUsualMode) {
  const std::string path = Path("private.x");
  Put(path, "old");
  ::chmod(path.c_str(), 0600);
  const bool root = geteuid() == 0;
  if (root) {
    // Only root can give a file to another user, so the owner is checked only in a run as root.
    ASSERT_EQ(0, ::chown(path.c_str(), 12345, 23456));
  }
  Error error;
  ASSERT_TRUE(WriteFileAtomically(path, "new", error)) << error.message;
  EXPECT_EQ("new", Read(path));
  const struct stat after = Stat(path);
  EXPECT_EQ(0600u, after.st_mode & 07777);
  if (root) {
    EXPECT_EQ(12345u, after.st_uid);
    EXPECT_EQ(23456u, after.st_gid);
  }

  // The umask belongs to the whole process, so it is put back right after the save. With 022 the
  // usual 0666 becomes 0644.
  const mode_t previous = ::umask(022);
  ASSERT_TRUE(WriteFileAtomically(Path("fresh.x"), "made", error)) << error.message;
  ::umask(previous);
  EXPECT_EQ(0644u, Stat(Path("fresh.x")).st_mode & 07777);
  EXPECT_EQ(0, Leftovers(dir_));
}

TEST_F(AtomicFileTest, SymbolicLinksAreFollowedAndTheFileTheyLeadToIsWrittenInItsFolder) {
  fs::create_directories(Path("models"));
  fs::create_directories(Path("links"));
  const std::string real = Path("models/take.x");
  Put(real, "old");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink("../models/take.x", Path("links/take.x"));  // relative to the link's folder
  fs::create_symlink(Path("links/take.x"), Path("chain.x"));       // a link to a link
  // The link leads to a file that does not exist in a folder that does, so saving through it has
  // to create that file.
  fs::create_symlink("models/missing.x", Path("dangling.x"));
  fs::create_symlink("loop_b.x", Path("loop_a.x"));
  fs::create_symlink("loop_a.x", Path("loop_b.x"));

  Error error;
  AtomicFile file;
  ASSERT_TRUE(file.Open(Path("links/take.x"), error)) << error.message;
  // The link's text is appended to the folder of the link without tidying up the path, which is
  // why "links/.." remains in it.
  EXPECT_EQ(Path("links/../models/take.x"), file.Target());
  EXPECT_EQ(1, Leftovers(Path("models")));  // the new content grows beside the real file
  ASSERT_TRUE(file.Write("new", error) && file.Commit(error)) << error.message;
  // Renaming the new file onto the link's own path would have turned the link into a regular file
  // and left the real one old.
  EXPECT_TRUE(fs::is_symlink(Path("links/take.x")));
  EXPECT_EQ("new", Read(real));
  EXPECT_EQ(0640u, Stat(real).st_mode & 07777);

  ASSERT_TRUE(WriteFileAtomically(Path("chain.x"), "newer", error)) << error.message;
  EXPECT_TRUE(fs::is_symlink(Path("chain.x")));
  EXPECT_EQ("newer", Read(real));

  ASSERT_TRUE(WriteFileAtomically(Path("dangling.x"), "made", error)) << error.message;
  EXPECT_TRUE(fs::is_symlink(Path("dangling.x")));
  EXPECT_EQ("made", Read(Path("models/missing.x")));

  EXPECT_FALSE(WriteFileAtomically(Path("loop_a.x"), "x", error));
  EXPECT_NE(std::string::npos, error.message.find("too many levels of symbolic links")) << error.message;
  for (const char* folder : {"", "models", "links"}) EXPECT_EQ(0, Leftovers(Path(folder))) << folder;
}

TEST_F(AtomicFileTest, OnlyARegularFileCanBeSavedOver) {
  ASSERT_EQ(0, ::mkfifo(Path("pipe").c_str(), 0644));
  fs::create_directories(Path("folder"));
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", Path("socket").c_str());
  // bind creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(0, ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  for (const std::string& target : {Path("pipe"), Path("folder"), Path("socket"), std::string("/dev/null")}) {
    // The kind is noted before the save and compared after it: a rename over a pipe or, when run
    // as root, over /dev/null would succeed and put a regular file in its place.
    const mode_t kind = Stat(target).st_mode & S_IFMT;
    Error error;
    EXPECT_FALSE(WriteFileAtomically(target, "x", error)) << target;
    EXPECT_EQ(target + ": not a regular file, so it cannot be saved over", error.message);
    EXPECT_EQ(kind, Stat(target).st_mode & S_IFMT) << target;
  }
  ::close(server);
  EXPECT_EQ(0, Leftovers(dir_));
}

TEST_F(AtomicFileTest, AFileOfSeveralHardLinksIsRewrittenInPlaceForEveryLink) {
  const std::string first = Path("first.x");
  const std::string second = Path("second.x");
  // The old text is longer on purpose: a rewrite in place that did not cut the file would leave
  // its tail behind "new".
  Put(first, "the old content, longer than the new");
  ASSERT_EQ(0, ::link(first.c_str(), second.c_str()));
  const ino_t inode = Stat(first).st_ino;
  Error error;
  ASSERT_TRUE(WriteFileAtomically(first, "new", error)) << error.message;
  EXPECT_EQ("new", Read(second));
  // The same inode and a link count of 2 show that the file was rewritten and not replaced; a
  // rename would have left the second name with the old content.
  EXPECT_EQ(inode, Stat(first).st_ino);
  EXPECT_EQ(2u, Stat(second).st_nlink);
  ASSERT_TRUE(WriteFileAtomically(second, std::string(100000, 'x'), error)) << error.message;
  EXPECT_EQ(std::string(100000, 'x'), Read(first));
  EXPECT_EQ(0, Leftovers(dir_));
}

// A save that runs out of room (here: the file size limit) changes nothing.
TEST_F(AtomicFileTest, ASaveThatCannotBeCompletedLeavesTheTargetAsItWas) {
  const std::string single = Path("single.x");
  const std::string linked = Path("linked.x");
  Put(single, "old single");
  Put(linked, "old linked");
  ASSERT_EQ(0, ::link(linked.c_str(), Path("other_link.x").c_str()));
  // Runs in a child because the lowered limit would otherwise hold for the rest of the test
  // program. Each exit code from 10 to 14 tells which step went wrong.
  const int status = InChild(false, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past 4096 bytes fails with an error and does not kill the
    // process, so the 100000-byte save stops part of the way through.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    Error error;
    const std::string big(100000, 'x');
    if (WriteFileAtomically(single, big, error)) return 11;
    if (error.message.rfind(single + ": writing failed", 0) != 0) return 12;
    if (WriteFileAtomically(linked, big, error)) return 13;
    if (error.message.rfind(linked + ": cannot be written", 0) != 0) return 14;
    return 0;
  });
  EXPECT_EQ(0, status);
  EXPECT_EQ("old single", Read(single));
  EXPECT_EQ("old linked", Read(Path("other_link.x")));
  EXPECT_EQ(0, Leftovers(dir_));

  // An open file that is never committed goes without a trace.
  {
    Error error;
    AtomicFile file;
    // The block ends without Commit, so the destructor of AtomicFile has to remove the temporary
    // file.
    ASSERT_TRUE(file.Open(single, error) && file.Write("abandoned", error)) << error.message;
  }
  EXPECT_EQ("old single", Read(single));
  EXPECT_EQ(0, Leftovers(dir_));
}

// A rewrite in place that fails half way, when even putting the old content back
// fails, leaves the old content whole in the file the message names.
TEST_F(AtomicFileTest, AFailedRewriteInPlaceKeepsThePreviousContentAside) {
  const std::string path = Path("linked.x");
  const std::string old(5000, 'o');
  Put(path, old);
  ASSERT_EQ(0, ::link(path.c_str(), Path("other_link.x").c_str()));
  const int status = InChild(false, [&] {
    ::signal(SIGXFSZ, SIG_IGN);
    Error error;
    AtomicFile file;
    // The new content is written before the limit is set, so that the failure falls in Commit.
    if (!file.Open(path, error) || !file.Write(std::string(4500, 'n'), error)) return 10;
    // Both contents are longer than 4096 bytes, so the rewrite of 4500 bytes fails and so does
    // putting the old 5000 back.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 11;
    if (file.Commit(error)) return 12;
    return error.message.find("its previous content is kept in " + dir_ + "/.ks-") != std::string::npos ? 0 : 13;
  });
  EXPECT_EQ(0, status);
  // Exactly one file may stay, and the loop below checks that it holds the old content in full.
  ASSERT_EQ(1, Leftovers(dir_));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().rfind(".ks-", 0) == 0) {
      EXPECT_EQ(old, Read(entry.path().string()));
    }
  }
}

TEST_F(AtomicFileTest, AFileTheUserMayNotWriteIsRefused) {
  const std::string path = Path("read_only.x");
  Put(path, "old");
  ::chmod(path.c_str(), 0444);
  // Root may write to any file whatever its mode, so the save runs as another user. The folder is
  // open to all, so that user could replace the file by a rename; the refusal has to come from the
  // file's own mode.
  const int status = InChild(true, [&] {
    Error error;
    if (WriteFileAtomically(path, "new", error)) return 1;
    return error.message == path + ": cannot be written (Permission denied)" ? 0 : 2;
  });
  EXPECT_EQ(0, status);
  EXPECT_EQ("old", Read(path));
  EXPECT_EQ(0, Leftovers(dir_));
}

TEST_F(AtomicFileTest, TheLongestNameAFolderCanHoldCanBeSaved) {
  // 255 bytes is the usual limit for one name, so a temporary name made by adding to the target's
  // name would be too long. The first save creates the file and the second replaces it.
  const std::string name = std::string(251, 'n') + ".x.x";  // 255 bytes
  Error error;
  ASSERT_TRUE(WriteFileAtomically(Path(name), "first", error)) << error.message;
  ASSERT_TRUE(WriteFileAtomically(Path(name), "second", error)) << error.message;
  EXPECT_EQ("second", Read(Path(name)));
  EXPECT_EQ(0, Leftovers(dir_));
}

}  // namespace
