// What the tests of the POSIX System share: a child process to run a case
// in, and a directory of files under /tmp to run it on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_lookup.h"
#include "platform/system.h"
#include "tests/support/scoped_temp_dir.h"

namespace posix_test {

// Runs body in a child process and returns what it wrote to its report pipe
// and its exit status; the parent's descriptors and identity stay untouched.
struct ChildResult {
  int status = -1;
  std::string report;
};

// Becomes user in a test's child process (setuid()), so that the program's
// code in it asks anew which user it runs as. False where the system refused.
inline bool becomeUser(uid_t user) {
  if (setuid(user) != 0) return false;
  posix::forgetEffectiveUser();
  return true;
}

inline ChildResult inChild(const std::function<int(int reportFd)>& body) {
  ChildResult result;
  int report[2];
  if (pipe(report) != 0) return result;
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    _exit(body(report[1]));
  }
  close(report[1]);
  char piece[512];
  ssize_t n;
  while ((n = read(report[0], piece, sizeof piece)) > 0) result.report.append(piece, n);
  close(report[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

inline void reportLine(int fd, const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
}

constexpr int kSkipped = 77;

// The cases of the rule for following symbolic links, seen from a run as
// nobody (root cannot be told apart from the owners it passes): who owns a
// link, and the modes of the directory that holds it, from one only its
// owner writes in to a group board's and a sticky one's.
constexpr uid_t kNobody = 65534;
constexpr uid_t kAnotherUser = 65533;
struct LinkOwner {
  const char* name;
  uid_t uid;
};
constexpr LinkOwner kLinkOwners[] = {{"self", kNobody}, {"root", 0}, {"another", kAnotherUser}};
constexpr mode_t kLinkDirectoryModes[] = {0755, 0775, 02775, 01777, 0777};

// The directory of one case: its mode and the link's owner.
inline std::string linkCaseDirectory(mode_t mode, const LinkOwner& owner) {
  char name[32];
  snprintf(name, sizeof name, "m%04o-%s", static_cast<unsigned>(mode), owner.name);
  return name;
}

// A directory of files under /tmp, removed with everything in it afterwards
// (permissions the test took away are given back first).
// Entries of a tree are paths relative to the directory with '/' between
// names; a directory ends in '/' and has no content.
// The text the user typed, for the primitives of one case (dosNameText), and
// forgotten again however the case ends.
class NamedText {
 public:
  NamedText(System* system, const char* path, DosTextUse use) : system_(system) {
    system_->nameText(path, use);
  }
  ~NamedText() { system_->nameText(nullptr, dosTextRead); }
  NamedText(const NamedText&) = delete;
  NamedText& operator=(const NamedText&) = delete;

 private:
  System* system_;
};

using Tree = std::map<std::string, std::string>;

class PosixSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.create("tsareap-posix"));
    root_ = dir_.path();
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    cwd_ = here;
    sys_ = realSystem();
  }

  void TearDown() override {
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    dir_.cleanup();
  }

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  // The lookups take what they saw until the program waits, moves bytes
  // or changes files itself: a test that changes the files behind its back
  // between two calls has them look anew.
  static void changedBehindTheProgram() { posix::forgetLookups(); }

  // Creates the entries of tree below dir (relative to the root).
  void plant(const std::string& dir, const Tree& tree) {
    changedBehindTheProgram();
    std::filesystem::create_directories(at(dir));
    for (const auto& [path, content] : tree) {
      std::string full = at(dir) + "/" + path;
      if (path.back() == '/') {
        std::filesystem::create_directories(full);
        continue;
      }
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      writeFile(full, content);
    }
  }

  static void writeFile(const std::string& path, const std::string& content) {
    changedBehindTheProgram();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }

  static std::string readFile(const std::string& path) {
    std::string content;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<missing>";
    char piece[4096];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0) content.append(piece, n);
    ::close(fd);
    return content;
  }

  // Everything below dir (relative to the root).
  Tree listing(const std::string& dir) const {
    Tree tree;
    std::filesystem::path base = at(dir);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      std::string relative = std::filesystem::relative(entry.path(), base).string();
      if (entry.is_directory()) {
        tree[relative + "/"] = "";
      } else {
        tree[relative] = readFile(entry.path().string());
      }
    }
    return tree;
  }

  // The bytes from a handle's position to the end of its file.
  std::string readAll(int16_t handle) {
    std::string content;
    char piece[1000];
    int32_t n;
    while ((n = sys_->read(handle, piece, sizeof piece)) > 0) content.append(piece, n);
    EXPECT_EQ(n, 0);
    return content;
  }

  ScopedTempDir dir_;
  std::string root_;
  std::string cwd_;
  System* sys_ = nullptr;
};

}  // namespace posix_test
