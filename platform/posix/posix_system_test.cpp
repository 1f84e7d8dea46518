// The real System against real files: DOS names, handles and error codes,
// transfers, positions and the clocks; the run-time services beside it.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/scoped_temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kInvalidAccess = 12;
constexpr int64_t kLastPosition = INT32_MAX;

// Runs body in a child process and returns what it wrote to its report pipe
// and its exit status; the parent's descriptors and identity stay untouched.
struct ChildResult {
  int status = -1;
  std::string report;
};

ChildResult inChild(const std::function<int(int reportFd)>& body) {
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

void reportLine(int fd, const std::string& line) {
  std::string text = line + "\n";
  ssize_t ignored = write(fd, text.data(), text.size());
  (void)ignored;
}

constexpr int kSkipped = 77;

// A directory of files under /tmp, removed with everything in it afterwards
// (permissions the test took away are given back first).
// Entries of a tree are paths relative to the directory with '/' between
// names; a directory ends in '/' and has no content.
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

  // Creates the entries of tree below dir (relative to the root).
  void plant(const std::string& dir, const Tree& tree) {
    fs::create_directories(at(dir));
    for (const auto& [path, content] : tree) {
      std::string full = at(dir) + "/" + path;
      if (path.back() == '/') {
        fs::create_directories(full);
        continue;
      }
      fs::create_directories(fs::path(full).parent_path());
      writeFile(full, content);
    }
  }

  static void writeFile(const std::string& path, const std::string& content) {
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
    fs::path base = at(dir);
    for (const auto& entry : fs::recursive_directory_iterator(base)) {
      std::string relative = fs::relative(entry.path(), base).string();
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

// Looking names up: every case runs with a path relative to the working
// directory and, unless it depends on the start of the name, with the same
// path below an absolute one. Each file holds its own stored path, so the
// content read shows which file was opened.
TEST_F(PosixSystemTest, OpenLooksNamesUpTheWayDosDoes) {
  static const struct {
    const char* what;
    std::vector<const char*> entries;
    const char* request;
    const char* opens;  // the stored path whose file opens, or null
    uint16_t error;
    bool relativeOnly;
  } cases[] = {
      {"other case", {"MSGAREAS.TS"}, "Msgareas.Ts", "MSGAREAS.TS", 0, false},
      {"exact match wins over earlier ones",
       {"MSGAREAS.TS", "MsgAreas.Ts", "msgareas.ts"},
       "msgareas.ts",
       "msgareas.ts",
       0,
       false},
      {"first in byte order among several",
       {"msgAreas.ts", "MsgAreas.TS", "MSGAREAS.ts"},
       "Msgareas.Ts",
       "MSGAREAS.ts",
       0,
       false},
      {"backslashes and runs of separators",
       {"Bbs/System/MsgAreas.Ts"},
       "bbs\\\\system//\\/msgareas.ts",
       "Bbs/System/MsgAreas.Ts",
       0,
       false},
      {"mixed-case directories along the path",
       {"Bbs/SyStEm/MSGAREAS.TS"},
       "BBS/system/MsgAreas.Ts",
       "Bbs/SyStEm/MSGAREAS.TS",
       0,
       false},
      {"first directory in byte order", {"data/x", "DATA/x"}, "Data\\X", "DATA/x", 0, false},
      {"blanks in names",
       {"My Areas/Area List.txt"},
       "my areas\\AREA LIST.TXT",
       "My Areas/Area List.txt",
       0,
       false},
      {"bytes of any value",
       {"\x01\x1f\x7f\x80\xfe\xff~!$ .x"},
       "\x01\x1f\x7f\x80\xfe\xff~!$ .X",
       "\x01\x1f\x7f\x80\xfe\xff~!$ .x",
       0,
       false},
      {"only ASCII letters have a case", {"\xc4rea.ts"}, "\xe4REA.TS", nullptr, 2, false},
      {"dot and dot-dot", {"sub/File.txt"}, "./SUB/../sub/./file.txt", "sub/File.txt", 0, false},
      {"a colon inside a name", {"ab:c.txt"}, "AB:C.TXT", "ab:c.txt", 0, false},
      {"missing file", {"sub/"}, "sub/none.txt", nullptr, 2, false},
      {"missing directory", {"sub/"}, "none/file.txt", nullptr, 3, false},
      {"missing directory deeper", {"sub/"}, "SUB\\none\\file.txt", nullptr, 3, false},
      {"file used as a directory", {"file.txt"}, "FILE.TXT\\x", nullptr, 3, false},
      {"file behind a trailing separator", {"file.txt"}, "file.txt\\", nullptr, 3, false},
      {"directory", {"Sub/"}, "sub", nullptr, 5, false},
      {"directory behind a trailing separator", {"Sub/"}, "SUB\\\\", nullptr, 5, false},
      {"drive letter and backslash",
       {"C:/BBS/MsgAreas.Ts"},
       "C:\\BBS\\MsgAreas.Ts",
       nullptr,
       3,
       true},
      {"drive letter without separator", {"c:areas.txt"}, "c:areas.txt", nullptr, 3, true},
      {"empty name", {"x"}, "", nullptr, 2, true},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(number++);
    Tree tree;
    for (const char* entry : c.entries) tree[entry] = entry;
    plant(dir, tree);
    const Tree before = listing(dir);
    std::vector<std::string> requests = {c.request};
    if (!c.relativeOnly) requests.push_back(at(dir) + "/" + c.request);
    for (const std::string& request : requests) {
      ASSERT_EQ(chdir(at(dir).c_str()), 0);
      dosError = 99;
      int16_t handle = sys_->open(request.c_str(), 0x40);
      if (c.opens != nullptr) {
        EXPECT_GT(handle, 4) << c.what << ": " << request;
        EXPECT_EQ(dosError, 0) << c.what << ": " << request;
        if (handle > 0) {
          EXPECT_EQ(readAll(handle), c.opens) << c.what << ": " << request;
        }
        sys_->close(handle);
      } else {
        EXPECT_EQ(handle, -1) << c.what << ": " << request;
        EXPECT_EQ(dosError, c.error) << c.what << ": " << request;
      }
    }
    EXPECT_EQ(listing(dir), before) << c.what << ": the lookup changed the files";
  }
}

TEST_F(PosixSystemTest, RootIsADirectory) {
  for (const char* request : {"/", "\\", "//\\"}) {
    EXPECT_EQ(sys_->open(request, 0), -1) << request;
    EXPECT_EQ(dosError, dosAccessDenied) << request;
    EXPECT_EQ(sys_->create(request), -1) << request;
    EXPECT_EQ(dosError, dosAccessDenied) << request;
  }
}

// Creating: the whole directory is compared afterwards, so a file created
// under a second spelling or in the wrong place shows.
TEST_F(PosixSystemTest, CreateUsesTheNameAsGivenWhereNoneExists) {
  static const struct {
    const char* what;
    Tree before;
    const char* request;
    Tree after;  // with "new" written through the handle
    uint16_t error;
  } cases[] = {
      {"new file", {}, "MsgAreas.Ts", {{"MsgAreas.Ts", "new"}}, 0},
      {"in a directory found in another case",
       {{"Bbs/System/", ""}},
       "BBS\\SYSTEM\\MsgAreas.Ts",
       {{"Bbs/", ""}, {"Bbs/System/", ""}, {"Bbs/System/MsgAreas.Ts", "new"}},
       0},
      {"runs of separators",
       {{"Sub/", ""}},
       "sub\\\\//New.txt",
       {{"Sub/", ""}, {"Sub/New.txt", "new"}},
       0},
      {"existing file in another case is cut, not doubled",
       {{"MSGAREAS.TS", "old contents, longer"}},
       "MsgAreas.Ts",
       {{"MSGAREAS.TS", "new"}},
       0},
      {"exact match wins",
       {{"MSGAREAS.TS", "old"}, {"MsgAreas.Ts", "old"}},
       "MsgAreas.Ts",
       {{"MSGAREAS.TS", "old"}, {"MsgAreas.Ts", "new"}},
       0},
      {"blanks and bytes of any value",
       {},
       "Area List \x01\x7f\xfe\xff.txt",
       {{"Area List \x01\x7f\xfe\xff.txt", "new"}},
       0},
      {"missing directory", {}, "none\\x", {}, 3},
      {"file used as a directory", {{"f", "old"}}, "F\\x", {{"f", "old"}}, 3},
      {"directory", {{"Sub/", ""}}, "SUB", {{"Sub/", ""}}, 5},
      {"trailing separator", {}, "new\\", {}, 3},
      {"drive letter", {}, "c:areas.txt", {}, 3},
      {"drive letter and path", {{"C:/BBS/", ""}}, "C:\\BBS\\x", {{"C:/", ""}, {"C:/BBS/", ""}}, 3},
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string dir = "case" + std::to_string(number++);
    plant(dir, c.before);
    ASSERT_EQ(chdir(at(dir).c_str()), 0);
    dosError = 99;
    int16_t handle = sys_->create(c.request);
    if (c.error == 0) {
      EXPECT_GT(handle, 4) << c.what;
      EXPECT_EQ(dosError, 0) << c.what;
      EXPECT_EQ(sys_->write(handle, "new", 3), 3) << c.what;
      sys_->close(handle);
    } else {
      EXPECT_EQ(handle, -1) << c.what;
      EXPECT_EQ(dosError, c.error) << c.what;
    }
    EXPECT_EQ(listing(dir), c.after) << c.what;
  }
}

TEST_F(PosixSystemTest, CreateGivesAnEmptyFileOpenForBothDirections) {
  writeFile(at("Areas.txt"), "old contents");
  mode_t saved = umask(027);
  int16_t handle = sys_->create(at("areas.TXT").c_str());
  umask(saved);
  ASSERT_GT(handle, 4);
  struct stat info;
  ASSERT_EQ(fstat(handle, &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(sys_->write(handle, "abc", 3), 3);
  EXPECT_EQ(sys_->seek(handle, 0, 0), 0);
  EXPECT_EQ(readAll(handle), "abc");
  sys_->close(handle);

  saved = umask(027);
  handle = sys_->create(at("fresh").c_str());
  umask(saved);
  ASSERT_GT(handle, 4);
  ASSERT_EQ(fstat(handle, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  sys_->close(handle);
}

// Access in bits 0-1, share bits accepted and without effect, bit 7 keeps
// the handle from a child program.
TEST_F(PosixSystemTest, ModeByte) {
  static const struct {
    uint8_t mode;
    bool reads, writes;
  } cases[] = {
      {0x00, true, false}, {0x01, false, true}, {0x02, true, true},  {0x40, true, false},
      {0x41, false, true}, {0x42, true, true},  {0x12, true, true},  {0x22, true, true},
      {0x32, true, true},  {0x72, true, true},  {0x80, true, false}, {0xC2, true, true},
      {0xF1, false, true},
  };
  writeFile(at("data"), "0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << int(c.mode));
    int16_t handle = sys_->open(at("data").c_str(), c.mode);
    ASSERT_GT(handle, 4);
    // A second open with the same mode: every open behaves as deny-none.
    int16_t second = sys_->open(at("DATA").c_str(), c.mode);
    EXPECT_GT(second, 4);
    sys_->close(second);

    char byte;
    dosError = 0;
    EXPECT_EQ(sys_->read(handle, &byte, 1), c.reads ? 1 : -1);
    EXPECT_EQ(dosError, c.reads ? 0 : dosAccessDenied);
    EXPECT_EQ(sys_->write(handle, "x", 1), c.writes ? 1 : -1);
    EXPECT_EQ(dosError, c.writes ? 0 : dosAccessDenied);
    int descriptorFlags = fcntl(handle, F_GETFD);
    EXPECT_EQ((descriptorFlags & FD_CLOEXEC) != 0, (c.mode & 0x80) != 0);
    sys_->close(handle);
  }
  for (uint8_t mode : {0x03, 0x43, 0x83}) {
    dosError = 0;
    EXPECT_EQ(sys_->open(at("data").c_str(), mode), -1) << int(mode);
    EXPECT_EQ(dosError, kInvalidAccess) << int(mode);
  }
  // Each handle started at 0: the write-only ones wrote at 0, those for both
  // directions behind the byte they read.
  EXPECT_EQ(readFile(at("data")), "xx23456789");
}

TEST_F(PosixSystemTest, HandlesStayAboveTheStandardOnes) {
  writeFile(at("data"), "abc");
  std::string path = at("data");
  std::string created = at("created");
  ChildResult child = inChild([&](int reportFd) {
    // The report pipe must survive; keep it above 4 first.
    int report = fcntl(reportFd, F_DUPFD, 10);
    for (int fd = 0; fd <= 4; ++fd) close(fd);
    int16_t opened = sys_->open(path.c_str(), 0x40);
    int16_t inheritable = sys_->open(path.c_str(), 0x00);
    int16_t fresh = sys_->create(created.c_str());
    reportLine(report, std::to_string(opened > 4) + std::to_string(inheritable > 4) +
                           std::to_string(fresh > 4));
    char got[4] = {};
    reportLine(report, std::to_string(sys_->read(opened, got, 3)) + got);
    reportLine(report, std::to_string(sys_->write(fresh, "xyz", 3)));
    return 0;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "111\n3abc\n3\n");

  int16_t handle = sys_->open(path.c_str(), 0);
  EXPECT_GT(handle, 4);
  sys_->close(handle);
}

TEST_F(PosixSystemTest, HandleBeyondSixteenBitsIsRefused) {
  writeFile(at("data"), "abc");
  std::string path = at("data");
  ChildResult child = inChild([&](int report) {
    rlimit limit = {40000, 40000};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kSkipped;
    int fd;
    do {
      fd = ::open("/dev/null", O_RDONLY);
    } while (fd >= 0 && fd < INT16_MAX);
    if (fd != INT16_MAX) return kSkipped;
    dosError = 0;
    int16_t handle = sys_->open(path.c_str(), 0);
    reportLine(report, std::to_string(handle) + " " + std::to_string(dosError));
    handle = sys_->create(path.c_str());
    reportLine(report, std::to_string(handle) + " " + std::to_string(dosError));
    // Nothing was left open by the refusals.
    reportLine(report, std::to_string(::open("/dev/null", O_RDONLY)));
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot raise the descriptor limit";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "-1 4\n-1 4\n32768\n");
}

// Access denied for a user the permissions apply to (root passes them, so the
// cases run as nobody then).
TEST_F(PosixSystemTest, PermissionsGiveAccessDenied) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("locked", {{"inside", "x"}});
  plant("readonly", {{"file", "x"}});
  ASSERT_EQ(chmod(at("locked").c_str(), 0700), 0);
  ASSERT_EQ(chmod(at("readonly/file").c_str(), 0444), 0);
  ASSERT_EQ(chmod(at("readonly").c_str(), 0555), 0);
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kSkipped;
    static const struct {
      const char* path;
      int mode;  // -1 to create
      uint16_t error;
    } cases[] = {
        {"readonly/file", 1, 5},  {"readonly/FILE", 2, 5}, {"readonly/file", -1, 5},
        {"readonly/new", -1, 5},  {"locked/inside", 0, 5}, {"LOCKED/inside", 0, 5},
        {"locked/inside", -1, 5}, {"readonly/file", 0, 0},
    };
    for (const auto& c : cases) {
      std::string path = base + "/" + c.path;
      dosError = 99;
      int16_t handle = c.mode < 0 ? sys_->create(path.c_str()) : sys_->open(path.c_str(), c.mode);
      if ((handle > 4) != (c.error == 0) || dosError != c.error) {
        reportLine(report, std::string(c.path) + " mode " + std::to_string(c.mode) + ": handle " +
                               std::to_string(handle) + ", code " + std::to_string(dosError));
      }
      sys_->close(handle);
    }
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "");
  ASSERT_EQ(chmod(at("readonly").c_str(), 0755), 0);
}

TEST_F(PosixSystemTest, ErrorWordFollowsEachPrimitive) {
  writeFile(at("data"), "abc");
  int16_t handle = sys_->open(at("data").c_str(), 2);
  ASSERT_GT(handle, 4);
  char byte;
  const int16_t notOpen = 1234;
  static const struct {
    const char* what;
    std::function<int32_t(System*, int16_t, char*)> call;
  } primitives[] = {
      {"read", [](System* s, int16_t h, char* b) { return s->read(h, b, 1); }},
      {"write", [](System* s, int16_t h, char* b) { return s->write(h, b, 1); }},
      {"empty write", [](System* s, int16_t h, char* b) { return s->write(h, b, 0); }},
      {"seek", [](System* s, int16_t h, char*) { return s->seek(h, 0, 0); }},
  };
  for (const auto& p : primitives) {
    for (int16_t bad : {notOpen, int16_t(-1)}) {
      dosError = 0;
      EXPECT_EQ(p.call(sys_, bad, &byte), -1) << p.what << " " << bad;
      EXPECT_EQ(dosError, dosBadHandle) << p.what << " " << bad;
    }
    dosError = 99;
    EXPECT_GE(p.call(sys_, handle, &byte), 0) << p.what;
    EXPECT_EQ(dosError, 0) << p.what;
  }
  dosError = 77;
  sys_->close(notOpen);
  EXPECT_EQ(dosError, 77);
  sys_->close(handle);
  EXPECT_EQ(dosError, 77);
  EXPECT_EQ(sys_->read(handle, &byte, 1), -1);
  EXPECT_EQ(dosError, dosBadHandle);
}

TEST_F(PosixSystemTest, FullDiskGivesShortCountWithoutError) {
  int16_t handle = sys_->open("/dev/full", 1);
  if (handle < 0) GTEST_SKIP() << "no /dev/full";
  char bytes[100] = {};
  dosError = 99;
  EXPECT_EQ(sys_->write(handle, bytes, sizeof bytes), 0);
  EXPECT_EQ(dosError, 0);
  // A device has no length to set.
  dosError = 99;
  EXPECT_EQ(sys_->write(handle, bytes, 0), 0);
  EXPECT_EQ(dosError, 0);
  sys_->close(handle);
}

TEST_F(PosixSystemTest, ZeroLengthWriteSetsTheLengthToThePosition) {
  int16_t handle = sys_->create(at("data").c_str());
  ASSERT_GT(handle, 4);
  EXPECT_EQ(sys_->write(handle, "0123456789", 10), 10);
  EXPECT_EQ(sys_->seek(handle, 4, 0), 4);
  dosError = 99;
  EXPECT_EQ(sys_->write(handle, "", 0), 0);
  EXPECT_EQ(dosError, 0);
  EXPECT_EQ(readFile(at("data")), "0123");
  EXPECT_EQ(sys_->seek(handle, 0, 1), 4);
  EXPECT_EQ(sys_->write(handle, "xy", 2), 2);
  // Beyond the end the file grows to the position.
  EXPECT_EQ(sys_->seek(handle, 8, 0), 8);
  EXPECT_EQ(sys_->write(handle, "", 0), 0);
  EXPECT_EQ(readFile(at("data")), std::string("0123xy\0\0", 8));
  sys_->close(handle);

  handle = sys_->open(at("data").c_str(), 0);
  ASSERT_GT(handle, 4);
  EXPECT_EQ(sys_->seek(handle, 2, 0), 2);
  EXPECT_EQ(sys_->write(handle, "", 0), -1);
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(readFile(at("data")), std::string("0123xy\0\0", 8));
  sys_->close(handle);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  dosError = 99;
  EXPECT_EQ(sys_->write(static_cast<int16_t>(ends[1]), "", 0), 0);
  EXPECT_EQ(dosError, 0);
  close(ends[0]);
  close(ends[1]);
}

// From a position of 10 in a file of 100 bytes; a refused seek leaves the
// position where it was.
TEST_F(PosixSystemTest, SeekStaysWithinThirtyTwoBitPositions) {
  static const struct {
    int32_t offset;
    uint8_t whence;
    int64_t result;  // -1 for a refusal
  } cases[] = {
      {0, 0, 0},
      {50, 0, 50},
      {1000, 0, 1000},
      {5, 1, 15},
      {-10, 1, 0},
      {-11, 1, -1},
      {0, 2, 100},
      {-100, 2, 0},
      {-101, 2, -1},
      {25, 2, 125},
      {-1, 0, -1},
      {INT32_MIN, 0, -1},
      {INT32_MAX, 0, kLastPosition},
      {INT32_MAX, 1, -1},
      {INT32_MAX - 10, 1, kLastPosition},
      {INT32_MAX - 100, 2, kLastPosition},
      {INT32_MAX - 99, 2, -1},
      {0, 3, -1},
      {0, 255, -1},
  };
  writeFile(at("data"), std::string(100, 'x'));
  int16_t handle = sys_->open(at("data").c_str(), 2);
  ASSERT_GT(handle, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " from " << int(c.whence));
    ASSERT_EQ(sys_->seek(handle, 10, 0), 10);
    dosError = 99;
    EXPECT_EQ(sys_->seek(handle, c.offset, c.whence), c.result);
    EXPECT_EQ(dosError, c.result < 0 ? dosGeneralFailure : 0);
    EXPECT_EQ(lseek(handle, 0, SEEK_CUR), c.result < 0 ? 10 : c.result);
  }
  sys_->close(handle);
  EXPECT_EQ(fs::file_size(at("data")), 100u);
}

// Nothing at or past the last 32-bit position is read or written, so no
// position the program keeps can overflow.
TEST_F(PosixSystemTest, TransfersStopAtTheLastThirtyTwoBitPosition) {
  int16_t handle = sys_->create(at("big").c_str());
  ASSERT_GT(handle, 4);
  if (ftruncate(handle, kLastPosition + 100) != 0) {
    sys_->close(handle);
    GTEST_SKIP() << "the file system holds no file above 2 GiB";
  }
  std::string edge = "0123456789ABCDEFGHIJ";
  ASSERT_EQ(pwrite(handle, edge.data(), edge.size(), kLastPosition - 10), 20);

  char got[100] = {};
  ASSERT_EQ(sys_->seek(handle, INT32_MAX - 10, 0), kLastPosition - 10);
  dosError = 99;
  EXPECT_EQ(sys_->read(handle, got, sizeof got), 10);
  EXPECT_EQ(dosError, 0);
  EXPECT_EQ(std::string(got, 10), "0123456789");
  EXPECT_EQ(sys_->read(handle, got, sizeof got), -1);
  EXPECT_EQ(dosError, dosReadFault);
  EXPECT_EQ(sys_->seek(handle, 0, 1), kLastPosition);

  ASSERT_EQ(sys_->seek(handle, INT32_MAX - 4, 0), kLastPosition - 4);
  dosError = 99;
  EXPECT_EQ(sys_->write(handle, "abcdefgh", 8), 4);
  EXPECT_EQ(dosError, 0);
  EXPECT_EQ(sys_->write(handle, "abcdefgh", 8), 0);
  EXPECT_EQ(dosError, 0);
  ASSERT_EQ(pread(handle, got, 20, kLastPosition - 10), 20);
  EXPECT_EQ(std::string(got, 20), "012345abcdABCDEFGHIJ");

  // A file that ends exactly there just ends.
  ASSERT_EQ(ftruncate(handle, kLastPosition), 0);
  ASSERT_EQ(sys_->seek(handle, 0, 2), kLastPosition);
  dosError = 99;
  EXPECT_EQ(sys_->read(handle, got, sizeof got), 0);
  EXPECT_EQ(dosError, 0);
  sys_->close(handle);
}

// The position each handle stands at is kept by the program itself: after
// every step of long random runs of transfers, moves (refused ones too) and
// cuts, over a file opened, a file created, a read-only file and a pending
// replacement, what it answers and what it moved agree with the system's own
// position and with a model of the file's bytes.
TEST_F(PosixSystemTest, PositionsKeptAgreeWithTheSystems) {
  struct Opened {
    const char* what;
    std::function<int16_t()> open;
    bool writable;
  };
  writeFile(at("existing"), std::string(5000, 'e'));
  const std::vector<Opened> kinds = {
      {"open", [&] { return sys_->open(at("existing").c_str(), 2); }, true},
      {"create", [&] { return sys_->create(at("made").c_str()); }, true},
      {"read-only", [&] { return sys_->open(at("existing").c_str(), 0); }, false},
      {"replacement", [&] { return sys_->replaceBegin(at("replaced").c_str()); }, true},
  };
  uint32_t seed = 12345;
  auto next = [&](uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (const Opened& kind : kinds) {
    SCOPED_TRACE(kind.what);
    writeFile(at("existing"), std::string(5000, 'e'));
    int16_t handle = kind.open();
    ASSERT_GT(handle, 4);
    bool empty = kind.writable && std::string(kind.what) != "open";
    std::string model = empty ? "" : readFile(at("existing"));
    int64_t position = 0;
    char piece[3000];
    for (int step = 0; step < 2000; ++step) {
      SCOPED_TRACE(step);
      uint32_t operation = next(6);
      if (operation == 0) {
        uint16_t count = static_cast<uint16_t>(next(sizeof piece));
        int32_t got = sys_->read(handle, piece, count);
        int64_t left = static_cast<int64_t>(model.size()) - position;
        int64_t expected = std::min<int64_t>(count, std::max<int64_t>(0, left));
        ASSERT_EQ(got, expected);
        if (got > 0) {
          ASSERT_EQ(std::string(piece, got), model.substr(position, got));
        }
        position += got;
      } else if (operation == 1) {
        uint16_t count = static_cast<uint16_t>(1 + next(sizeof piece - 1));
        for (uint16_t i = 0; i < count; ++i) piece[i] = static_cast<char>('a' + next(26));
        int32_t written = sys_->write(handle, piece, count);
        if (!kind.writable) {
          ASSERT_EQ(written, -1);
          ASSERT_EQ(dosError, dosAccessDenied);
        } else {
          ASSERT_EQ(written, count);
          if (model.size() < static_cast<size_t>(position)) model.resize(position, '\0');
          model.replace(position, std::min<size_t>(count, model.size() - position), piece, count);
          position += count;
        }
      } else if (operation == 2 && next(4) == 0) {
        int32_t cut = sys_->write(handle, piece, 0);
        if (!kind.writable) {
          ASSERT_EQ(cut, -1);
          ASSERT_EQ(dosError, dosAccessDenied);
        } else {
          ASSERT_EQ(cut, 0);
          model.resize(position, '\0');
        }
      } else {
        uint8_t whence = static_cast<uint8_t>(next(3));
        int32_t offset = static_cast<int32_t>(next(12000)) - 6000;
        if (whence == 0 && next(2) == 0) offset = static_cast<int32_t>(position);
        if (whence != 0 && next(3) == 0) offset = 0;
        int64_t base = whence == 0 ? 0 : whence == 1 ? position : static_cast<int64_t>(model.size());
        int64_t target = base + offset;
        int32_t answer = sys_->seek(handle, offset, whence);
        if (target < 0) {
          ASSERT_EQ(answer, -1);
          ASSERT_EQ(dosError, dosGeneralFailure);
        } else {
          ASSERT_EQ(answer, target);
          position = target;
        }
      }
      ASSERT_EQ(lseek(handle, 0, SEEK_CUR), position);
      struct stat info;
      ASSERT_EQ(fstat(handle, &info), 0);
      ASSERT_EQ(static_cast<size_t>(info.st_size), model.size());
    }
    ASSERT_EQ(sys_->seek(handle, 0, 1), position);
    if (std::string(kind.what) == "replacement") {
      ASSERT_TRUE(sys_->replaceFinish(handle, nullptr));
      EXPECT_EQ(readFile(at("replaced")), model);
    } else {
      sys_->close(handle);
    }
  }

  // A handle number used again after a close belongs to whatever has it now:
  // a pipe there has no position.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int16_t handle = sys_->open(at("existing").c_str(), 0);
  ASSERT_GT(handle, 4);
  char byte;
  ASSERT_EQ(sys_->read(handle, &byte, 1), 1);
  sys_->close(handle);
  ASSERT_EQ(dup2(ends[0], handle), handle);
  ASSERT_EQ(::write(ends[1], "xyz", 3), 3);
  EXPECT_EQ(sys_->seek(handle, 0, 1), -1);
  EXPECT_EQ(sys_->read(handle, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(handle);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(PosixSystemTest, LongNamesGiveCodesNotCrashes) {
  plant("", {{"d/", ""}, {"sub/File", "found"}});
  std::string longest(NAME_MAX, 'a');
  std::string tooLong(NAME_MAX + 1, 'a');
  std::string deep = "d/";
  while (deep.size() <= PATH_MAX) deep += "./";
  deep += "x";
  std::string runs = "sub" + std::string(3 * PATH_MAX, '\\') + "FILE";
  ASSERT_EQ(chdir(root_.c_str()), 0);

  int16_t handle = sys_->create(longest.c_str());
  EXPECT_GT(handle, 4);
  sys_->close(handle);
  handle = sys_->open(std::string(NAME_MAX, 'A').c_str(), 0);
  EXPECT_GT(handle, 4);
  sys_->close(handle);

  for (const std::string& name : {tooLong, deep, "d/" + tooLong + "/x"}) {
    EXPECT_EQ(sys_->open(name.c_str(), 0), -1) << name.size();
    EXPECT_EQ(dosError, dosGeneralFailure) << name.size();
    EXPECT_EQ(sys_->create(name.c_str()), -1) << name.size();
    EXPECT_EQ(dosError, dosGeneralFailure) << name.size();
  }
  std::string missing = std::string(2 * PATH_MAX, 'm') + "/x";
  EXPECT_EQ(sys_->open(missing.c_str(), 0), -1);
  EXPECT_NE(dosError, 0);

  handle = sys_->open(runs.c_str(), 0);
  ASSERT_GT(handle, 4);
  EXPECT_EQ(readAll(handle), "found");
  sys_->close(handle);
}

// Transfers go on after signals: one pipe, a slow partner thread and a timer
// that keeps interrupting the blocked calls.
std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

TEST_F(PosixSystemTest, TransfersGoOnAfterInterruptions) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 + i / 251);

  sigset_t alarm, previousMask;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  struct sigaction action = {}, previous;
  action.sa_handler = countInterruption;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  // The partner is born with the alarm blocked, so the calls under test get it.
  pthread_sigmask(SIG_BLOCK, &alarm, &previousMask);
  std::string received;
  std::thread reader([&] {
    char piece[1500];
    ssize_t n;
    // Slow enough that the pipe is full when most writes begin.
    while ((n = read(ends[0], piece, sizeof piece)) > 0) {
      received.append(piece, n);
      usleep(1000);
    }
  });
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  itimerval every = {{0, 200}, {0, 200}};
  setitimer(ITIMER_REAL, &every, nullptr);
  interruptions = 0;

  for (size_t done = 0; done < data.size();) {
    uint16_t count = static_cast<uint16_t>(std::min<size_t>(65535, data.size() - done));
    int32_t written = sys_->write(static_cast<int16_t>(ends[1]), data.data() + done, count);
    if (written != count) {
      ADD_FAILURE() << "write of " << count << " at " << done << " gave " << written;
      break;
    }
    done += count;
  }
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_EQ(received, data);

  // Now the other way round: a slow writer, the reads interrupted.
  EXPECT_EQ(pipe(ends), 0);
  pthread_sigmask(SIG_BLOCK, &alarm, &previousMask);
  std::thread writer([&] {
    for (size_t done = 0; done < 20000; done += 1000) {
      usleep(200);
      if (write(ends[1], data.data() + done, 1000) != 1000) break;
    }
    close(ends[1]);
  });
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  received.clear();
  char piece[3000];
  int32_t n;
  while ((n = sys_->read(static_cast<int16_t>(ends[0]), piece, sizeof piece)) > 0) {
    received.append(piece, n);
  }
  EXPECT_EQ(n, 0);
  writer.join();
  close(ends[0]);

  itimerval stop = {};
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(received, data.substr(0, 20000));
  EXPECT_GT(interruptions, 0);
}

double monotonicSeconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Each reading of the program's clocks is bracketed by readings of the
// system's, so that the bounds hold however long the test waits between two
// calls.
TEST_F(PosixSystemTest, ClocksRunAtTheirRates) {
  double beforeFirst = monotonicSeconds();
  uint32_t first = sys_->ticks();
  double afterFirst = monotonicSeconds();
  usleep(400000);
  double beforeSecond = monotonicSeconds();
  uint32_t second = sys_->ticks();
  double afterSecond = monotonicSeconds();
  const double ticksPerSecond = 1193182.0 / 65536.0;
  // Unsigned difference, as the program takes it: right across a wrap too.
  // A count is whole ticks, so it may stand up to one tick short of the clock.
  double counted = static_cast<uint32_t>(second - first);
  EXPECT_GE(counted, (beforeSecond - afterFirst) * ticksPerSecond - 1);
  EXPECT_LE(counted, (afterSecond - beforeFirst) * ticksPerSecond + 1);
  EXPECT_GE(counted, 6);

  int64_t before = time(nullptr);
  int32_t seconds = sys_->seconds();
  int64_t after = time(nullptr);
  EXPECT_GE(static_cast<int64_t>(static_cast<uint32_t>(seconds)), before);
  EXPECT_LE(static_cast<int64_t>(static_cast<uint32_t>(seconds)), after);
}

// ---------------------------------------------------------------------------
// Replacing files whole.

// Writes the bytes through a replacement handle and checks each write.
void writeThrough(System* sys, int16_t handle, const std::string& bytes) {
  EXPECT_EQ(sys->write(handle, bytes.data(), static_cast<uint16_t>(bytes.size())),
            static_cast<int32_t>(bytes.size()));
}

mode_t modeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The names below dir that are neither in tree nor directories: temporary
// files left behind.
std::vector<std::string> strangers(const Tree& now, const Tree& expected) {
  std::vector<std::string> left;
  for (const auto& [name, content] : now) {
    if (expected.count(name) == 0) left.push_back(name);
  }
  return left;
}

// Until the end, the old file and its backup stay as they were and the new
// bytes are elsewhere; at the end the new bytes are in place, the old ones
// kept as the backup (found in any letter case), nothing else left.
TEST_F(PosixSystemTest, ReplacementPutsTheNewFileInPlaceOnlyAtTheEnd) {
  static const struct {
    const char* what;
    Tree before;
    const char* request;
    const char* backup;  // null: none asked for
    Tree after;
  } cases[] = {
      {"the area file and a new backup",
       {{"MsgAreas.Ts", "old records"}},
       "msgareas.ts",
       "Msgareas.Bak",
       {{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old records"}}},
      {"an older backup replaced under its own spelling",
       {{"MsgAreas.Ts", "old records"}, {"MSGAREAS.BAK", "older"}},
       "MsgAreas.Ts",
       "Msgareas.Bak",
       {{"MsgAreas.Ts", "new"}, {"MSGAREAS.BAK", "old records"}}},
      {"no backup asked for",
       {{"Areas.Txt", "old text"}, {"Msgareas.Bak", "kept"}},
       "AREAS.TXT",
       nullptr,
       {{"Areas.Txt", "new"}, {"Msgareas.Bak", "kept"}}},
      {"a new file gets the name as given and no backup",
       {{"Other", "x"}},
       "Msgareas.Ts",
       "Msgareas.Bak",
       {{"Msgareas.Ts", "new"}, {"Other", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(at("board"));
    plant("board", c.before);
    std::string request = at("board") + "/" + c.request;
    dosError = 99;
    int16_t handle = dosReplaceBegin(request.c_str());
    ASSERT_GT(handle, 4);
    EXPECT_EQ(dosError, 0);
    writeThrough(sys_, handle, "new!");
    // The handle is an ordinary file for reading, positioning and cutting.
    EXPECT_EQ(sys_->seek(handle, 3, 0), 3);
    EXPECT_EQ(sys_->write(handle, "", 0), 0);
    EXPECT_EQ(sys_->seek(handle, 0, 0), 0);
    EXPECT_EQ(readAll(handle), "new");
    Tree during = listing("board");
    std::vector<std::string> temps = strangers(during, c.before);
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_EQ(during[temps[0]], "new");
    during.erase(temps[0]);
    EXPECT_EQ(during, c.before);
    EXPECT_TRUE(dosCommit(handle));
    std::string backup = c.backup != nullptr ? at("board") + "/" + c.backup : std::string();
    dosError = 99;
    EXPECT_TRUE(dosReplaceFinish(handle, c.backup != nullptr ? backup.c_str() : nullptr));
    EXPECT_EQ(dosError, 0);
    EXPECT_EQ(listing("board"), c.after);
    // The handle is gone.
    char byte;
    EXPECT_EQ(sys_->read(handle, &byte, 1), -1);
  }
}

// Abandoned, by name or by closing the handle, or ended by the program's
// exit: the old files stay as they were and the temporary file is gone.
TEST_F(PosixSystemTest, AbandonedReplacementLeavesTheOldFile) {
  const Tree before = {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak", "older"}};
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    fs::remove_all(at("board"));
    plant("board", before);
    if (way >= 2) {
      ChildResult child = inChild([&](int) {
        int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
        if (handle < 0) return 1;
        dosWrite(handle, "partial", 7);
        if (way == 2) exitNow(3);
        exitProgram(4);
      });
      EXPECT_EQ(child.status, way == 2 ? 3 : 4);
    } else {
      int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
      ASSERT_GT(handle, 4);
      writeThrough(sys_, handle, "partial");
      if (way == 0) dosReplaceAbandon(handle);
      if (way == 1) dosClose(handle);
      // Finishing it afterwards finds no replacement.
      EXPECT_FALSE(dosReplaceFinish(handle, nullptr));
      EXPECT_EQ(dosError, dosBadHandle);
    }
    EXPECT_EQ(listing("board"), before);
  }
}

// The new file has the permission bits of the one it replaces; a file made
// anew those dosCreate gives.
TEST_F(PosixSystemTest, ReplacementKeepsThePermissionBits) {
  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chmod(at("board/MsgAreas.Ts").c_str(), 0640), 0);
  mode_t saved = umask(027);
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  int16_t fresh = dosReplaceBegin(at("board/Areas.Txt").c_str());
  umask(saved);
  ASSERT_GT(handle, 4);
  ASSERT_GT(fresh, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  EXPECT_TRUE(dosReplaceFinish(fresh, nullptr));
  EXPECT_EQ(modeOf(at("board/MsgAreas.Ts")) & 07777, 0640u);
  EXPECT_EQ(modeOf(at("board/Areas.Txt")) & 07777, 0640u);
  EXPECT_EQ(readFile(at("board/MsgAreas.Ts")), "new");
}

// A symbolic link stays a link: the file it points to is replaced beside
// itself, the backup made beside the link. A file of several names is
// rewritten in place, so that every name sees the new bytes.
TEST_F(PosixSystemTest, LinksStayLinks) {
  plant("real", {{"areas.dat", "old"}});
  plant("board", {});
  ASSERT_EQ(symlink("../real/areas.dat", at("board/MsgAreas.Ts").c_str()), 0);
  ASSERT_EQ(symlink("../real/missing.dat", at("board/Areas.Txt").c_str()), 0);
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  // The temporary file lies beside the file itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("real")), fs::directory_iterator()), 2);
  EXPECT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  EXPECT_TRUE(S_ISLNK(modeOf(at("board/MsgAreas.Ts"))));
  EXPECT_EQ(listing("real"), (Tree{{"areas.dat", "new"}}));
  EXPECT_TRUE(S_ISREG(modeOf(at("board/Msgareas.Bak"))));
  EXPECT_EQ(readFile(at("board/Msgareas.Bak")), "old");
  // A link to nothing makes the file it names.
  handle = dosReplaceBegin(at("board/areas.txt").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "text");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  EXPECT_TRUE(S_ISLNK(modeOf(at("board/Areas.Txt"))));
  EXPECT_EQ(readFile(at("real/missing.dat")), "text");

  plant("hard", {{"MsgAreas.Ts", "old bytes"}});
  ASSERT_EQ(link(at("hard/MsgAreas.Ts").c_str(), at("hard/Second").c_str()), 0);
  ino_t inode = inodeOf(at("hard/MsgAreas.Ts"));
  handle = dosReplaceBegin(at("hard/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_EQ(readFile(at("hard/Second")), "old bytes");
  EXPECT_TRUE(dosReplaceFinish(handle, at("hard/Msgareas.Bak").c_str()));
  EXPECT_EQ(listing("hard"),
            (Tree{{"MsgAreas.Ts", "new"}, {"Second", "new"}, {"Msgareas.Bak", "old bytes"}}));
  EXPECT_EQ(inodeOf(at("hard/MsgAreas.Ts")), inode);
  EXPECT_NE(inodeOf(at("hard/Msgareas.Bak")), inode);
  // Without a backup too.
  handle = dosReplaceBegin(at("hard/Second").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "newer and longer");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  EXPECT_EQ(listing("hard"), (Tree{{"MsgAreas.Ts", "newer and longer"},
                                   {"Second", "newer and longer"},
                                   {"Msgareas.Bak", "old bytes"}}));
}

// A backup name that leads to the area file itself, or an area file that
// leads to the backup, would lose the old contents with the rename: refused,
// with both names as they were.
TEST_F(PosixSystemTest, ABackupThatIsTheFileItselfIsRefused) {
  static const struct {
    const char* link;    // made a symbolic link
    const char* target;  // to this
    const char* file;    // the one regular file
  } cases[] = {
      {"Msgareas.Bak", "MsgAreas.Ts", "MsgAreas.Ts"},
      {"MsgAreas.Ts", "Msgareas.Bak", "Msgareas.Bak"},
  };
  for (const auto& c : cases) {
    plant("board", {{c.file, "old"}});
    ASSERT_EQ(symlink(c.target, at(std::string("board/") + c.link).c_str()), 0);
    int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
    ASSERT_GT(handle, 4) << c.link;
    writeThrough(sys_, handle, "new");
    dosError = 0;
    EXPECT_FALSE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str())) << c.link;
    EXPECT_EQ(dosError, dosAccessDenied) << c.link;
    EXPECT_EQ(readFile(at(std::string("board/") + c.file)), "old") << c.link;
    EXPECT_TRUE(S_ISLNK(modeOf(at(std::string("board/") + c.link)))) << c.link;
    EXPECT_EQ(std::distance(fs::directory_iterator(at("board")), fs::directory_iterator()), 2)
        << c.link;
    fs::remove_all(at("board"));
  }
}

// A backup that cannot be made, or a file that cannot be put in place, leaves
// the old file and the old backup as they were and no temporary file.
TEST_F(PosixSystemTest, FailedFinishChangesNothing) {
  plant("board", {{"MsgAreas.Ts", "old"}, {"Msgareas.Bak/", ""}, {"Msgareas.Bak/inside", "x"}});
  const Tree before = listing("board");
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  dosError = 0;
  EXPECT_FALSE(dosReplaceFinish(handle, at("board/MSGAREAS.BAK").c_str()));
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(listing("board"), before);

  // The name became a directory while the new file was being written.
  plant("moved", {{"Msgareas.Bak", "older"}});
  handle = dosReplaceBegin(at("moved/Areas.Txt").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  plant("moved", {{"Areas.Txt/", ""}});
  EXPECT_FALSE(dosReplaceFinish(handle, at("moved/Msgareas.Bak").c_str()));
  EXPECT_EQ(dosError, dosAccessDenied);
  EXPECT_EQ(listing("moved"), (Tree{{"Areas.Txt/", ""}, {"Msgareas.Bak", "older"}}));
}

// What is no regular file takes the bytes as they come: no temporary file,
// never positioned, a zero-length write doing nothing, and standard output
// written out before the first bytes.
TEST_F(PosixSystemTest, StreamsAreWrittenInPlaceAndInSequence) {
  plant("board", {});
  ASSERT_EQ(mkfifo(at("board/pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("pipe", at("board/Areas.Txt").c_str()), 0);
  // Names only: reading the FIFO would take the bytes under test.
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(at("board"))) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> before = {"Areas.Txt", "pipe"};
  ASSERT_EQ(names(), before);
  // The reading end, opened first; the bytes wait in the FIFO until read.
  int readEnd = ::open(at("board/pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  int16_t handle = dosReplaceBegin(at("board/AREAS.TXT").c_str());
  ASSERT_GT(handle, 4);
  EXPECT_EQ(names(), before);
  static const struct {
    int32_t offset;
    uint8_t whence;
    int32_t answer;
  } seeks[] = {{0, 1, 5}, {5, 0, 5}, {0, 0, -1}, {6, 0, -1}, {1, 1, -1}, {0, 2, 5}, {-1, 2, -1}};
  writeThrough(sys_, handle, "first");
  for (const auto& seek : seeks) {
    dosError = 99;
    EXPECT_EQ(dosSeek(handle, seek.offset, seek.whence), seek.answer)
        << seek.offset << " " << int(seek.whence);
    EXPECT_EQ(dosError, seek.answer < 0 ? dosGeneralFailure : 0);
  }
  EXPECT_EQ(dosWrite(handle, "", 0), 0);
  writeThrough(sys_, handle, " second");
  EXPECT_EQ(dosSeek(handle, 0, 1), 12);
  EXPECT_TRUE(dosCommit(handle));
  EXPECT_TRUE(dosReplaceFinish(handle, at("board/Msgareas.Bak").c_str()));
  char piece[100];
  ssize_t n = ::read(readEnd, piece, sizeof piece);
  ::close(readEnd);
  EXPECT_EQ(std::string(piece, n > 0 ? n : 0), "first second");
  EXPECT_EQ(names(), before);

  // Standard output as a pipe, named by /dev/stdout: the console's bytes
  // first, then the file's.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    consoleText(consoleOut, "Exporting ... ");
    int16_t out = dosReplaceBegin("/dev/stdout");
    if (out < 0) _exit(1);
    if (dosWrite(out, "the text\n", 9) != 9) _exit(2);
    if (!dosCommit(out) || !dosReplaceFinish(out, nullptr)) _exit(3);
    consoleText(consoleOut, "done\n");
    exitProgram(0);
  }
  ::close(ends[1]);
  std::string out;
  while ((n = ::read(ends[0], piece, sizeof piece)) > 0) out.append(piece, n);
  ::close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(out, "Exporting ... the text\ndone\n");
}

// Who may write what, seen as a user the permissions apply to (root passes
// them, so the cases run as nobody then): a file that may not be written is
// not replaced behind its back; a directory where no file can be made gets
// its file rewritten in place; a file of another owner is rewritten in place,
// so that its owner stays.
TEST_F(PosixSystemTest, ReplacementRespectsWhoMayWriteWhat) {
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  plant("readonly", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chmod(at("readonly/MsgAreas.Ts").c_str(), 0444), 0);
  ASSERT_EQ(chmod(at("readonly").c_str(), 0777), 0);
  plant("closed", {{"MsgAreas.Ts", "old bytes"}});
  ASSERT_EQ(chmod(at("closed/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("closed").c_str(), 0555), 0);
  plant("shared", {{"MsgAreas.Ts", "old bytes"}});
  ASSERT_EQ(chmod(at("shared/MsgAreas.Ts").c_str(), 0666), 0);
  ASSERT_EQ(chmod(at("shared").c_str(), 0777), 0);
  const std::string base = root_;
  ChildResult child = inChild([&](int report) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return kSkipped;
    auto say = [&](const std::string& what, int64_t value) {
      reportLine(report, what + " " + std::to_string(value));
    };
    int16_t handle = dosReplaceBegin((base + "/readonly/msgareas.ts").c_str());
    say("read-only file", handle < 0 ? -dosError : handle);
    handle = dosReplaceBegin((base + "/closed/Areas.Txt").c_str());
    say("new file in closed directory", handle < 0 ? -dosError : handle);
    handle = dosReplaceBegin((base + "/closed/MsgAreas.Ts").c_str());
    say("closed directory", handle > 4);
    say("emptied at once", fs::file_size(base + "/closed/MsgAreas.Ts"));
    dosWrite(handle, "new", 3);
    say("finished", dosReplaceFinish(handle, (base + "/closed/Msgareas.Bak").c_str()));
    handle = dosReplaceBegin((base + "/shared/MsgAreas.Ts").c_str());
    say("other owner", handle > 4);
    dosWrite(handle, "new", 3);
    say("finished", dosReplaceFinish(handle, (base + "/shared/Msgareas.Bak").c_str()));
    return 0;
  });
  if (child.status == kSkipped) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report,
            "read-only file -5\nnew file in closed directory -5\nclosed directory 1\n"
            "emptied at once 0\nfinished 1\nother owner 1\nfinished 1\n");
  ASSERT_EQ(chmod(at("closed").c_str(), 0755), 0);
  EXPECT_EQ(listing("readonly"), (Tree{{"MsgAreas.Ts", "old"}}));
  EXPECT_EQ(listing("closed"), (Tree{{"MsgAreas.Ts", "new"}}));
  EXPECT_EQ(listing("shared"), (Tree{{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old bytes"}}));
  struct stat info;
  ASSERT_EQ(stat(at("shared/MsgAreas.Ts").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, getuid());
  EXPECT_EQ(modeOf(at("shared/MsgAreas.Ts")) & 07777, 0666u);
}

// As root the owner and group of the old file go to the new one.
TEST_F(PosixSystemTest, ReplacementKeepsTheOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  plant("board", {{"MsgAreas.Ts", "old"}});
  ASSERT_EQ(chown(at("board/MsgAreas.Ts").c_str(), 65534, 65534), 0);
  ino_t inode = inodeOf(at("board/MsgAreas.Ts"));
  int16_t handle = dosReplaceBegin(at("board/MsgAreas.Ts").c_str());
  ASSERT_GT(handle, 4);
  writeThrough(sys_, handle, "new");
  EXPECT_TRUE(dosReplaceFinish(handle, nullptr));
  struct stat info;
  ASSERT_EQ(stat(at("board/MsgAreas.Ts").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_NE(info.st_ino, inode);
  EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "new"}}));
}

// The signalled run of the test below, in a fresh copy of this program that
// was started with the stopping signals at their default action: a program
// started with one of them ignored (a background job, nohup) leaves it
// ignored, so the test process's own handling depends on how it was started.
// The board and the signal come in the environment; descriptor 3 is standard
// output.
TEST(StoppingSignal, DISABLED_RaisedWithFilesPending) {
  const char* board = getenv("TSAREAP_TEST_BOARD");
  const char* signal = getenv("TSAREAP_TEST_SIGNAL");
  if (board == nullptr || signal == nullptr) GTEST_SKIP() << "started by the test below";
  dup2(3, STDOUT_FILENO);
  ::close(3);
  consoleText(consoleOut, "Importing ... ");
  int16_t first = dosReplaceBegin((std::string(board) + "/MsgAreas.Ts").c_str());
  int16_t second = dosReplaceBegin((std::string(board) + "/Areas.Txt").c_str());
  if (first < 0 || second < 0) _exit(1);
  dosWrite(first, "partial", 7);
  raise(atoi(signal));
  _exit(2);
}

// SIGINT, SIGTERM and SIGHUP remove the pending temporary files, write out
// standard output and end the program by the signal itself.
TEST_F(PosixSystemTest, StoppingSignalsCleanUpAndPassOn) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    fs::remove_all(at("board"));
    plant("board", {{"MsgAreas.Ts", "old"}});
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back("TSAREAP_TEST_BOARD=" + at("board"));
    env.push_back("TSAREAP_TEST_SIGNAL=" + std::to_string(signal));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=StoppingSignal.DISABLED_RaisedWithFilesPending";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter, disabled, nullptr};
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      struct sigaction byDefault = {};
      byDefault.sa_handler = SIG_DFL;
      sigemptyset(&byDefault.sa_mask);
      for (int stopping : {SIGINT, SIGTERM, SIGHUP}) sigaction(stopping, &byDefault, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(ends[1], 3);
      if (ends[0] != 3) ::close(ends[0]);
      if (ends[1] != 3) ::close(ends[1]);
      // The copy's own test report is no part of what is compared.
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      execve(self, argv, envp.data());
      _exit(127);
    }
    ::close(ends[1]);
    std::string out;
    char piece[100];
    ssize_t n;
    while ((n = ::read(ends[0], piece, sizeof piece)) > 0) out.append(piece, n);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(out, "Importing ... ");
    EXPECT_EQ(listing("board"), (Tree{{"MsgAreas.Ts", "old"}}));
  }
}

// A closed pipe or a file-size limit is a failed write, never the end of the
// program (a write that meets the limit half-way stores what fits and fails);
// a console stream whose reader has gone is passed over.
TEST_F(PosixSystemTest, BrokenPipesAndSizeLimitsAreFailedWrites) {
  plant("board", {});
  const std::string limited = at("board/limited");
  ChildResult child = inChild([&](int report) {
    int ends[2];
    if (pipe(ends) != 0) return 1;
    ::close(ends[0]);
    // The console's standard output and error go to the closed pipe too.
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    int16_t handle = static_cast<int16_t>(fcntl(ends[1], F_DUPFD, 10));
    dosError = 0;
    int32_t written = dosWrite(handle, "bytes", 5);
    reportLine(report, "pipe " + std::to_string(written) + " " + std::to_string(dosError));
    for (int i = 0; i < 3; ++i) {
      consoleText(consoleOut, "out");
      consoleFlush();
      consoleText(consoleErr, "err");
    }
    rlimit limit = {1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int16_t file = dosReplaceBegin(limited.c_str());
    char block[600] = {};
    written = dosWrite(file, block, sizeof block);
    int32_t second = dosWrite(file, block, sizeof block);
    int32_t third = dosWrite(file, block, sizeof block);
    reportLine(report, "limit " + std::to_string(written) + " " + std::to_string(second) + " " +
                           std::to_string(third) + " " + std::to_string(dosError));
    dosReplaceAbandon(file);
    return 0;
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, "pipe -1 29\nlimit 600 -1 -1 29\n");
  EXPECT_EQ(listing("board"), Tree{});
}

// Waiting gives the processor away.
TEST_F(PosixSystemTest, IdleSleeps) {
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  double start = monotonicSeconds();
  for (int i = 0; i < 200; ++i) dosIdle();
  double waited = monotonicSeconds() - start;
  getrusage(RUSAGE_SELF, &after);
  double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
               (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
               (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
               (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
  EXPECT_GE(waited, 0.2);
  EXPECT_LT(cpu, waited / 5);
}

TEST(PosixRuntimeTest, FormatTextCutsAndCounts) {
  char text[6];
  memset(text, '#', sizeof text);
  EXPECT_EQ(formatText(text, sizeof text, "%u|%s", 123456u, "ab"), 9);
  EXPECT_EQ(std::string(text), "12345");
  char wide[64];
  EXPECT_EQ(formatText(wide, sizeof wide, "%d %lu %c %x %s", -5, 4000000000ul, 'Q', 0xbeefu, ""),
            21);
  EXPECT_EQ(std::string(wide), "-5 4000000000 Q beef ");
  EXPECT_EQ(formatText(nullptr, 0, "%u", 65535u), 5);
}

TEST(PosixRuntimeTest, Heap) {
  char* block = static_cast<char*>(memAllocate(16));
  ASSERT_NE(block, nullptr);
  memCopy(block, "0123456789abcdef", 16);
  block = static_cast<char*>(memResize(block, 100000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, 16), "0123456789abcdef");
  memRelease(block);
  memRelease(nullptr);
}

// The real System answers from the process's environment: looked at in a
// child started with an environment of its own, so that the test process's
// stays as it is.
TEST(PosixSystemEnvironmentTest, ValuesComeFromTheProcesssEnvironment) {
  static const struct {
    const char* name;
    const char* expected;  // null: not set
  } cases[] = {
      {"TESSARIN", "C:\\BBS"}, {"TS", ""},
      {"RA", "x=y"},           {"TESSARI", nullptr},
      {"tessarin", nullptr},   {"TESSARINS", nullptr},
  };
  std::vector<std::string> env = {"TESSARIN=C:\\BBS", "TS=", "RA=x=y", "TESSARINSX=1"};
  ChildResult child = inChild([&](int report) {
    std::vector<char*> own;
    for (std::string& e : env) own.push_back(&e[0]);
    own.push_back(nullptr);
    environ = own.data();
    for (const auto& c : cases) {
      const char* value = realSystem()->environmentValue(c.name);
      reportLine(report, std::string(c.name) + " " +
                             (value != nullptr ? "=" + std::string(value) : "unset"));
      // The free function asks the installed System, which is the real one.
      if (environmentValue(c.name) != value) reportLine(report, "forwarded differently");
    }
    return 0;
  });
  std::string expected;
  for (const auto& c : cases) {
    expected += std::string(c.name) + " " +
                (c.expected != nullptr ? "=" + std::string(c.expected) : "unset") + "\n";
  }
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.report, expected);
}

TEST(PosixRuntimeTest, ProgramPathIsTheExecutable) {
  char expected[PATH_MAX + 1] = {};
  ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
  EXPECT_STREQ(programPath("whatever"), expected);
  EXPECT_STREQ(programPath(nullptr), expected);
}

// exitNow drops what standard output holds; exitProgram writes it out. Each
// runs in a fresh copy of this program (the threadsafe style re-executes
// it), whose standard output is made its standard error, which the test
// reads: a child forked here would inherit the console if a test before had
// set it up, with the kind of stream it found then.
[[noreturn]] void exitWithPendingOutput(bool flush) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  consoleText(consoleOut, "pending");
  if (flush) exitProgram(4);
  exitNow(3);
}

TEST(PosixRuntimeTest, ExitsWithStatusFlushingOnlyWhenAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithPendingOutput(false), testing::ExitedWithCode(3), "^$");
  EXPECT_EXIT(exitWithPendingOutput(true), testing::ExitedWithCode(4), "^pending$");
}

}  // namespace
