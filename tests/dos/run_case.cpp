// RUNCASE.COM: runs one end-to-end case inside DOS. Called as RUNCASE NAME, it
// reads the case from C:\RUN\NAME.* and writes what the program did there:
//   NAME.PRG  line 1 the program to start (full path), line 2 the working
//             directory (with drive), line 3 (optional) the KiB of free
//             memory to leave for the program: the rest is held while it
//             runs;
//   NAME.TAL  the command tail, as raw bytes (at most 127);
//   NAME.ENV  the child's environment, one NAME=VALUE a line (the child gets
//             these and nothing else);
//   NAME.OUT, NAME.ERR  the child's standard output and standard error;
//   NAME.BRK  (optional) two hex digits, a blank and a digit N: the INT 21h
//             function (AH) during whose Nth call after the child's first
//             INT 21h 5Ah (a unique file made) a Ctrl-C comes. DOSBox takes no key from a headless
//             run, so the runner plays DOS's part: it hooks INT 21h while the
//             child runs and, at that call, issues INT 23h with the call's
//             registers, as DOS does on a break; when the handler returns,
//             the call goes on. With a third field, two hex digits C,
//             that call meets a critical error instead: the runner issues
//             INT 24h as DOS does on a disk error while writing data to
//             drive C: (AH 1Fh: a write, the data area, Fail and Retry
//             allowed; AL 2; DI the code C). When the child's handler
//             answers Fail (3), the call fails with error 83 (fail on
//             INT 24h) without being made; on Abort (2) the child ends there
//             with status 2, as DOS ends it; on any other answer the call
//             goes on. While the child runs, INT 24h points to a handler of
//             the runner's that answers Abort, as a user would who is not
//             there, so that only the child's own handler can fail a call;
//   NAME.STA  "<exit status> <termination type> <ticks>" and a line feed:
//             status and type from INT 21h 4Dh (type 0 is a normal end), and
//             the BIOS ticks the run took; "exec error <code>" when the
//             child could not be started; or "vector 23h" (24h) when the
//             child ended with the INT 23h (24h) vector not as it found it.
// The start-up keeps only 36 KiB of memory for this program and gives the
// rest back to DOS, so that the child gets the 64 KiB it needs.
#include "platform/dos/dos_int21.h"
#include "platform/platform.h"

[[noreturn]] void outOfMemory() { exitProgram(2); }

extern "C" {
// SS:SP across EXEC, which DOS 2 does not keep; addressed through CS.
uint32_t runCaseSavedStack;
// The break hook: the INT 21h vector it passes calls on to (offset, then
// segment), the function of the call that gets the break, and how far it
// is: 0 before a 5Ah call, 1 after it, 2 once the break came; the calls of
// that function after the 5Ah, up to and with the one that gets it.
uint32_t runCaseOldInt21;
uint8_t runCaseBreakAh;
uint8_t runCaseBreakCount;
uint8_t runCaseArmed;
// 1: the call meets a critical error of runCaseCriticalCode, not a break.
uint8_t runCaseCritical;
uint8_t runCaseCriticalCode;
// What the child's INT 24h handler answered.
uint8_t runCaseAnswer;
void runCaseInt21();
void runCaseAbort();
}

asm(R"(
  .pushsection .text.runCaseInt21, "ax"
  .code16
  .globl runCaseInt21
runCaseInt21:
  cmpb $0x5a, %ah
  jne 1f
  cmpb $0, %cs:runCaseArmed
  jne 2f
  movb $1, %cs:runCaseArmed
  jmp 2f
1:
  cmpb %cs:runCaseBreakAh, %ah
  jne 2f
  cmpb $1, %cs:runCaseArmed
  jne 2f
  decb %cs:runCaseBreakCount
  jnz 2f
  movb $2, %cs:runCaseArmed
  cmpb $0, %cs:runCaseCritical
  jne 3f
  int $0x23
2:
  ljmpw *%cs:runCaseOldInt21
3:
  pushw %di
  pushw %ax
  movw $0x1f02, %ax
  movzbw %cs:runCaseCriticalCode, %di
  int $0x24
  cmpb $3, %al
  movb %al, %cs:runCaseAnswer
  popw %ax
  popw %di
  je 4f
  cmpb $2, %cs:runCaseAnswer
  jne 2b
  movw $0x4c02, %ax
  jmp 2b
4:
  # Failed: carry set in the caller's flags, error 83.
  pushw %bp
  movw %sp, %bp
  orb $1, 6(%bp)
  popw %bp
  movw $83, %ax
  iret

  .globl runCaseAbort
runCaseAbort:
  movb $2, %al
  iret
  .code16gcc
  .popsection
)");

