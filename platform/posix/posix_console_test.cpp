// The POSIX console: code page 437 as UTF-8 in a UTF-8 locale, the bytes
// unchanged in files and pipes in any other, logs without the bells of the
// messages and a screen with the first alone, the buffer of standard output
// and its tie to standard error, messages on lines of their own where both
// streams share one, the last line ended once, and stepping aside for a text
// on standard output.
#include "platform/posix/posix_console.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_dir.h"

extern char** environ;

namespace {

using posix::Console;

// Bytes 0x80 to 0xFF as the characters they stand for, sixteen to a line.
const char kUpperHalfUtf8[] =
    "ÇüéâäàåçêëèïîìÄÅ"
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    "áíóúñÑªº¿⌐¬½¼¡«»"
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    "αßΓπΣσµτΦΘΩδ∞φε∩"
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

// Bytes 0x00 to 0x7F as a UTF-8 terminal shows them: the control bytes as the
// characters code page 437 draws for them, but for NUL and the five that act
// on the screen (bell, backspace, tab, line feed, carriage return), and 0x7F
// as the house.
std::string lowHalfShown() {
  std::string shown = std::string(1, '\0') + "☺☻♥♦♣♠\a\b\t\n♂♀\r♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  for (int b = 0x20; b < 0x7F; ++b) shown += static_cast<char>(b);
  return shown + "⌂";
}

// The same on a terminal whose locale is not UTF-8: the control bytes shown
// as characters there become '?'.
std::string lowHalfShownPlain() {
  std::string shown = std::string(1, '\0') + "??????\a\b\t\n??\r??????????????????";
  for (int b = 0x20; b < 0x7F; ++b) shown += static_cast<char>(b);
  return shown + "?";
}

std::string allBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string asciiHalf() { return allBytes().substr(0, 128); }

// Everything readable from fd within the wait, without blocking longer.
std::string drain(int fd, int waitMs = 0) {
  std::string got;
  char piece[4096];
  for (;;) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, waitMs) <= 0 || (ready.revents & POLLIN) == 0) break;
    ssize_t n = read(fd, piece, sizeof piece);
    if (n <= 0) break;
    got.append(piece, n);
  }
  return got;
}

// Writes text to fd, all of it, going on after short writes.
bool writeWhole(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int ends[2];
    if (pipe(ends) == 0) {
      read = ends[0];
      write = ends[1];
    }
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

// A pseudo-terminal whose line discipline passes bytes as they are.
struct Terminal {
  int master = -1, slave = -1;
  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char* name = ptsname(master);
    if (name == nullptr) return;
    slave = open(name, O_RDWR | O_NOCTTY);
    termios mode;
    if (slave < 0 || tcgetattr(slave, &mode) != 0) return;
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
  }
  ~Terminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  bool ok() const { return master >= 0 && slave >= 0; }
  // What the terminal shows: waits until want bytes have come (the system
  // passes them on from the other side in its own time; only bytes that never
  // come make the wait long), then takes whatever follows at once as well, so
  // that extra bytes show.
  std::string shown(size_t want) {
    std::string got;
    char piece[4096];
    while (got.size() < want) {
      pollfd ready = {master, POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0) break;
      ssize_t n = read(master, piece, sizeof piece);
      if (n <= 0) break;
      got.append(piece, n);
    }
    return got + drain(master, 20);
  }
};

TEST(Cp437Test, CodePointsOfChosenBytes) {
  static const struct {
    uint8_t byte;
    uint16_t code;
  } cases[] = {
      {0x00, 0x0000}, {0x07, 0x0007}, {0x08, 0x0008}, {0x41, 0x0041}, {0x5C, 0x005C},
      {0x7F, 0x007F}, {0x80, 0x00C7}, {0x9B, 0x00A2}, {0x9E, 0x20A7}, {0x9F, 0x0192},
      {0xA9, 0x2310}, {0xB0, 0x2591}, {0xB3, 0x2502}, {0xC4, 0x2500}, {0xC9, 0x2554},
      {0xDB, 0x2588}, {0xDF, 0x2580}, {0xE0, 0x03B1}, {0xE1, 0x00DF}, {0xE6, 0x00B5},
      {0xF9, 0x2219}, {0xFA, 0x00B7}, {0xFB, 0x221A}, {0xFC, 0x207F}, {0xFE, 0x25A0},
      {0xFF, 0x00A0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix::cp437CodePoint(c.byte), c.code) << std::hex << int(c.byte);
  }
}

TEST(Cp437Test, WholeCodePageAsUtf8) {
  std::string bytes = allBytes();
  std::string utf8(bytes.size() * posix::kCp437Utf8Expansion, '\0');
  size_t length =
      posix::cp437ToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &utf8[0]);
  utf8.resize(length);
  EXPECT_EQ(utf8, asciiHalf() + kUpperHalfUtf8);
  EXPECT_EQ(posix::cp437ToUtf8(nullptr, 0, &utf8[0]), 0u);
}

