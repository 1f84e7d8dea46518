// The seam between the program and the system it runs on: the DOS file
// primitives, both clocks, the console, the environment and the program's own
// path go through one System object. The program runs on the real one of its
// platform (platform/posix/posix_system.cpp, platform/dos/dos_system.cpp); a
// test installs a fake of its own (tests/support/fake_system.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

class System {
 public:
  // Files. Each operation sets dosError as the primitive of the same name
  // does (platform/platform.h).
  virtual int16_t open(const char* path, uint8_t mode) = 0;
  virtual int16_t create(const char* path) = 0;
  virtual void close(int16_t handle) = 0;
  virtual int32_t read(int16_t handle, void* dest, uint32_t count) = 0;
  virtual int32_t write(int16_t handle, const void* src, uint32_t count) = 0;
  virtual int32_t seek(int16_t handle, int32_t offset, uint8_t whence) = 0;
#ifndef TSAREAP_DOS
  // The length of a file by name (dosFileLength): here through an open for
  // reading with no share denied, a move to its end and a close; a system
  // that can tell it without opening the file says it itself. The DOS
  // program, with no System but its own, asks that one directly.
  virtual int32_t fileLength(const char* path) {
    int16_t handle = open(path, 0x40);
    if (handle < 0) return -1;
    int32_t end = seek(handle, 0, 2);
    close(handle);
    return end;
  }
  // Whether the handle's file can be read again (dosReadsAgain): a file of
  // a fake system always can.
  virtual bool readsAgain(int16_t handle) {
    (void)handle;
    return true;
  }
  // The length of the handle's file (dosHandleLength): here by moves to the
  // end and back to where the handle stood.
  virtual int32_t handleLength(int16_t handle) {
    int32_t here = seek(handle, 0, 1);
    if (here < 0) return -1;
    int32_t end = seek(handle, 0, 2);
    if (seek(handle, here, 0) < 0) return -1;
    return end;
  }
#endif
  // Replacing a file whole, and waiting (platform/platform.h).
  virtual int16_t replaceBegin(const char* path) = 0;
  virtual bool commit(int16_t handle) = 0;
  virtual bool replaceFinish(int16_t handle, const char* backup) = 0;
  virtual void replaceAbandon(int16_t handle) = 0;
#ifndef TSAREAP_DOS
  // A replacement built on the file as a run read it (dosReplaceOnlyAsRead);
  // a system with no other runs has nothing to check.
  virtual void replaceOnlyAsRead(int16_t handle, int16_t held) {
    (void)handle;
    (void)held;
  }
#endif
  virtual bool replaceProbe(const char* path, const char* backup, bool finish) = 0;
  // Only a system that copies new bytes over a file has saved bytes and
  // backups it may have to go without (platform/platform.h).
  virtual bool replaceNoBackup() { return false; }
  // A system whose replaceFinish compares the new file with the old one
  // itself (dosReplaceCompares).
  virtual bool replaceCompares() { return false; }
  virtual bool putBackSaved(const char* path) {
    (void)path;
    return false;
  }
  virtual void idle() = 0;
  // Why the latest failed primitive failed (dosFailureReason), and a failure
  // of the program's own that leaves no reason (dosOwnFailure).
  virtual const char* failureReason() = 0;
  virtual void ownFailure() = 0;
  // Whether a refusal with code may clear by itself (dosRefusalMayClear).
  virtual bool refusalMayClear(uint16_t code) = 0;

  // Clocks: the BIOS tick count and the calendar clock in whole seconds.
  virtual uint32_t ticks() = 0;
  virtual int32_t seconds() = 0;

  // The console: standard output buffered, standard error tied to it.
  virtual void consoleWrite(int stream, const void* bytes, size_t count) = 0;
  virtual void consoleFlush() = 0;
  // True when standard output is a terminal.
  virtual bool outputIsTerminal() = 0;
  // The console's output to standard error when path names standard output
  // (consoleStepAsideFor); a system without such names says false.
  virtual bool consoleStepAsideFor(const char* path) {
    (void)path;
    return false;
  }

  // True when both paths name one existing file; false when either names
  // none or the system cannot tell.
  virtual bool sameFile(const char* first, const char* second) = 0;
  // True when both paths lead to one name in one directory (dosSameEntry,
  // platform/platform.h); a system that cannot tell says false.
  virtual bool sameEntry(const char*, const char*) { return false; }
#ifndef TSAREAP_DOS
  // The text the user typed and its use (dosNameText, platform/platform.h); a
  // system that finds every name one way needs nothing of it.
  virtual void nameText(const char* path, uint8_t use) {
    (void)path;
    (void)use;
  }
#endif
  // A file name as messages show it (dosShownName, platform/platform.h).
  virtual const char* shownName(const char* path) = 0;

  // The value of an environment variable, or null when it is not set. The
  // text stays as it is for the rest of the run.
  virtual const char* environmentValue(const char* name) = 0;
  // The program's own full path; argv0, what the command line gave, when the
  // system cannot tell (an empty text when that is null too).
  virtual const char* programPath(const char* argv0) = 0;

 protected:
  ~System() = default;
};

// The system of the platform the program was built for.
System* realSystem();
// The system the free functions of platform/platform.h forward to. Each
// platform defines it beside its real System and points it there at compile
// time, so that it is never null, not even before the first constructor runs.
extern System* installedSystem;
// Installs a system and returns the one it replaces; null installs the real one.
System* installSystem(System* system);
