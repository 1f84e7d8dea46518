// The free DOS primitives, the clocks, the console, the environment and the
// program's own path, forwarded to the installed System.
#include "platform/platform.h"
#include "platform/system.h"

// Holds the one switching point between the program and its platform: each forwarder looks up
// installedSystem at the moment of the call, so a System put in by installSystem takes over from
// the very next primitive. Results come back as that System gave them, and dosError is set by its
// operations, not by the forwarders. consolePrint is the exception in doing work of its own: it
// formats into a local buffer through formatText, then hands the text to consoleWrite.
uint16_t dosError = 0;

// clang-format off
const uint16_t cp437UpperHalf[128] = {
    // 0x80: accented letters
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90: accented letters, currency signs
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0: accented letters, ordinals, punctuation
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0: box drawing
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0: box drawing and blocks
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0: mathematics, the small square and the no-break space
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

System* installSystem(System* system) {
  System* previous = installedSystem;
  // The forwarders dereference this pointer unchecked, so null is turned into the real System
  // here. Only the address is kept: the caller still owns the object and must keep it alive while
  // it is installed.
  installedSystem = system != nullptr ? system : realSystem();
  return previous;
}

// A handle means something only to the System that returned it. Swapping Systems between open and
// close would send the number to an object that never gave it out.
int16_t dosOpen(const char* path, uint8_t mode) { return installedSystem->open(path, mode); }
int16_t dosCreate(const char* path) { return installedSystem->create(path); }
void dosClose(int16_t handle) { installedSystem->close(handle); }
int32_t dosRead(int16_t handle, void* dest, uint32_t count) {
  return installedSystem->read(handle, dest, count);
}
int32_t dosWrite(int16_t handle, const void* src, uint32_t count) {
  return installedSystem->write(handle, src, count);
}
int32_t dosSeek(int16_t handle, int32_t offset, uint8_t whence) {
  return installedSystem->seek(handle, offset, whence);
}
#ifndef TSAREAP_DOS
int32_t dosFileLength(const char* path) { return installedSystem->fileLength(path); }
bool dosReadsAgain(int16_t handle) { return installedSystem->readsAgain(handle); }
// The System's default reads the position, seeks to the end and seeks back, giving -1 if the
// position cannot be read or restored.
int32_t dosHandleLength(int16_t handle) { return installedSystem->handleLength(handle); }
#endif
int16_t dosReplaceBegin(const char* path) { return installedSystem->replaceBegin(path); }
bool dosCommit(int16_t handle) { return installedSystem->commit(handle); }
bool dosReplaceFinish(int16_t handle, const char* backup) {
  return installedSystem->replaceFinish(handle, backup);
}
void dosReplaceAbandon(int16_t handle) { installedSystem->replaceAbandon(handle); }
#ifndef TSAREAP_DOS
void dosReplaceOnlyAsRead(int16_t handle, int16_t held) {
  installedSystem->replaceOnlyAsRead(handle, held);
}
#endif
bool dosReplaceProbe(const char* path, const char* backup, bool finish) {
  return installedSystem->replaceProbe(path, backup, finish);
}
bool dosReplaceNoBackup() { return installedSystem->replaceNoBackup(); }
#ifndef TSAREAP_DOS
bool dosReplaceCompares() { return installedSystem->replaceCompares(); }
#endif
bool dosPutBackSaved(const char* path) { return installedSystem->putBackSaved(path); }
void dosIdle() { installedSystem->idle(); }
const char* dosFailureReason() { return installedSystem->failureReason(); }
void dosOwnFailure() { installedSystem->ownFailure(); }
bool dosRefusalMayClear(uint16_t code) { return installedSystem->refusalMayClear(code); }
bool dosSameFile(const char* first, const char* second) {
  return installedSystem->sameFile(first, second);
}
// Differs from dosSameFile in comparing names, not contents: two hard links are one file but two
// entries.
bool dosSameEntry(const char* first, const char* second) {
  return installedSystem->sameEntry(first, second);
}
#ifndef TSAREAP_DOS
void dosNameText(const char* path, DosTextUse use) { installedSystem->nameText(path, use); }
#endif
const char* dosShownName(const char* path) { return installedSystem->shownName(path); }
// Take elapsed ticks as an unsigned difference, which survives a wrap: from 0xFFFFFFFE to 5 is 7
// ticks.
uint32_t biosTicks() { return installedSystem->ticks(); }
int32_t calendarSeconds() { return installedSystem->seconds(); }
void consoleWrite(int stream, const void* bytes, size_t count) {
  installedSystem->consoleWrite(stream, bytes, count);
}
void consoleFlush() { installedSystem->consoleFlush(); }
bool consoleOutIsTerminal() { return installedSystem->outputIsTerminal(); }
bool consoleStepAsideFor(const char* path) { return installedSystem->consoleStepAsideFor(path); }
// The pointer is passed on uncopied, and null (not set) stays distinct from an empty value.
const char* environmentValue(const char* name) { return installedSystem->environmentValue(name); }
const char* programPath(const char* argv0) { return installedSystem->programPath(argv0); }

int consolePrint(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  int length = formatText(text, sizeof text, format, args);
  va_end(args);
  // A negative length means formatting failed, so nothing is written.
  if (length < 0) return length;
  // The length can exceed what fits: 300 characters leave 255 in the buffer plus the terminator,
  // so 255 are written, while 300 is still returned.
  size_t shown = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                           : sizeof text - 1;
  consoleWrite(consoleOut, text, shown);
  return length;
}

int formatText(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Passing a va_list picks the overload taking one, since an exact match beats the ellipsis;
  // otherwise this would call itself.
  int length = formatText(dest, size, format, args);
  va_end(args);
  return length;
}