namespace {

const char kRunDir[] = "C:\\RUN\\";

char programFile[128];
char workDir[128];
char memoryLine[16];
// Length byte, up to 127 bytes, and the CR when it fits.
uint8_t tail[130];
alignas(16) char environmentBlock[4096];
uint8_t control[4096];

struct ExecBlock {
  uint16_t environmentSegment;
  uint16_t tailOffset, tailSegment;
  uint16_t fcb1Offset, fcb1Segment;
  uint16_t fcb2Offset, fcb2Segment;
} __attribute__((packed));
ExecBlock execBlock;

void casePath(char* dest, const char* name, const char* extension) {
  formatText(dest, 128, "%s%s.%s", kRunDir, name, extension);
}

// Reads a whole control file; returns its length, or -1 when it is missing.
int32_t readControl(const char* name, const char* extension) {
  char path[128];
  casePath(path, name, extension);
  int16_t handle = dosOpen(path, 0x40);
  if (handle < 0) return -1;
  int32_t length = dosRead(handle, control, sizeof control - 1);
  dosClose(handle);
  if (length < 0) return -1;
  control[length] = 0;
  return length;
}

void writeControl(const char* name, const char* extension, const char* text) {
  char path[128];
  casePath(path, name, extension);
  int16_t handle = dosCreate(path);
  if (handle < 0) return;
  dosWrite(handle, text, static_cast<uint16_t>(textLength(text)));
  dosClose(handle);
}

// Copies the next line of the control buffer (without CR or LF) to dest.
const uint8_t* takeLine(const uint8_t* p, char* dest, int capacity) {
  int n = 0;
  while (*p != 0 && *p != '\n') {
    if (*p != '\r' && n < capacity - 1) dest[n++] = static_cast<char>(*p);
    ++p;
  }
  dest[n] = '\0';
  return *p == '\n' ? p + 1 : p;
}

// Lines of NAME=VALUE become the NUL-terminated texts of a DOS environment,
// closed by one more NUL (two for an empty environment).
void buildEnvironment(const uint8_t* p) {
  int n = 0;
  char line[512];
  while (*p != 0) {
    p = takeLine(p, line, sizeof line);
    size_t length = textLength(line);
    if (length == 0 || n + length + 3 > sizeof environmentBlock) continue;
    memCopy(environmentBlock + n, line, length + 1);
    n += length + 1;
  }
  environmentBlock[n++] = '\0';
  if (n == 1) environmentBlock[n++] = '\0';
}

bool dosCall(uint16_t ax, uint16_t bx, uint16_t cx, const void* dx, uint16_t* result) {
  DosRegs r = {ax, bx, cx, nearOffset(dx), 0, 0};
  bool failed = intDos(r);
  if (result != nullptr) *result = r.ax;
  return !failed;
}

// INT 21h 4B00h. Returns 0 when the child ran, else the DOS error code.
uint16_t execute(const char* program) {
  uint16_t ax = 0x4B00;
  uint16_t bx = nearOffset(&execBlock);
  uint16_t dx = nearOffset(program);
  bool carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "movl %%esp, %%cs:runCaseSavedStack\n\t"
      "int $0x21\n\t"
      "movw %%cs, %%bp\n\t"
      "movw %%bp, %%ss\n\t"
      "movl %%cs:runCaseSavedStack, %%esp\n\t"
      "popw %%es\n\t"
      "popw %%ds\n\t"
      "popl %%ebp"
      : "=@ccc"(carry), "+a"(ax), "+b"(bx), "+d"(dx)
      :
      : "ecx", "esi", "edi", "memory");
  return carry ? ax : 0;
}

// Allocates all free memory but about leaveKib KiB (INT 21h 48h), so that the
// child's block is that small. Returns the held block's segment, or 0.
uint16_t holdMemoryBeyond(uint16_t leaveKib) {
  uint16_t leave = static_cast<uint16_t>(leaveKib * 64u);
  DosRegs largest = {0x4800, 0xFFFF, 0, 0, 0, 0};
  intDos(largest);
  // One paragraph goes to the held block's own header.
  if (largest.bx <= leave + 1) return 0;
  DosRegs hold = {0x4800, static_cast<uint16_t>(largest.bx - leave - 1), 0, 0, 0, 0};
  if (intDos(hold)) return 0;
  return hold.ax;
}

// INT 21h 49h on the block at segment (ES names it).
void releaseMemory(uint16_t segment) {
  uint16_t ax = 0x4900;
  asm volatile("pushw %%es\n\tmovw %w1, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax)
               : "r"(segment)
               : "cc", "memory");
}

// INT 21h 35h: the vector of the interrupt, offset in the low word.
uint32_t getVector(uint8_t number) {
  uint16_t ax = static_cast<uint16_t>(0x3500 | number);
  uint16_t segment, offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopw %%es"
               : "+a"(ax), "=b"(offset), "=d"(segment)
               :
               : "cc", "memory");
  return static_cast<uint32_t>(segment) << 16 | offset;
}

// INT 21h 25h: sets the vector (DS names its segment).
void setVector(uint8_t number, uint32_t vector) {
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(static_cast<uint16_t>(0x2500 | number)),
                 "d"(static_cast<uint16_t>(vector)), "c"(static_cast<uint16_t>(vector >> 16))
               : "cc", "memory");
}

uint8_t hexDigit(uint8_t c) {
  return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}