// A file or a pipe gets the bytes unchanged, but in a UTF-8 locale, where it
// gets them as a UTF-8 terminal shows them.
TEST(ConsoleTest, FilesAndPipesGetTheBytesAsTheLocaleSays) {
  const std::string bytes = allBytes();
  for (bool utf8 : {false, true}) {
    const std::string want = utf8 ? lowHalfShown() + kUpperHalfUtf8 : bytes;
    Pipe out, err;
    ASSERT_GE(out.read, 0);
    ASSERT_GE(err.read, 0);
    {
      Console console(out.write, err.write, utf8);
      console.write(consoleOut, bytes.data(), bytes.size());
      console.write(consoleErr, bytes.data(), bytes.size());
      console.flush();
    }
    EXPECT_EQ(drain(out.read), want) << utf8;
    EXPECT_EQ(drain(err.read), want) << utf8;

    ScopedTempDir dir;
    ASSERT_TRUE(dir.create("tsareap-console"));
    int fd = open((dir.path() + "/log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
      Console console(fd, fd, utf8);
      console.write(consoleOut, bytes.data(), bytes.size());
      console.flush();
    }
    close(fd);
    EXPECT_EQ(readFile(dir.path() + "/log"), want) << utf8;
  }
}

// Both streams into one file, as with 2>&1: in order, the spinner's steps as
// they were, the message on a line of its own and without its bell.
TEST(ConsoleTest, BothStreamsInOneFile) {
  ScopedTempDir dir;
  ASSERT_TRUE(dir.create("tsareap-console"));
  int fd = open((dir.path() + "/log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    Console console(fd, fd, false);
    auto put = [&console](int stream, const std::string& bytes) {
      console.write(stream, bytes.data(), bytes.size());
    };
    put(consoleOut, "\xfe Exporting areas... |\x08/\x08");
    put(consoleErr, "\xfe Error: can't open x!\n");
    put(consoleErr, "\x07");
    put(consoleOut, "\xfb");
    console.finish();
  }
  close(fd);
  EXPECT_EQ(readFile(dir.path() + "/log"),
            "\xfe Exporting areas... |\x08/\x08\n\xfe Error: can't open x!\n\xfb\n");
}

// A bell that directly follows a line feed, whichever write either came in,
// is a message's bell: off a terminal standard error drops each, on a
// terminal it rings the first of the run and drops the rest; no other byte
// changes.
TEST(ConsoleTest, StandardErrorDropsTheBellsOfMessages) {
  static const struct {
    std::vector<std::string> pieces;
    const char* logged;
    const char* shown;
  } cases[] = {
      {{"Unknown keyword on line 3\n\a"}, "Unknown keyword on line 3\n",
       "Unknown keyword on line 3\n\a"},
      {{"Can't do anything with \"", "key", "\" on line 3\n", "\a"},
       "Can't do anything with \"key\" on line 3\n", "Can't do anything with \"key\" on line 3\n\a"},
      {{"Unknown keyword on line 3\n\a", "Unknown keyword on line 4\n\a"},
       "Unknown keyword on line 3\nUnknown keyword on line 4\n",
       "Unknown keyword on line 3\n\aUnknown keyword on line 4\n"},
      // A key of its own may end in a line feed or a bell.
      {{"\"", "key\n", "\a", "\"\n\a"}, "\"key\n\"\n", "\"key\n\a\"\n"},
      {{"\"", "key\a", "\"\n\a"}, "\"key\a\"\n", "\"key\a\"\n\a"},
      {{"\a", "x\a\n\a\a\n"}, "\ax\a\n\a\n", "\ax\a\n\a\a\n"},
      {{"\n\tExample\n\n\a"}, "\n\tExample\n\n", "\n\tExample\n\n\a"},
      {{"\n\a\n\a"}, "\n\n", "\n\a\n"},
  };
  Terminal terminal;
  for (const auto& c : cases) {
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    Pipe out, err;
    {
      Console console(out.write, err.write, false);
      for (const std::string& piece : c.pieces)
        console.write(consoleErr, piece.data(), piece.size());
    }
    EXPECT_EQ(drain(err.read), c.logged) << whole;
    if (!terminal.ok()) continue;
    {
      Console console(out.write, terminal.slave, false);
      for (const std::string& piece : c.pieces)
        console.write(consoleErr, piece.data(), piece.size());
    }
    EXPECT_EQ(terminal.shown(strlen(c.shown)), c.shown) << whole;
  }
}

TEST(ConsoleTest, StandardOutputWaitsInItsBufferUntilFullOrFlushed) {
  Pipe out, err;
  Console console(out.write, err.write, false);
  console.write(consoleOut, "\xfe Importing... ", 15);
  EXPECT_EQ(drain(out.read), "");
  console.flush();
  EXPECT_EQ(drain(out.read), "\xfe Importing... ");
  console.flush();
  EXPECT_EQ(drain(out.read), "");

  std::string big;
  for (size_t i = 0; i < 3 * Console::kBufferSize + 100; ++i)
    big += static_cast<char>('a' + i % 26);
  console.write(consoleOut, big.data(), 10);
  console.write(consoleOut, big.data() + 10, big.size() - 10);
  std::string early = drain(out.read);
  EXPECT_EQ(early, big.substr(0, 3 * Console::kBufferSize));
  console.flush();
  EXPECT_EQ(early + drain(out.read), big);
}

TEST(ConsoleTest, StandardErrorWritesOutStandardOutputFirst) {
  Pipe shared;
  Console console(shared.write, shared.write, false);
  console.write(consoleOut, "\xfe Importing... /\x08", 17);
  console.write(consoleErr, "Unknown keyword on line 3\n\x07", 27);
  console.write(consoleOut, "-\x08", 2);
  console.write(consoleErr, "", 0);
  console.write(consoleOut, "\xfb\n", 2);
  console.flush();
  EXPECT_EQ(drain(shared.read),
            "\xfe Importing... /\x08\nUnknown keyword on line 3\n-\x08\xfb\n");

  // Apart, the tie still holds: standard output is out once standard error was written.
  Pipe out, err;
  Console apart(out.write, err.write, false);
  apart.write(consoleOut, "first", 5);
  apart.write(consoleErr, "second", 6);
  EXPECT_EQ(drain(out.read), "first");
  EXPECT_EQ(drain(err.read), "second");
}

TEST(ConsoleTest, OtherStreamsAreDropped) {
  Pipe shared;
  Console console(shared.write, shared.write, false);
  console.write(0, "in", 2);
  console.write(3, "aux", 3);
  console.write(consoleOut, "out", 3);
  console.flush();
  EXPECT_EQ(drain(shared.read), "out");
}

TEST(ConsoleTest, TerminalShowsCodePage437WhenTheLocaleIsUtf8) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  std::string bytes = allBytes().substr(1);  // a NUL shows nothing on some terminals
  std::string shown = lowHalfShown().substr(1) + kUpperHalfUtf8;
  {
    Console console(terminal.slave, terminal.slave, true);
    console.write(consoleOut, bytes.data(), bytes.size());
    console.write(consoleErr, "\xfe Error\x07", 8);
    console.flush();
  }
  // One screen for both streams: the message starts a line of its own.
  shown += "\n■ Error\x07";
  EXPECT_EQ(terminal.shown(shown.size()), shown);
  {
    Console console(terminal.slave, terminal.slave, false);
    console.write(consoleOut, bytes.data(), bytes.size());
    console.flush();
  }
  std::string plain = lowHalfShownPlain().substr(1) + allBytes().substr(128);
  EXPECT_EQ(terminal.shown(plain.size()), plain);
}

TEST(ConsoleTest, TerminalCodePointsOfEveryByte) {
  std::string bytes = allBytes();
  std::string utf8(bytes.size() * posix::kCp437Utf8Expansion, '\0');
  size_t length =
      posix::terminalUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &utf8[0]);
  utf8.resize(length);
  EXPECT_EQ(utf8, lowHalfShown() + kUpperHalfUtf8);
  EXPECT_EQ(posix::terminalCodePoint(0x1B), 0x2190);
  EXPECT_EQ(posix::terminalCodePoint(0x01), 0x263A);
  EXPECT_EQ(posix::terminalCodePoint(0x7F), 0x2302);
  EXPECT_EQ(posix::terminalCodePoint(0x07), 0x07);
}

