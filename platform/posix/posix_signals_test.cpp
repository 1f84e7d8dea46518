// How the program ends on POSIX: by a signal that stops it, after a broken
// pipe or a file-size limit (which do not), and by exitNow and exitProgram.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_test_fixture.h"
#include "platform/system.h"

extern char** environ;

namespace posix_test {
namespace {

namespace fs = std::filesystem;

// A test that put a file in place leaves the stopping signals held, as the
// program does to the end of its run; each test starts with them let through.
class StoppingSignalsLetThrough : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { posix::letStoppingSignalsThroughAgain(); }
};
const bool stoppingSignalsLetThrough = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new StoppingSignalsLetThrough);
  return true;
}();

// The signalled run of the test below, in a fresh copy of this program that
// was started with the signal at its default action or ignored, as the test
// chose: a program started with one ignored (a background job, nohup) leaves
// it ignored, so the test process's own handling depends on how it was
// started. The board, the signal and when it comes are in the environment
// ("pending": while two replacements are pending; "placed": once the area
// file has been put in place, the text still pending); descriptor 3 is
// standard output.
TEST(StoppingSignal, DISABLED_RaisedInARun) {
  const char* board = getenv("TSAREAP_TEST_BOARD");
  const char* signal = getenv("TSAREAP_TEST_SIGNAL");
  const char* when = getenv("TSAREAP_TEST_WHEN");
  if (board == nullptr || signal == nullptr || when == nullptr) {
    GTEST_SKIP() << "started by the test below";
  }
  dup2(3, STDOUT_FILENO);
  ::close(3);
  consoleText(consoleOut, "Importing ... ");
  int16_t area = dosReplaceBegin((std::string(board) + "/MsgAreas.Ts").c_str());
  int16_t text = dosReplaceBegin((std::string(board) + "/Areas.Txt").c_str());
  if (area < 0 || text < 0) _exit(1);
  dosWrite(area, "new", 3);
  if (std::string(when) == "placed") {
    if (!dosReplaceFinish(area, (std::string(board) + "/Msgareas.Bak").c_str())) _exit(1);
    consoleText(consoleOut, "\xFB");
  }
  raise(atoi(signal));
  exitProgram(2);
}

struct SignalCase {
  int signal;
  const char* when;
  bool startedIgnored;
  // What the run ends with: killed by the signal (0) or the exit status.
  int status;
  const char* out;
  Tree board;
};

// Every signal that stops the program, by its number, as the system has them.
std::vector<int> stoppingSignals() {
  std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

// Each stopping signal, while files are pending, removes the temporary files,
// writes out standard output, ends its last line and ends the program by the signal itself,
// leaving the files as they were; one that the program was started with
// ignored stays ignored. Once a file has begun to go into place, each is held
// to the end of the run and dropped there: the run ends with its own status,
// every file put in place and the temporary files of the rest removed.
TEST_F(PosixSystemTest, StoppingSignalsCleanUpOrWaitForTheFilesInPlace) {
  const Tree old = {{"MsgAreas.Ts", "old"}};
  const Tree placed = {{"MsgAreas.Ts", "new"}, {"Msgareas.Bak", "old"}};
  std::vector<SignalCase> cases;
  for (int signal : stoppingSignals()) {
    cases.push_back({signal, "pending", false, 0, "Importing ... \n", old});
    cases.push_back({signal, "placed", false, 2, "Importing ... \xFB\n", placed});
  }
  for (int signal : {SIGHUP, SIGUSR1, SIGRTMIN}) {
    cases.push_back({signal, "pending", true, 2, "Importing ... \n", old});
  }
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.when +
                 (c.startedIgnored ? " started ignored" : ""));
    fs::remove_all(at("board"));
    plant("board", old);
    // The console's bytes as they are: the C locale.
    std::vector<std::string> env = {"LC_ALL=C"};
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.rfind("LC_ALL=", 0) != 0) env.push_back(entry);
    }
    env.push_back("TSAREAP_TEST_BOARD=" + at("board"));
    env.push_back("TSAREAP_TEST_SIGNAL=" + std::to_string(c.signal));
    env.push_back(std::string("TSAREAP_TEST_WHEN=") + c.when);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=StoppingSignal.DISABLED_RaisedInARun";
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter, disabled, nullptr};
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      struct sigaction start = {};
      start.sa_handler = c.startedIgnored ? SIG_IGN : SIG_DFL;
      sigemptyset(&start.sa_mask);
      sigaction(c.signal, &start, nullptr);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      // SIGQUIT and SIGXCPU would leave a core dump.
      rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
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
    if (c.status == 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(listing("board"), c.board);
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

// exitNow drops what standard output holds; exitProgram writes it out and
// ends its last line. Each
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
  EXPECT_EXIT(exitWithPendingOutput(true), testing::ExitedWithCode(4), "^pending\n$");
}

}  // namespace
}  // namespace posix_test
