// RTCHECK.COM: exercises the DOS run time and platform inside DOSBox and
// prints what it sees; the harness compares the whole output with
// runtime_check.expect. Run as RTCHECK ONE  TWO<tab>3 with TESSARIN set.
#include "lib/dynamic_string.h"
#include "platform/dos/dos_heap.h"
#include "platform/platform.h"
#include "platform/system.h"

// Ends the run with status 1, which differs from the 7 that a complete run returns from main.
[[noreturn]] void outOfMemory() {
  consoleText(consoleErr, "out of memory\n");
  exitProgram(1);
}

namespace {

// Formats into a fixed stack buffer whose size is passed on as the limit, so one call can print no
// more than 200 bytes can hold.
void say(const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  formatText(text, sizeof text, format, args);
  va_end(args);
  consoleText(consoleOut, text);
}

// Static objects: constructed in order before main, destroyed in reverse
// after it.
struct Noisy {
  explicit Noisy(const char* name) : name(name) { say("construct %s\n", name); }
  ~Noisy() { say("destroy %s\n", name); }
  const char* name;
};
Noisy first("first");
Noisy second("second");

// The object is built on the first call, so its construct line follows "main"; being finished
// last, it is destroyed before second and first.
Noisy& lazy() {
  static Noisy object("lazy");
  return object;
}

struct Shape {
  // Must stay virtual: checkVirtuals deletes squares and triangles through Shape pointers.
  virtual ~Shape() {}
  virtual int corners() const { return 0; }
};
struct Square : Shape {
  int corners() const override { return 4; }
};
struct Triangle : Shape {
  int corners() const override { return 3; }
};

void checkVirtuals() {
  Shape* shapes[3] = {new Shape, new Square, new Triangle};
  for (Shape* s : shapes) say("corners %d\n", s->corners());
  for (Shape* s : shapes) delete s;
}

void checkFormat() {
  // The full text, "123-4567", needs 8 characters and a terminator, so it cannot fit in 6 bytes.
  char small[6];
  int n = formatText(small, sizeof small, "%u-%u", 123u, 4567u);
  say("format cut %d [%s]\n", n, small);
  say("[%d] [%d] [%u] [%lu] [%x] [%lx] [%c%c] [%s] [%%] [%5u]\n", -32768, 2147483647, 4294967295u,
      4294967295ul, 0xBEEFu, 0x12345678ul, 'o', 'k', "text");
}

void checkHeap() {
  // Taken before this function allocates anything; the later checks all measure against it.
  size_t largest = dosHeapLargestFree();
  say("heap largest above 40000: %s\n", largest > 40000 ? "yes" : "no");
  char* a = static_cast<char*>(memAllocate(100));
  char* b = static_cast<char*>(memAllocate(200));
  memFill(a, 'a', 100);
  memFill(b, 'b', 200);
  // With b still live, growing a must neither lose a's first 100 bytes nor touch b's 200. Bytes
  // from 100 up were never filled, so they are not compared.
  a = static_cast<char*>(memResize(a, 5000));
  bool kept = true;
  for (int i = 0; i < 100; ++i) kept = kept && a[i] == 'a';
  for (int i = 0; i < 200; ++i) kept = kept && b[i] == 'b';
  say("resize keeps contents: %s\n", kept ? "yes" : "no");
  memRelease(a);
  memRelease(b);
  // Prints yes only if the released blocks have merged back into one as large as before.
  say("heap whole again: %s\n", dosHeapLargestFree() == largest ? "yes" : "no");
  void* huge = memAllocate(largest + 1);
  say("too large gives null: %s\n", huge == nullptr ? "yes" : "no");
  void* all = memAllocate(largest);
  say("largest fits: %s\n", all != nullptr ? "yes" : "no");
  // Has to go back before the string below starts to grow, as it holds the largest free block.
  memRelease(all);
  String text("grow");
  // Source and target are the same string, so appending must survive growth of its own storage.
  // Each pass doubles it: 4 characters become 4 * 4096 = 16384.
  for (int i = 0; i < 12; ++i) text << text;
  say("string length %d\n", text.length());
}

void checkArguments(int argc, char** argv) {
  say("argc %d\n", argc);
  for (int i = 1; i < argc; ++i) say("argv[%d] [%s]\n", i, argv[i]);
  String path(programPath(argv[0]));
  say("argv0 is program path: %s\n", String(argv[0]) == path ? "yes" : "no");
  say("program path %s\n", static_cast<const char*>(path));
  const char* value = environmentValue("TESSARIN");
  say("TESSARIN [%s]\n", value != nullptr ? value : "(unset)");
  // A prefix of TESSARIN, so a lookup that compared only the start of a name would show the wrong
  // value here.
  value = environmentValue("TESSARI");
  say("TESSARI [%s]\n", value != nullptr ? value : "(unset)");
  value = environmentValue("RA");
  say("RA [%s]\n", value != nullptr ? value : "(unset)");
}

void checkClocks() {
  uint32_t start = biosTicks();
  int32_t seconds = calendarSeconds();
  // The cap on spins ends the wait if the tick count stands still, and the next line then prints
  // no.
  int spins = 0;
  while (biosTicks() - start < 3 && spins < 100000000) ++spins;
  say("ticks advance: %s\n", biosTicks() - start >= 3 ? "yes" : "no");
  int32_t later = calendarSeconds();
  say("seconds steady: %s\n", later - seconds >= 0 && later - seconds <= 1 ? "yes" : "no");
  // The bound is 1261440000, which fits a signed 32-bit value; without leap days it is ten days
  // short of 40 calendar years.
  say("seconds after 2020: %s\n", seconds > 40 * 365 * 86400 ? "yes" : "no");
}

// Prints what one primitive returned and the error code it left.
void result(const char* what, int32_t value) {
  // The primitive ran while the arguments were evaluated, so dosError is still the one it left.
  say("%s %ld error %u\n", what, static_cast<long>(value), dosError);
}

void checkFiles() {
  int16_t h = dosCreate("RTCHECK.TMP");
  say("create handle above 4: %s error %u\n", h > 4 ? "yes" : "no", dosError);
  result("write", dosWrite(h, "hello\nworld", 11));
  result("seek end", dosSeek(h, 0, 2));
  result("seek 5", dosSeek(h, 5, 0));
  // In DOS a write of zero bytes cuts the file at the current position, here 5, leaving "hello".
  result("truncate", dosWrite(h, "", 0));
  result("size", dosSeek(h, 0, 2));
  dosClose(h);
  h = dosOpen("rtcheck.tmp", 0x40);
  // Reads ask for at most 15 bytes, so the last zero always ends the text.
  char buffer[16] = {0};
  result("read", dosRead(h, buffer, 15));
  say("read [%s]\n", buffer);
  result("read at end", dosRead(h, buffer, 15));
  result("write on read-only", dosWrite(h, "x", 1));
  dosClose(h);
  // Follows a write on a read-only handle, so it shows what closing does to an earlier error code.
  say("close leaves error %u\n", dosError);
  result("missing file", dosOpen("NOSUCH.TMP", 0x40));
  result("missing path", dosOpen("NODIR\\X.TMP", 0x40));
  result("forward slashes", h = dosOpen("/rtc//Rtcheck.tmp", 0x40));
  dosClose(h);
  result("directory", dosOpen("C:\\", 0x40));
  result("bad handle", dosRead(99, buffer, 1));

  // DOSBox keeps no share modes: a second open beside a deny-all one
  // succeeds there, where DOS with SHARE refuses it with code 5.
  int16_t holder = dosOpen("RTCHECK.TMP", 0x12);
  int16_t second = dosOpen("RTCHECK.TMP", 0x40);
  say("open beside deny-all: %s error %u\n", second >= 0 ? "opened" : "refused", dosError);
  if (second >= 0) dosClose(second);
  dosClose(holder);

  // With the standard handles 3 and 4 closed, DOS hands out 3 first; the
  // program's files still get handles above 4, and 3 and 4 stay free.
  dosClose(3);
  dosClose(4);
  int16_t low = dosOpen("RTCHECK.TMP", 0x40);
  say("open after closing 3 and 4: above 4: %s error %u\n", low > 4 ? "yes" : "no", dosError);
  int16_t next = dosOpen("RTCHECK.TMP", 0x40);
  // low is still open, so the two handles must differ.
  say("next open: above 4: %s\n", next > 4 && next != low ? "yes" : "no");
  dosClose(low);
  dosClose(next);
}

// Alternates the streams so that output held back on one of them would show as lines out of order.
void checkConsole() {
  consoleText(consoleOut, "out before err\n");
  consoleText(consoleErr, "err after out\n");
  consoleText(consoleOut, "out again\n");
}

}  // namespace

int main(int argc, char** argv) {
  say("main\n");
  lazy();
  checkVirtuals();
  checkFormat();
  checkHeap();
  checkArguments(argc, argv);
  checkClocks();
  checkFiles();
  checkConsole();
  return 7;
}