// At the end of a run standard output gets a line feed when it did not end
// with one, a terminal, a file or a pipe alike; none when it got nothing, and
// none when a message on the same line ended it.
TEST(ConsoleTest, FinishEndsTheLastLine) {
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  static const struct {
    const char* out;
    const char* err;
    const char* shown;
    const char* piped;
  } cases[] = {
      {"\xfe Importing... \xfb", "", "■ Importing... √\n", "\xfe Importing... \xfb\n"},
      {"\xfe Exporting... \xfb\n", "", "■ Exporting... √\n", "\xfe Exporting... \xfb\n"},
      {"", "", "", ""},
      {"", "usage\n\a", "usage\n\a", "usage\n"},
      // Sharing the line, the message starts a line of its own and ends it.
      {"\xfe Importing... ", "Error!\n\a", "■ Importing... \nError!\n\a",
       "\xfe Importing... \nError!\n"},
  };
  for (const auto& c : cases) {
    for (bool toTerminal : {true, false}) {
      Pipe pipe;
      int fd = toTerminal ? terminal.slave : pipe.write;
      {
        Console console(fd, fd, toTerminal);
        console.write(consoleOut, c.out, strlen(c.out));
        console.write(consoleErr, c.err, strlen(c.err));
        console.finish();
        console.finish();  // once ended, the line stays ended
      }
      std::string want = toTerminal ? c.shown : c.piped;
      std::string got = toTerminal ? terminal.shown(want.size()) : drain(pipe.read);
      EXPECT_EQ(got, want) << c.out << (toTerminal ? " terminal" : " pipe");
    }
  }
}

