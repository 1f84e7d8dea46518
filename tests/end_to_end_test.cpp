// Runs the built tsareap on every case under tests/cases and compares its
// standard output, standard error, exit status and the files it leaves with
// the case's expected ones, byte for byte.
//
// A case is a folder:
//   args            one argument per line, argument 1 onward
//   env             optional; NAME=VALUE lines, @DIR@ standing for the working
//                   directory with a '/' appended. Without it, TESSARIN= the
//                   working directory.
//   in/             files put into the working directory before the run
//   expect/stdout   standard output (no spinner: it goes to a file)
//   expect/stderr
//   expect/status   the exit status in decimal
//   expect/files/   every file of the working directory after the run
//   expect/console  optional; both streams through one pipe, the spinner's
//                   steps removed: the order of the messages. The case runs
//                   a second time for it, in a fresh working directory.
//   stdout-pipe     optional; standard output goes through a pipe, and why
//   then/           optional; a second run in the same working directory,
//                   its standard input the first run's standard output
//                   through a pipe: args, env and expect/{stdout,stderr,status}
//                   as a case's. The first run's standard output is not
//                   compared, expect/files is after both.
//   stdin           optional; the bytes of the run's standard input (a file),
//                   else /dev/null
//   not-on-dos      the case is not run against the DOS build, and why
//   dos-only        the case is run against the DOS build alone
//   dos-stdout, dos-stderr  what the DOS build writes in place of expect/'s
// In expect/stdout and expect/stderr, @DIR@ stands for the working directory
// as the program shows it on Linux: as it is on the disk, with a '/' appended.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"

namespace {

const std::string casesDir = std::string(TSAREAP_SOURCE_DIR) + "/tests/cases";

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Every file below root, by path relative to it, with its bytes.
void listFiles(const std::string& root, const std::string& relative,
               std::map<std::string, std::string>& files) {
  DIR* dir = opendir((root + relative).c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative + "/" + name;
    if (isDirectory(root + path))
      listFiles(root, path, files);
    else
      files[path.substr(1)] = readFile(root + path);
  }
  closedir(dir);
}

// Shows control bytes and bytes from 0x80 up, so that a failing comparison can
// be read.
std::string visible(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      shown += "\\n\n";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      snprintf(hex, sizeof hex, "<%02X>", c);
      shown += hex;
    } else {
      shown += char(c);
    }
  }
  return shown;
}