void changeDirectory(const char* dir) {
  if (dir[0] != '\0' && dir[1] == ':') {
    uint8_t drive = static_cast<uint8_t>((dir[0] | 0x20) - 'a');
    DosRegs r = {0x0E00, 0, 0, drive, 0, 0};
    intDos(r);
  }
  dosCall(0x3B00, 0, 0, dir, nullptr);
}

int run(const char* name) {
  char text[64];
  if (readControl(name, "PRG") < 0) return 1;
  const uint8_t* p = control;
  p = takeLine(p, programFile, sizeof programFile);
  p = takeLine(p, workDir, sizeof workDir);
  takeLine(p, memoryLine, sizeof memoryLine);
  uint16_t leaveKib = 0;
  for (const char* d = memoryLine; *d >= '0' && *d <= '9'; ++d) {
    leaveKib = static_cast<uint16_t>(leaveKib * 10 + (*d - '0'));
  }

  int32_t tailLength = readControl(name, "TAL");
  if (tailLength < 0) tailLength = 0;
  if (tailLength > 127) tailLength = 127;
  tail[0] = static_cast<uint8_t>(tailLength);
  memCopy(tail + 1, control, static_cast<size_t>(tailLength));
  tail[1 + tailLength] = '\r';

  if (readControl(name, "ENV") < 0) control[0] = 0;
  buildEnvironment(control);

  uint16_t segment = programSegment();
  execBlock.environmentSegment =
      static_cast<uint16_t>(segment + (nearOffset(environmentBlock) >> 4));
  execBlock.tailOffset = nearOffset(tail);
  execBlock.tailSegment = segment;
  execBlock.fcb1Offset = 0x5C;
  execBlock.fcb1Segment = segment;
  execBlock.fcb2Offset = 0x6C;
  execBlock.fcb2Segment = segment;

  char outPath[128], errPath[128];
  casePath(outPath, name, "OUT");
  casePath(errPath, name, "ERR");
  int16_t out = dosCreate(outPath);
  int16_t err = dosCreate(errPath);
  uint16_t savedOut = 0, savedErr = 0;
  dosCall(0x4500, 1, 0, nullptr, &savedOut);
  dosCall(0x4500, 2, 0, nullptr, &savedErr);
  dosCall(0x4600, static_cast<uint16_t>(out), 1, nullptr, nullptr);
  dosCall(0x4600, static_cast<uint16_t>(err), 2, nullptr, nullptr);
  dosClose(out);
  dosClose(err);

  int32_t breakLength = readControl(name, "BRK");
  bool breakHook = breakLength >= 4;
  if (breakHook) {
    runCaseBreakAh = static_cast<uint8_t>(hexDigit(control[0]) << 4 | hexDigit(control[1]));
    runCaseBreakCount = hexDigit(control[3]);
    runCaseCritical = breakLength >= 7;
    if (runCaseCritical) {
      runCaseCriticalCode =
          static_cast<uint8_t>(hexDigit(control[5]) << 4 | hexDigit(control[6]));
    }
    runCaseArmed = 0;
    runCaseOldInt21 = getVector(0x21);
  }
  uint32_t breakVector = getVector(0x23);
  uint32_t criticalVector = getVector(0x24);
  uint32_t abortVector = static_cast<uint32_t>(programSegment()) << 16 |
                         nearOffset(reinterpret_cast<void*>(&runCaseAbort));
  setVector(0x24, abortVector);

  uint16_t held = leaveKib != 0 ? holdMemoryBeyond(leaveKib) : 0;
  changeDirectory(workDir);
  if (breakHook) setVector(0x21, static_cast<uint32_t>(programSegment()) << 16 |
                                      nearOffset(reinterpret_cast<void*>(&runCaseInt21)));
  uint32_t started = biosTicks();
  uint16_t execError = execute(programFile);
  uint32_t ticks = biosTicks() - started;
  if (breakHook) setVector(0x21, runCaseOldInt21);
  uint32_t childCritical = getVector(0x24);
  setVector(0x24, criticalVector);
  changeDirectory("C:\\");
  if (held != 0) releaseMemory(held);

  dosCall(0x4600, savedOut, 1, nullptr, nullptr);
  dosCall(0x4600, savedErr, 2, nullptr, nullptr);
  dosClose(static_cast<int16_t>(savedOut));
  dosClose(static_cast<int16_t>(savedErr));

  if (execError != 0) {
    formatText(text, sizeof text, "exec error %u\n", execError);
  } else if (getVector(0x23) != breakVector) {
    formatText(text, sizeof text, "vector 23h\n");
  } else if (childCritical != abortVector) {
    formatText(text, sizeof text, "vector 24h\n");
  } else {
    uint16_t code = 0;
    dosCall(0x4D00, 0, 0, nullptr, &code);
    formatText(text, sizeof text, "%u %u %lu\n", code & 0xFFu, code >> 8,
               static_cast<unsigned long>(ticks));
  }
  writeControl(name, "STA", text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    consoleText(consoleErr, "usage: RUNCASE NAME\n");
    return 1;
  }
  return run(argv[1]);
}