// Stepped aside, the console writes to one stream: a message after the
// progress message starts a line of its own and ends it for the console's
// output too, and the run's end adds no empty line.
TEST(ConsoleTest, SteppedAsideAMessageEndsTheLine) {
  Pipe text, errors;
  {
    Console console(text.write, errors.write, false);
    ASSERT_TRUE(console.stepAsideFor(("/proc/self/fd/" + std::to_string(text.write)).c_str()));
    const char* progress = "\xfe Exporting... ";
    console.write(consoleOut, progress, strlen(progress));
    for (const char* piece : {"\xfe Error!\n\a", "  Broken pipe\n"})
      console.write(consoleErr, piece, strlen(piece));
    console.finish();
  }
  EXPECT_EQ("", drain(text.read));
  EXPECT_EQ("\xfe Exporting... \n\xfe Error!\n  Broken pipe\n", drain(errors.read));
}

// What each place gets of a run, by where the two streams lead. Sharing one
// place (one pipe or one file, as with 2>&1; one terminal; the console
// stepped aside), each message begins a line of its own and the last line is
// ended once; apart, each stream gets its own bytes as they were written. A
// log keeps no bell of a message, a terminal the first of the run alone.
TEST(ConsoleTest, MessagesByWhereTheStreamsLead) {
  const std::string importing = "\xfe Importing... ";
  const std::string exporting = "\xfe Exporting... ";
  const std::string unknown = "Unknown keyword on line 3\n";
  const std::string cut = "Value of \"Description\" on line 4 cut to 30 characters\n";
  const std::string tail = "The last 5 bytes of MsgAreas.Ts are no whole record\n";
  const std::string note = "Records past 32767 in MsgAreas.Ts are not exported\n";
  static const struct Run {
    const char* what;
    std::vector<std::pair<int, std::string>> writes;
    // Both streams in one log (a pipe, a file, stepped aside), both on one
    // terminal, and apart: standard output, standard error in a log and on
    // a terminal.
    std::string oneLog, oneScreen, out, errLog, errScreen;
  } runs[] = {
      {"a message after the progress text",
       {{consoleOut, importing}, {consoleErr, unknown + "\a"}, {consoleOut, "\xfb"}},
       importing + "\n" + unknown + "\xfb\n",
       importing + "\n" + unknown + "\a\xfb\n",
       importing + "\xfb\n", unknown, unknown + "\a"},
      {"two messages",
       {{consoleOut, importing + "|\b"},
        {consoleErr, unknown + "\a"},
        {consoleOut, "/\b"},
        {consoleErr, cut + "\a"},
        {consoleOut, "\xfb"}},
       // The spinner's step after the first leaves the line where it was: the
       // second message begins it, as it stands.
       importing + "|\b\n" + unknown + "/\b" + cut + "\xfb\n",
       importing + "|\b\n" + unknown + "\a/\b" + cut + "\xfb\n",
       importing + "|\b/\b\xfb\n", unknown + cut, unknown + "\a" + cut},
      {"a message after the check mark",
       {{consoleOut, exporting}, {consoleOut, "\xfb\n"}, {consoleErr, tail + "\a"}},
       exporting + "\xfb\n" + tail,
       exporting + "\xfb\n" + tail + "\a",
       exporting + "\xfb\n", tail, tail + "\a"},
      {"a note after the check mark",
       {{consoleOut, exporting + "\xfb\n"}, {consoleErr, note}},
       exporting + "\xfb\n" + note,
       exporting + "\xfb\n" + note,
       exporting + "\xfb\n", note, note},
      {"a message after a check mark that leaves its line open",
       {{consoleOut, importing + "\xfb"}, {consoleErr, unknown + "\a"}},
       importing + "\xfb\n" + unknown,
       importing + "\xfb\n" + unknown + "\a",
       importing + "\xfb\n", unknown, unknown + "\a"},
  };
  enum Places { onePipe, oneFile, steppedAside, oneTerminal, twoFiles, pipeAndTerminal };
  static const char* const placeNames[] = {"one pipe",  "one file",  "stepped aside",
                                           "one terminal", "two files", "a pipe and a terminal"};
  Terminal terminal;
  for (const Run& run : runs) {
    for (int place = onePipe; place <= pipeAndTerminal; ++place) {
      bool screen = place == oneTerminal || place == pipeAndTerminal;
      if (screen && !terminal.ok()) continue;
      SCOPED_TRACE(std::string(run.what) + ", " + placeNames[place]);
      Pipe text, shared;
      ScopedTempDir dir;
      ASSERT_TRUE(dir.create("tsareap-console"));
      const std::string outPath = dir.path() + "/out", errPath = dir.path() + "/err";
      // Both opened on their own, as with >log 2>>log: one file by its
      // device and inode.
      int outFile = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int errFile = open((place == oneFile ? outPath : errPath).c_str(),
                         O_WRONLY | O_CREAT | O_APPEND, 0644);
      ASSERT_GE(outFile, 0);
      ASSERT_GE(errFile, 0);
      int outFd = place == oneFile || place == twoFiles ? outFile
                  : place == oneTerminal              ? terminal.slave
                  : place == steppedAside             ? text.write
                                                      : shared.write;
      int errFd = place == oneFile || place == twoFiles ? errFile
                  : place == oneTerminal || place == pipeAndTerminal ? terminal.slave
                                                                       : shared.write;
      {
        Console console(outFd, errFd, false);
        if (place == steppedAside) {
          ASSERT_TRUE(
              console.stepAsideFor(("/proc/self/fd/" + std::to_string(text.write)).c_str()));
        }
        for (const auto& w : run.writes) console.write(w.first, w.second.data(), w.second.size());
        console.finish();
      }
      close(outFile);
      close(errFile);
      switch (place) {
        case onePipe:
        case steppedAside:
          EXPECT_EQ(drain(shared.read), run.oneLog);
          EXPECT_EQ(drain(text.read), "");
          break;
        case oneFile:
          EXPECT_EQ(readFile(outPath), run.oneLog);
          break;
        case oneTerminal:
          EXPECT_EQ(terminal.shown(run.oneScreen.size()), run.oneScreen);
          break;
        case twoFiles:
          EXPECT_EQ(readFile(outPath), run.out);
          EXPECT_EQ(readFile(errPath), run.errLog);
          break;
        case pipeAndTerminal:
          EXPECT_EQ(drain(shared.read), run.out);
          EXPECT_EQ(terminal.shown(run.errScreen.size()), run.errScreen);
          break;
      }
    }
  }
}