void copyTree(const std::string& from, const std::string& to) {
  std::map<std::string, std::string> files;
  listFiles(from, "", files);
  for (const auto& f : files) {
    std::string path = to + "/" + f.first;
    for (size_t slash = path.find('/', to.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    writeFile(path, f.second);
  }
}

std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(casesDir.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name[0] != '.' && isDirectory(casesDir + "/" + name) &&
        exists(casesDir + "/" + name + "/expect") && !exists(casesDir + "/" + name + "/dos-only"))
      names.push_back(name);
  }
  if (dir) closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class EndToEnd : public testing::TestWithParam<std::string> {};

// A case's program, environment and arguments, set up in the working
// directory dir with the case's files.
struct CaseRun {
  std::string exe;
  std::vector<std::string> args, env;
  bool namesDir = false;
  // The file the run reads as its standard input.
  std::string input = "/dev/null";
};

CaseRun prepareCase(const std::string& caseDir, const std::string& dir) {
  CaseRun prepared;
  copyTree(caseDir + "/in", dir);
  prepared.args = lines(readFile(caseDir + "/args"));
  std::vector<std::string>& env = prepared.env;
  env = {"LANG=C", "PATH=/usr/bin:/bin"};
  if (exists(caseDir + "/env")) {
    for (std::string e : lines(readFile(caseDir + "/env"))) {
      replaceAll(e, "@DIR@", dir + "/");
      env.push_back(e);
    }
  } else {
    env.push_back("TESSARIN=" + dir);
  }
  bool namesDir = false;
  for (const std::string& e : env)
    namesDir |= e.rfind("TESSARIN=", 0) == 0 || e.rfind("TS=", 0) == 0 || e.rfind("RA=", 0) == 0;
  // Without a variable the area file is looked for beside the program.
  prepared.exe = TSAREAP_EXE;
  prepared.namesDir = namesDir;
  if (exists(caseDir + "/stdin")) prepared.input = caseDir + "/stdin";
  if (!namesDir) {
    prepared.exe = dir + "/tsareap";
    writeFile(prepared.exe, readFile(TSAREAP_EXE));
    chmod(prepared.exe.c_str(), 0755);
  }
  return prepared;
}

// Runs first with its standard output into a pipe, read to its end here or,
// with second, made second's standard input; the other streams go to files
// in scratch. Returns both runs; the first's out is empty with a second.
std::pair<ProgramRun, ProgramRun> runPiped(const CaseRun& first, const CaseRun* second,
                                           const std::string& dir, const std::string& scratch) {
  std::pair<ProgramRun, ProgramRun> runs;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return runs;
  auto file = [&scratch](const char* name) {
    return open((scratch + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  };
  int nothing = open(first.input.c_str(), O_RDONLY | O_CLOEXEC);
  int err = file("stderr"), nextOut = file("then-stdout"), nextErr = file("then-stderr");
  pid_t firstPid = startProgram(first.exe, dir, first.args, first.env, nothing, ends[1], err);
  close(ends[1]);
  pid_t secondPid = -1;
  if (second != nullptr) {
    secondPid =
        startProgram(second->exe, dir, second->args, second->env, ends[0], nextOut, nextErr);
  } else {
    char piece[4096];
    ssize_t n;
    while ((n = read(ends[0], piece, sizeof piece)) > 0) runs.first.out.append(piece, n);
  }
  close(ends[0]);
  runs.first.status = waitForProgram(firstPid);
  if (second != nullptr) runs.second.status = waitForProgram(secondPid);
  for (int fd : {nothing, err, nextOut, nextErr}) close(fd);
  runs.first.err = readFile(scratch + "/stderr");
  runs.second.out = readFile(scratch + "/then-stdout");
  runs.second.err = readFile(scratch + "/then-stderr");
  return runs;
}

// Compares a run's standard output (when expect holds one), standard error
// and status with those under expect.
void compareStreams(const std::string& expect, const ProgramRun& run, const std::string& dir) {
  std::string shown = dir + "/";
  if (exists(expect + "/stdout")) {
    std::string expectOut = readFile(expect + "/stdout");
    replaceAll(expectOut, "@DIR@", shown);
    EXPECT_EQ(visible(expectOut), visible(run.out)) << "standard output of " << expect;
  }
  std::string expectErr = readFile(expect + "/stderr");
  replaceAll(expectErr, "@DIR@", shown);
  EXPECT_EQ(visible(expectErr), visible(run.err)) << "standard error of " << expect;
  EXPECT_EQ(std::atoi(readFile(expect + "/status").c_str()), run.status) << "status of " << expect;
}

TEST_P(EndToEnd, MatchesExpectedOutputAndFiles) {
  const std::string caseDir = casesDir + "/" + GetParam();
  ScopedTempDir work, out;
  ASSERT_TRUE(work.create("tsareap-e2e"));
  ASSERT_TRUE(out.create("tsareap-out"));
  const std::string dir = work.path(), scratch = out.path();
  CaseRun prepared = prepareCase(caseDir, dir);
  const bool namesDir = prepared.namesDir;

  if (exists(caseDir + "/then")) {
    CaseRun next = prepareCase(caseDir + "/then", dir);
    auto runs = runPiped(prepared, &next, dir, scratch);
    compareStreams(caseDir + "/expect", runs.first, dir);
    compareStreams(caseDir + "/then/expect", runs.second, dir);
  } else if (exists(caseDir + "/stdout-pipe")) {
    compareStreams(caseDir + "/expect", runPiped(prepared, nullptr, dir, scratch).first, dir);
  } else {
    compareStreams(caseDir + "/expect",
                   runProgram(prepared.exe, dir, prepared.args, prepared.env, scratch, false,
                              prepared.input),
                   dir);
  }

  std::map<std::string, std::string> expected, actual;
  listFiles(caseDir + "/expect/files", "", expected);
  listFiles(dir, "", actual);
  if (!namesDir) actual.erase("tsareap");
  for (const auto& f : expected) {
    auto it = actual.find(f.first);
    if (it == actual.end()) {
      ADD_FAILURE() << "missing file " << f.first;
      continue;
    }
    if (f.second != it->second) {
      // Text files read better; area files by their first differing byte.
      size_t at = 0;
      while (at < f.second.size() && at < it->second.size() && f.second[at] == it->second[at]) ++at;
      ADD_FAILURE() << "file " << f.first << " differs at byte " << at << " (expected "
                    << f.second.size() << " bytes, got " << it->second.size() << ")\n"
                    << "expected: " << visible(f.second.substr(at > 40 ? at - 40 : 0, 120))
                    << "\nactual:   " << visible(it->second.substr(at > 40 ? at - 40 : 0, 120));
    }
  }
  for (const auto& f : actual)
    if (!expected.count(f.first)) ADD_FAILURE() << "unexpected file " << f.first;

  ScopedTempDir again;
  if (exists(caseDir + "/expect/console")) {
    ASSERT_TRUE(again.create("tsareap-e2e"));
    CaseRun second = prepareCase(caseDir, again.path());
    ProgramRun both = runProgram(second.exe, again.path(), second.args, second.env, scratch,
                                 true, second.input);
    std::string expectBoth = readFile(caseDir + "/expect/console");
    replaceAll(expectBoth, "@DIR@", again.path() + "/");
    EXPECT_EQ(visible(expectBoth), visible(both.out)) << "both streams in one";
  }

  if (HasFailure()) {
    work.keep();
    out.keep();
    again.keep();
    std::cerr << "kept the working directory " << dir << "\n";
  }
}

// Area files too long for the export to carry whole, made sparse: their
// records past the shipped sample's are zero bytes and no areas. The export
// writes what it can, then says what it left out, after its check mark. A file
// larger than 32-bit positions reach ends, as far as the program can see, at
// the last of them, where no part record can be told apart.
TEST(EndToEndLarge, AreaFilesPastWhatARecordCountHolds) {
  const std::string sample = std::string(TSAREAP_SOURCE_DIR) + "/examples/MsgAreas.Ts";
  // The area file is named as the system found it.
  const std::string past = "Records past 32767 in @DIR@MsgAreas.Ts are not exported\n";
  static const struct {
    int64_t size;
    const char* tail;  // the bytes of the part record that are reported, or null
    bool past;
  } cases[] = {
      {int64_t(32767) * 300, nullptr, false},
      {int64_t(32767) * 300 + 299, "299", false},
      {int64_t(32768) * 300, nullptr, true},
      {int64_t(32768) * 300 + 1, "1", true},
      {int64_t(3) << 30, nullptr, true},
  };
  for (const auto& c : cases) {
    ScopedTempDir work, out;
    ASSERT_TRUE(work.create("tsareap-e2e"));
    ASSERT_TRUE(out.create("tsareap-out"));
    const std::string dir = work.path(), scratch = out.path();
    writeFile(dir + "/MsgAreas.Ts", readFile(sample));
    ASSERT_EQ(0, truncate((dir + "/MsgAreas.Ts").c_str(), c.size));

    ProgramRun run = runProgram(TSAREAP_EXE, dir, {"EXPORT", "areas.txt"},
                                {"LANG=C", "TESSARIN=" + dir}, scratch, true);
    std::string expected = readFile(casesDir + "/export-shipped-sample/expect/stdout");
    if (c.tail != nullptr) {
      expected += std::string("The last ") + c.tail +
                  " bytes of @DIR@MsgAreas.Ts are no whole record and are not exported\n";
    }
    if (c.past) expected += past;
    replaceAll(expected, "@DIR@", dir + "/");
    EXPECT_EQ(visible(expected), visible(run.out)) << c.size;
    // The text is written all the same: done, with messages.
    EXPECT_EQ(c.tail != nullptr || c.past ? 2 : 0, run.status) << c.size;
    EXPECT_EQ(visible(readFile(casesDir + "/export-shipped-sample/expect/files/areas.txt")),
              visible(readFile(dir + "/areas.txt")))
        << c.size;
  }
}

// An export to /dev/stdout while standard output is a file: the file holds
// the text alone, and the console's own bytes go to standard error.
TEST(EndToEndStreams, ExportToStandardOutputThatIsAFile) {
  const std::string sample = casesDir + "/export-shipped-sample";
  ScopedTempDir work, out;
  ASSERT_TRUE(work.create("tsareap-e2e"));
  ASSERT_TRUE(out.create("tsareap-out"));
  writeFile(work.path() + "/MsgAreas.Ts", readFile(sample + "/in/MsgAreas.Ts"));
  ProgramRun run = runProgram(TSAREAP_EXE, work.path(), {"EXPORT", "/dev/stdout"},
                              {"LANG=C", "TESSARIN=" + work.path()}, out.path());
  std::string console = readFile(sample + "/expect/stdout");
  replaceAll(console, "areas.txt", "/dev/stdout");
  EXPECT_EQ(visible(readFile(sample + "/expect/files/areas.txt")), visible(run.out));
  EXPECT_EQ(visible(console), visible(run.err));
  EXPECT_EQ(0, run.status);
}

// A text named as the file standard output writes to, but in other letter
// case, is a new file of its own (a text is written under its name as typed):
// the console stays on standard output, and the text goes to the new file.
TEST(EndToEndStreams, ExportToANameOfStandardOutputInOtherCase) {
  const std::string sample = casesDir + "/export-shipped-sample";
  ScopedTempDir work, out;
  ASSERT_TRUE(work.create("tsareap-e2e"));
  ASSERT_TRUE(out.create("tsareap-out"));
  writeFile(work.path() + "/MsgAreas.Ts", readFile(sample + "/in/MsgAreas.Ts"));
  const std::string text = out.path() + "/STDOUT";
  ProgramRun run = runProgram(TSAREAP_EXE, work.path(), {"EXPORT", text},
                              {"LANG=C", "TESSARIN=" + work.path()}, out.path());
  std::string console = readFile(sample + "/expect/stdout");
  replaceAll(console, "areas.txt", text);
  EXPECT_EQ(visible(console), visible(run.out));
  EXPECT_EQ("", visible(run.err));
  EXPECT_EQ(visible(readFile(sample + "/expect/files/areas.txt")), visible(readFile(text)));
  EXPECT_EQ(0, run.status);
}

// --version and --help read by a script that takes their first line alone
// (head -1 closes the pipe behind it): that line names the program, and the
// run ends with status 0 all the same.
TEST(EndToEndStreams, FirstLineOfVersionAndHelpThroughHead) {
  static const struct {
    const char* option;
    const char* firstLine;
  } cases[] = {
      {"--version", "tsareap (TsAreaPort) 1.02\n"},
      {"--help", "Usage: tsareap [OPTION]... EXPORT|IMPORT|CHECK FILE\n"},
  };
  for (const auto& c : cases) {
    ScopedTempDir work, out;
    ASSERT_TRUE(work.create("tsareap-e2e"));
    ASSERT_TRUE(out.create("tsareap-out"));
    const std::string script = std::string("{ '") + TSAREAP_EXE + "' " + c.option +
                               "; echo $? >status; } | head -1";
    ProgramRun run = runProgram("/bin/sh", work.path(), {"-c", script},
                                {"LANG=C", "PATH=/usr/bin:/bin"}, out.path());
    EXPECT_EQ(c.firstLine, run.out) << c.option;
    EXPECT_EQ("", run.err) << c.option;
    EXPECT_EQ("0\n", readFile(work.path() + "/status")) << c.option;
  }
}

// The backup under a name of its own (a hard link) is the backup: the import
// and CHECK refuse it before it is read, as they refuse its own name.
TEST(EndToEndBoardFiles, ALinkOfTheBackupIsNoText) {
  ScopedTempDir work, out;
  ASSERT_TRUE(work.create("tsareap-e2e"));
  ASSERT_TRUE(out.create("tsareap-out"));
  const std::string dir = work.path();
  const std::string areas = readFile(casesDir + "/export-shipped-sample/in/MsgAreas.Ts");
  const std::string backup = readFile(casesDir + "/export-shipped-sample/expect/files/areas.txt");
  writeFile(dir + "/MsgAreas.Ts", areas);
  writeFile(dir + "/MsgAreas.Bak", backup);
  ASSERT_EQ(0, link((dir + "/MsgAreas.Bak").c_str(), (dir + "/areas.txt").c_str()));
  const std::string banner = readFile(casesDir + "/usage-no-arguments/expect/stdout");
  for (const char* mode : {"IMPORT", "CHECK"}) {
    ProgramRun run = runProgram(TSAREAP_EXE, dir, {mode, "areas.txt"},
                                {"LANG=C", "TESSARIN=" + dir}, out.path());
    EXPECT_EQ(visible(banner), visible(run.out)) << mode;
    EXPECT_EQ(visible("\xFE Error: can't open areas.txt for reading: it is the backup of the "
                      "area file!\n  To go back to the backup, see the manual\n"),
              visible(run.err))
        << mode;
    EXPECT_EQ(1, run.status) << mode;
    EXPECT_TRUE(areas == readFile(dir + "/MsgAreas.Ts")) << mode;
    EXPECT_TRUE(backup == readFile(dir + "/areas.txt")) << mode;
  }
}

// A merge reads its text from a pipe while another run puts its own area
// file in place (here: a rename over the area file once the merge has begun
// its new one): the merge, built on the records it read, is refused with
// the whole message and status 1, and the other run's file stays; with no
// other run meanwhile it puts its file in place.
TEST(EndToEndSharedBoard, AMergeNeverTakesAnotherRunsFileAway) {
  const std::string areas = readFile(casesDir + "/export-shipped-sample/in/MsgAreas.Ts");
  std::string theirs = areas;
  theirs.replace(2, 6, "Their\0", 6);
  const std::string banner = readFile(casesDir + "/usage-no-arguments/expect/stdout");
  const std::string progress = "\xFE Importing Tessarin message area's from -... ";
  for (bool another : {true, false}) {
    SCOPED_TRACE(another ? "another run meanwhile" : "alone");
    ScopedTempDir work, out;
    ASSERT_TRUE(work.create("tsareap-e2e"));
    ASSERT_TRUE(out.create("tsareap-out"));
    const std::string dir = work.path();
    writeFile(dir + "/MsgAreas.Ts", areas);
    int text[2];
    ASSERT_EQ(0, pipe2(text, O_CLOEXEC));
    int outFd = open((out.path() + "/stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int errFd = open((out.path() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    pid_t merge = startProgram(TSAREAP_EXE, dir, {"--merge", "IMPORT", "-"},
                               {"LANG=C", "TESSARIN=" + dir}, text[0], outFd, errFd);
    close(text[0]);
    // The merge holds the area file it read and has begun its new one once
    // its temporary file stands.
    bool begun = false;
    for (int tries = 0; !begun && tries < 20000; ++tries) {
      std::map<std::string, std::string> files;
      listFiles(dir, "", files);
      begun = files.size() == 2;
      if (!begun) usleep(1000);
    }
    EXPECT_TRUE(begun);
    if (another) {
      writeFile(out.path() + "/theirs", theirs);
      ASSERT_EQ(0, rename((out.path() + "/theirs").c_str(), (dir + "/MsgAreas.Ts").c_str()));
    }
    const std::string lines = "Number : 2\nDescription : Mine\n";
    EXPECT_EQ(ssize_t(lines.size()), write(text[1], lines.data(), lines.size()));
    close(text[1]);
    int status = waitForProgram(merge);
    close(outFd);
    close(errFd);
    std::map<std::string, std::string> files;
    listFiles(dir, "", files);
    if (another) {
      EXPECT_EQ(visible(banner + progress + "\n"), visible(readFile(out.path() + "/stdout")));
      EXPECT_EQ(visible("\xFE Error: can't replace " + dir +
                        "/MsgAreas.Ts!\n  Changed by another run while this one read it\n"),
                visible(readFile(out.path() + "/stderr")));
      EXPECT_EQ(1, status);
      EXPECT_TRUE((std::map<std::string, std::string>{{"MsgAreas.Ts", theirs}}) == files);
    } else {
      std::string mine = areas;
      mine.replace(302, 5, "Mine\0", 5);
      EXPECT_EQ(visible(banner + progress + "\xFB\n"), visible(readFile(out.path() + "/stdout")));
      EXPECT_EQ("", readFile(out.path() + "/stderr"));
      EXPECT_EQ(0, status);
      EXPECT_TRUE((std::map<std::string, std::string>{{"MsgAreas.Bak", areas},
                                                      {"MsgAreas.Ts", mine}}) == files);
    }
  }
}

// Runs of the program as an unprivileged user where the tests run as root,
// who may read and write anything: in a work directory and with a scratch
// one that such a user can reach.
class EndToEndReasons : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root without setpriv to run as another user";
    ASSERT_TRUE(work.create("tsareap-e2e"));
    ASSERT_TRUE(out.create("tsareap-out"));
    ASSERT_EQ(0, chmod(work.path().c_str(), 0755));
    ASSERT_EQ(0, chmod(out.path().c_str(), 0777));
  }

  // The program run in dir with the board there, as nobody where the tests
  // run as root.
  ProgramRun run(const std::string& dir, std::vector<std::string> args) {
    std::string exe = TSAREAP_EXE;
    if (geteuid() == 0) {
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", exe});
      exe = "/usr/bin/setpriv";
    }
    return runProgram(exe, dir, args, {"LANG=C", "TESSARIN=" + dir}, out.path());
  }

  ScopedTempDir work, out;
};

// A text the user may not read and a directory the user may not write: each
// message says so on the line under it.
TEST_F(EndToEndReasons, PermissionDeniedForAnUnprivilegedUser) {
  const std::string dir = work.path();
  writeFile(dir + "/MsgAreas.Ts", readFile(casesDir + "/export-shipped-sample/in/MsgAreas.Ts"));
  ASSERT_EQ(0, chmod((dir + "/MsgAreas.Ts").c_str(), 0644));
  writeFile(dir + "/areas.txt", "Number : 1\r\n");
  ASSERT_EQ(0, chmod((dir + "/areas.txt").c_str(), 0));
  ASSERT_EQ(0, mkdir((dir + "/closed").c_str(), 0555));
  const std::string banner = readFile(casesDir + "/usage-no-arguments/expect/stdout");
  static const struct {
    const char* mode;
    const char* text;
    const char* err;
  } cases[] = {
      {"IMPORT", "areas.txt", "\xFE Error: can't open areas.txt for reading!\n  Permission denied\n"},
      {"EXPORT", "closed/areas.txt",
       "\xFE Error: can't open closed/areas.txt for writing!\n  Permission denied\n"},
  };
  for (const auto& c : cases) {
    ProgramRun done = run(dir, {c.mode, c.text});
    EXPECT_EQ(1, done.status) << c.mode;
    EXPECT_EQ(visible(banner), visible(done.out)) << c.mode;
    EXPECT_EQ(visible(c.err), visible(done.err)) << c.mode;
  }
  chmod((dir + "/closed").c_str(), 0755);
}

// CHECK fails where its import would, with the import's message and reason
// and its status, for a user whom the board's files refuse what the import
// needs: an area file that may not be written, a board directory where none
// can be made, a backup that may not be replaced. Neither run changes a file.
TEST_F(EndToEndReasons, CheckFailsWhereItsImportWould) {
  const std::string sample = casesDir + "/export-shipped-sample";
  const std::string areas = readFile(sample + "/in/MsgAreas.Ts");
  const std::string text = readFile(sample + "/expect/files/areas.txt") + "Number : 9\r\n";
  const std::string banner = readFile(casesDir + "/usage-no-arguments/expect/stdout");
  static const struct {
    const char* board;
    int boardMode;    // of the board's directory
    int areasMode;    // of MsgAreas.Ts; 0: none there
    int backupMode;   // of MsgAreas.Bak; 0: none there
    bool afterText;   // the import fails once it has read the text
    const char* err;  // @ for the board's directory
  } cases[] = {
      {"read-only-area-file", 0777, 0444, 0,  false,
       "\xFE Error: can't open @/MsgAreas.Ts for writing!\n  Permission denied\n"},
      {"closed-directory", 0555, 0, 0, false,
       "\xFE Error: can't open @/MsgAreas.Ts for writing!\n  Permission denied\n"},
      {"read-only-backup", 0777, 0666, 0444, true,
       "\xFE Error: can't replace @/MsgAreas.Ts!\n  Permission denied\n"},
  };
  for (const auto& c : cases) {
    const std::string board = work.path() + "/" + c.board;
    ASSERT_EQ(0, mkdir(board.c_str(), 0777));
    writeFile(board + "/areas.txt", text);
    ASSERT_EQ(0, chmod((board + "/areas.txt").c_str(), 0644));
    // The board's files are the user's own, so that the new area file goes
    // in by a rename, which the backup must not hinder.
    if (c.areasMode != 0) {
      writeFile(board + "/MsgAreas.Ts", areas);
      ASSERT_EQ(0, chmod((board + "/MsgAreas.Ts").c_str(), c.areasMode));
      if (geteuid() == 0) {
        ASSERT_EQ(0, chown((board + "/MsgAreas.Ts").c_str(), 65534, 65534));
      }
    }
    if (c.backupMode != 0) {
      writeFile(board + "/MsgAreas.Bak", "the last backup");
      ASSERT_EQ(0, chmod((board + "/MsgAreas.Bak").c_str(), c.backupMode));
      if (geteuid() == 0) {
        ASSERT_EQ(0, chown((board + "/MsgAreas.Bak").c_str(), 65534, 65534));
      }
    }
    ASSERT_EQ(0, chmod(board.c_str(), c.boardMode));
    std::string err = c.err;
    replaceAll(err, "@", board);
    for (const char* mode : {"IMPORT", "CHECK"}) {
      SCOPED_TRACE(std::string(c.board) + ", " + mode);
      ProgramRun done = run(board, {mode, "areas.txt"});
      std::string progress = std::string(mode) == "IMPORT"
                                 ? "\xFE Importing Tessarin message area's from areas.txt... "
                                 : "\xFE Checking Tessarin message area's in areas.txt... ";
      EXPECT_EQ(visible(banner + (c.afterText ? progress + "\n" : "")), visible(done.out));
      EXPECT_EQ(visible(err), visible(done.err));
      EXPECT_EQ(1, done.status);
      EXPECT_TRUE((c.areasMode != 0 ? areas : "") == readFile(board + "/MsgAreas.Ts"));
      EXPECT_EQ(c.backupMode != 0 ? "the last backup" : "", readFile(board + "/MsgAreas.Bak"));
    }
    chmod(board.c_str(), 0755);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(caseNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EndToEnd);

}  // namespace