TEST(ConsoleTest, LocaleNamesUtf8) {
  static const struct {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", "", false},
      {"C.UTF-8", nullptr, nullptr, true},
      {nullptr, "C.UTF-8", nullptr, true},
      {nullptr, nullptr, "C.UTF-8", true},
      {"en_GB.utf8", nullptr, nullptr, true},
      {"de_DE.Utf-8@euro", nullptr, nullptr, true},
      {"de_DE.uTF8@euro", nullptr, nullptr, true},
      {"C", nullptr, nullptr, false},
      {"POSIX", nullptr, nullptr, false},
      {"UTF-8", nullptr, nullptr, false},
      {"en_US", nullptr, nullptr, false},
      {"en_US.ISO-8859-1", nullptr, nullptr, false},
      {"de_DE@euro.UTF-8", nullptr, nullptr, false},
      {"en_US.UTF-8x", nullptr, nullptr, false},
      {"en_US.UTF", nullptr, nullptr, false},
      {"en_US.", nullptr, nullptr, false},
      {"en_US.UTF_8", nullptr, nullptr, false},
      // The first value set and not empty decides, whatever follows it.
      {"C", "C.UTF-8", "C.UTF-8", false},
      {"", "C", "C.UTF-8", false},
      {"", "", "C.UTF-8", true},
      {nullptr, "C.UTF-8", "C", true},
      {"C.UTF-8", "C", "C", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(posix::localeNamesUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
        << (c.lcAll ? c.lcAll : "(unset)") << " " << (c.lcCtype ? c.lcCtype : "(unset)") << " "
        << (c.lang ? c.lang : "(unset)");
  }
}

enum class Sink { terminal, pipe, file, outFile, closed };

struct RunCase {
  const char* what;
  const char* locale;
  Sink outSink, errSink;  // errSink: outFile is the file standard output goes to (2>&1)
  // The name the console is asked to step aside for, or null: @OUT@ is the
  // file standard output writes to, @LINK@ a second hard link to it,
  // @OTHER@ another file, @MISSING@ a name of no file.
  const char* stepAsideFor;
  bool stepped;
  bool outIsTerminal;  // consoleOutIsTerminal() at the end of the run
  std::string out, err;
};

// A run as the console sees it: the progress message, a message that echoes
// a key holding a control byte and an escape sequence, written in pieces as
// the program writes it, and the import's check mark without a line feed.
void playRun(System* system) {
  system->consoleWrite(consoleOut, "\xfe Importing areas... ", 21);
  system->consoleWrite(consoleErr, "Can't do anything with \"", 24);
  system->consoleWrite(consoleErr, "\x01\x1b[2J", 5);
  system->consoleWrite(consoleErr, "\" on line 2\n", 12);
  system->consoleWrite(consoleErr, "\a", 1);
  system->consoleWrite(consoleOut, "\xfb", 1);
}

struct RunFiles {
  ScopedTempDir dir;
  std::string out, link, err, other;
  bool ok = false;
  RunFiles() {
    if (!dir.create("tsareap-console")) return;
    out = dir.path() + "/out";
    link = dir.path() + "/link";
    err = dir.path() + "/err";
    other = dir.path() + "/other";
    writeFile(out, "");
    writeFile(err, "");
    writeFile(other, "");
    ok = ::link(out.c_str(), link.c_str()) == 0;
  }
};

// The copy's part: sets its standard streams up as the case says, plays the
// run through the process's console and finishes it as the exit of a run
// does; exits with 0 when every stream got what the case says, else says on
// its standard error what differs.
[[noreturn]] void playRunCase(const RunCase& c, RunFiles& files, Terminal& terminal,
                              Pipe& outPipe, Pipe& errPipe) {
  // The console takes fd 2 over; what the test reads goes to a copy of it.
  fflush(nullptr);
  int report = dup(STDERR_FILENO);
  std::string locale = std::string("LC_ALL=") + c.locale;
  char* env[] = {&locale[0], nullptr};
  environ = env;
  auto attach = [&](Sink sink, int fd, Pipe& pipe, const std::string& path) {
    int target = -1;
    if (sink == Sink::terminal) target = terminal.slave;
    if (sink == Sink::pipe) target = pipe.write;
    if (sink == Sink::file) target = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (sink == Sink::outFile) target = STDOUT_FILENO;
    if (target < 0) {
      close(fd);
    } else if (target != fd) {
      dup2(target, fd);
      if (sink == Sink::file) close(target);
    }
  };
  attach(c.outSink, STDOUT_FILENO, outPipe, files.out);
  attach(c.errSink, STDERR_FILENO, errPipe, files.err);
  System* system = realSystem();
  std::string failures;
  if (c.stepAsideFor != nullptr) {
    std::string name = c.stepAsideFor;
    if (name == "@OUT@") name = files.out;
    if (name == "@LINK@") name = files.link;
    if (name == "@OTHER@") name = files.other;
    if (name == "@MISSING@") name = files.dir.path() + "/missing";
    if (system->consoleStepAsideFor(name.c_str()) != c.stepped)
      failures += c.stepped ? "did not step aside\n" : "stepped aside\n";
  }
  playRun(system);
  if (system->outputIsTerminal() != c.outIsTerminal) failures += "outputIsTerminal is wrong\n";
  posix::finishStandardConsole();
  auto got = [&](Sink sink, Pipe& pipe, const std::string& path, const std::string& want) {
    if (sink == Sink::terminal) return terminal.shown(want.size());
    if (sink == Sink::pipe) return drain(pipe.read);
    if (sink == Sink::file) return readFile(path);
    return want;  // nothing to read: the other stream has it, or it is closed
  };
  auto visible = [](const std::string& bytes) {
    std::string shown;
    for (unsigned char b : bytes) shown += " " + std::to_string(b);
    return shown;
  };
  std::string out = got(c.outSink, outPipe, files.out, c.out);
  std::string err = got(c.errSink, errPipe, files.err, c.err);
  if (c.outSink != Sink::closed && out != c.out) failures += "stdout got" + visible(out) + "\n";
  if (err != c.err) failures += "stderr got" + visible(err) + "\n";
  writeWhole(report, failures);
  _exit(failures.empty() ? 0 : 1);
}

const std::string kProgress = "\xfe Importing areas... ";
const std::string kMessage = "Can't do anything with \"\x01\x1b[2J\" on line 2\n";
const std::string kProgressUtf8 = "■ Importing areas... ";
const std::string kMessageUtf8 = "Can't do anything with \"☺←[2J\" on line 2\n";

// The process's own console, as the program meets it: the streams and the
// locale are looked at on first use, and both stay as they were found for
// the rest of the process. A test before may have set them up here, so each
// case is played by a fresh copy of this program (the threadsafe style
// re-executes it), whose whole environment is the locale under test.
TEST(ConsoleRunTest, StreamsFollowTheirKindAndTheLocale) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  using S = Sink;
  const RunCase cases[] = {
      // Logs in the C locale: the program's bytes, no bell, a last line feed.
      {"files", "C", S::file, S::file, nullptr, false, false, kProgress + "\xfb\n", kMessage},
      {"pipes", "C", S::pipe, S::pipe, nullptr, false, false, kProgress + "\xfb\n", kMessage},
      {"one file", "C", S::file, S::outFile, nullptr, false, false,
       kProgress + "\n" + kMessage + "\xfb\n", ""},
      // In a UTF-8 locale the characters, control bytes from data as glyphs.
      {"files", "C.UTF-8", S::file, S::file, nullptr, false, false, kProgressUtf8 + "√\n",
       kMessageUtf8},
      {"pipes", "en_US.utf8", S::pipe, S::pipe, nullptr, false, false, kProgressUtf8 + "√\n",
       kMessageUtf8},
      {"one file", "C.UTF-8", S::file, S::outFile, nullptr, false, false,
       kProgressUtf8 + "\n" + kMessageUtf8 + "√\n", ""},
      // A terminal rings the bell and shows the same characters.
      {"terminal", "C.UTF-8", S::terminal, S::terminal, nullptr, false, true,
       kProgressUtf8 + "\n" + kMessageUtf8 + "\a√\n", ""},
      {"terminal", "C.UTF-8", S::pipe, S::terminal, nullptr, false, false, kProgressUtf8 + "√\n",
       kMessageUtf8 + "\a"},
  };
  for (const RunCase& c : cases) {
    RunFiles files;
    ASSERT_TRUE(files.ok);
    Pipe outPipe, errPipe;
    EXPECT_EXIT(playRunCase(c, files, terminal, outPipe, errPipe), testing::ExitedWithCode(0),
                "^$")
        << c.what << " " << c.locale;
  }
}

// An export to standard output under any of its names: the console's own
// bytes go to standard error, as standard error's kind of stream, and
// standard output gets none of them.
TEST(ConsoleRunTest, StepsAsideForAnyNameOfStandardOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Terminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  using S = Sink;
  const std::string both = kProgress + "\n" + kMessage + "\xfb\n";
  const RunCase cases[] = {
      {"/dev/stdout into a pipe", "C", S::pipe, S::file, "/dev/stdout", true, false, "", both},
      {"/proc/self/fd/1", "C", S::file, S::pipe, "/proc/self/fd/1", true, false, "", both},
      {"/dev/fd/1", "C", S::file, S::file, "/dev/fd/1", true, false, "", both},
      {"the file itself", "C", S::file, S::file, "@OUT@", true, false, "", both},
      {"a second hard link", "C", S::file, S::file, "@LINK@", true, false, "", both},
      {"onto a terminal", "C.UTF-8", S::pipe, S::terminal, "/dev/stdout", true, true, "",
       kProgressUtf8 + "\n" + kMessageUtf8 + "\a√\n"},
      {"another file", "C", S::file, S::file, "@OTHER@", false, false, kProgress + "\xfb\n",
       kMessage},
      {"standard error's own name", "C", S::pipe, S::file, "/dev/stderr", false, false,
       kProgress + "\xfb\n", kMessage},
      {"a missing name", "C", S::file, S::file, "@MISSING@", false, false, kProgress + "\xfb\n",
       kMessage},
      {"descriptor 1 closed", "C", S::closed, S::file, "/dev/stdout", false, false, "", kMessage},
      {"descriptor 1 closed", "C", S::closed, S::file, "@OTHER@", false, false, "", kMessage},
  };
  for (const RunCase& c : cases) {
    RunFiles files;
    ASSERT_TRUE(files.ok);
    Pipe outPipe, errPipe;
    EXPECT_EXIT(playRunCase(c, files, terminal, outPipe, errPipe), testing::ExitedWithCode(0),
                "^$")
        << c.what;
  }
}

// The banner as the program writes it (code page 437).
std::string banner() {
  auto centre = [](const std::string& text) {
    size_t fill = 79 - text.size();
    return std::string(fill / 2, ' ') + text + std::string(fill - fill / 2, ' ');
  };
  return "\n" + centre("TsAreaPort version 1.02. Import/Export Tessarin's MsgAreas.Ts.") + "\n" +
         centre(std::string("Copyright (c) ") + TSAREAP_BANNER_YEAR + " " +
                TSAREAP_BANNER_HOLDER + ". FreeWare release!") +
         "\n" + std::string(79, '\xC4') + "\n";
}

// Everything read from fd until every writer has closed its end: the end of
// a pipe, or EIO on the master of a terminal whose other side is closed.
std::string readToTheEnd(int fd) {
  std::string got;
  char piece[4096];
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(piece, n);
  }
}

// Runs the program's import in a fresh directory, both standard streams on a
// terminal of its own or on a pipe, in a C.UTF-8 locale; stores in got
// everything they carried. The text comes through a named pipe, one part
// after the other: before each part after the first the writer waits until
// the program has taken the one before out of the pipe, then for longer than
// the spinner needs to turn (two ticks of the clock, 110 ms). The program
// reads the clock at its first line and then every 64 lines, so a last part
// of at least 64 lines makes the spinner turn at least once, however fast or
// slow the machine. Returns the exit status, -1 when the run could not be
// set up.
int runImport(const std::vector<std::string>& parts, bool toTerminal, std::string* got) {
  ScopedTempDir work;
  if (!work.create("tsareap-terminal")) return -1;
  std::string textPath = work.path() + "/areas.txt";
  if (mkfifo(textPath.c_str(), 0644) != 0) return -1;
  fflush(nullptr);
  // Started before the program's streams exist, so that it holds none of them.
  pid_t writer = fork();
  if (writer == 0) {
    // Waits for the program to open the text.
    int text = open(textPath.c_str(), O_WRONLY);
    if (text < 0) _exit(1);
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) {
        int left = 0;
        while (ioctl(text, FIONREAD, &left) == 0 && left > 0) usleep(1000);
        usleep(250 * 1000);
      }
      if (!writeWhole(text, parts[i])) _exit(1);
    }
    _exit(0);
  }
  Terminal terminal;
  Pipe pipe;
  int fd = toTerminal ? terminal.slave : pipe.write;
  int reader = toTerminal ? terminal.master : pipe.read;
  int status = -1;
  if (fd >= 0 && reader >= 0) {
    pid_t child = fork();
    if (child == 0) {
      if (chdir(work.path().c_str()) != 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      std::string tessarin = "TESSARIN=" + work.path();
      char locale[] = "LC_ALL=C.UTF-8";
      char* env[] = {locale, &tessarin[0], nullptr};
      char* argv[] = {const_cast<char*>("tsareap"), const_cast<char*>("IMPORT"),
                      const_cast<char*>("areas.txt"), nullptr};
      execve(TSAREAP_EXE, argv, env);
      _exit(127);
    }
    // Only the program holds the other end now.
    close(fd);
    if (toTerminal) {
      terminal.slave = -1;
    } else {
      pipe.write = -1;
    }
    *got = readToTheEnd(reader);
    int wstatus = 0;
    if (waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus)) status = WEXITSTATUS(wstatus);
  }
  // A program that read the text to its end had every part; a writer still
  // there waits for a program that stopped early or never started.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  return status;
}

// Takes the spinner's steps (a spinner character and a backspace) out of
// shown and returns how many there were.
int takeOutSpinner(std::string& shown) {
  std::string rest;
  int steps = 0;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i + 1 < shown.size() && shown[i + 1] == '\b' && strchr("|/-\\", shown[i]) != nullptr) {
      ++steps;
      ++i;
      continue;
    }
    rest += shown[i];
  }
  shown = rest;
  return steps;
}

// An import whose text pauses long enough for the spinner to turn, and holds
// a key made of escape sequences that would clear the screen and retitle the
// window: the terminal sees the spinner, the sequences as harmless
// characters, the message on a line of its own and a last line that ends; a
// pipe gets the same but for the spinner and the message's bell.
TEST(ConsoleRunTest, ImportOnATerminalAndIntoAPipe) {
  if (!Terminal().ok()) GTEST_SKIP() << "no pseudo-terminal";
  std::string comments;
  for (int i = 0; i < 200; ++i) comments += ";\n";
  // Lines 1 to 201, then the key on line 202 and 200 more.
  const std::vector<std::string> text = {"Number : 1\n" + comments,
                                         "\x1b[2J\x1b]0;owned\a : 1\n" + comments};
  const std::string message = "Can't do anything with \"\x1b[2J\x1b]0;owned\a\" on line 202\n\a";
  const std::string head = banner() + "\xFE Importing Tessarin message area's from areas.txt... ";

  std::string shown;
  EXPECT_EQ(2, runImport(text, true, &shown));
  EXPECT_EQ(std::string::npos, shown.find('\x1b')) << "an escape byte reached the terminal";
  EXPECT_GT(takeOutSpinner(shown), 0) << "the spinner did not turn";
  std::string want = head + "\n" + message + "\xFB\n";
  std::string wantShown;
  for (unsigned char c : want) {
    if (c == 0xC4) wantShown += "─";
    else if (c == 0xFE) wantShown += "■";
    else if (c == 0xFB) wantShown += "√";
    else if (c == 0x1B) wantShown += "←";
    else wantShown += static_cast<char>(c);
  }
  EXPECT_EQ(wantShown, shown);

  // A pipe in a UTF-8 locale: the same characters, the message without its
  // bell.
  std::string piped;
  EXPECT_EQ(2, runImport(text, false, &piped));
  std::string wantPiped = wantShown;
  wantPiped.erase(wantPiped.find("202\n\a") + 4, 1);
  EXPECT_EQ(wantPiped, piped);
}

// Interrupted and short writes on a full pipe, and a stream left
// non-blocking: the reader gets every byte in order.
std::atomic<int> interruptions{0};
void countInterruption(int) { ++interruptions; }

TEST(ConsoleTest, WritesGoOnAfterInterruptionsAndShortWrites) {
  std::string data;
  // No bell: off a terminal standard error would drop one after a line feed.
  for (int i = 0; i < 300000; ++i) {
    char byte = static_cast<char>(i * 13 + i / 97);
    data += byte == '\a' ? 'b' : byte;
  }
  // Standard output's first part ends its line, so that standard error's
  // part, on the same line, follows it as it is.
  data[data.size() / 2 - 1] = '\n';
  for (bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "interrupted");
    Pipe shared;
    fcntl(shared.write, F_SETPIPE_SZ, 4096);
    if (nonBlocking) fcntl(shared.write, F_SETFL, fcntl(shared.write, F_GETFL) | O_NONBLOCK);

    sigset_t alarm, previousMask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    struct sigaction action = {}, previous;
    action.sa_handler = countInterruption;
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    pthread_sigmask(SIG_BLOCK, &alarm, &previousMask);
    std::string received;
    std::thread reader([&] {
      char piece[1000];
      ssize_t n;
      while ((n = read(shared.read, piece, sizeof piece)) > 0) {
        received.append(piece, n);
        usleep(20);
      }
    });
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    interruptions = 0;
    itimerval every = {{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);

    {
      Console console(shared.write, shared.write, false);
      console.write(consoleOut, data.data(), data.size() / 2);
      console.write(consoleErr, data.data() + data.size() / 2, data.size() / 4);
      console.write(consoleOut, data.data() + data.size() / 2 + data.size() / 4,
                    data.size() - data.size() / 2 - data.size() / 4);
      console.flush();
    }
    itimerval stop = {};
    setitimer(ITIMER_REAL, &stop, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    close(shared.write);
    shared.write = -1;
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    if (!nonBlocking) {
      EXPECT_GT(interruptions, 0);
    }
  }
}

}  // namespace
