// The real System of the POSIX platform: DOS file services over POSIX files
// (names in posix_lookup, handles in posix_handles, replacing files whole in
// posix_replace); the BIOS tick count and the calendar clock; the console;
// the environment and the program's own path.
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_handles.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_journal.h"
#include "platform/posix/posix_lookup.h"
#include "platform/posix/posix_reasons.h"
#include "platform/posix/posix_replace.h"
#include "platform/posix/posix_replace_probe.h"
#include "platform/system.h"

namespace {

class PosixSystem : public System {
 public:
  int16_t open(const char* path, uint8_t mode) override { return posix::openHandle(path, mode); }

  int16_t create(const char* path) override {
    int16_t handle = posix::createHandle(path);
    posix::forgetLookups();
    return handle;
  }

  void close(int16_t handle) override {
    if (posix::isPendingReplacement(handle)) {
      posix::abandonReplacement(handle);
    } else {
      posix::closeHandle(handle);
    }
  }

  // A transfer, a commit and a wait may take long (the console's writes
  // too: posix_console.cpp), and a creation, a replacement's steps and the
  // putting back of saved bytes change names or files: the lookups after
  // them look anew. The beginning of a replacement waits for nothing and
  // makes only a new name of its own beside the file (and, where it makes a
  // directory for it, forgets by itself: posix_journal.cpp): what the
  // lookups saw stays true.
  int32_t read(int16_t handle, void* dest, uint32_t count) override {
    int32_t got = posix::readHandle(handle, dest, count);
    posix::forgetLookups();
    return got;
  }

  int32_t write(int16_t handle, const void* src, uint32_t count) override {
    int32_t put = posix::isStreamReplacement(handle) ? posix::writeStream(handle, src, count)
                                                     : posix::writeHandle(handle, src, count);
    posix::forgetLookups();
    return put;
  }

  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    if (posix::isStreamReplacement(handle)) return posix::seekStream(handle, offset, whence);
    return posix::seekHandle(handle, offset, whence);
  }

  int32_t fileLength(const char* path) override { return posix::fileLength(path); }

  bool readsAgain(int16_t handle) override { return posix::readsAgain(handle); }
  int32_t handleLength(int16_t handle) override {
    int32_t length = posix::regularLength(handle);
    return length >= 0 ? length : System::handleLength(handle);
  }

  int16_t replaceBegin(const char* path) override { return posix::beginReplacement(path); }

  bool commit(int16_t handle) override {
    bool done = posix::commitHandle(handle);
    posix::forgetLookups();
    return done;
  }

  bool replaceFinish(int16_t handle, const char* backup) override {
    bool done = posix::finishReplacement(handle, backup);
    posix::forgetLookups();
    return done;
  }

  void replaceAbandon(int16_t handle) override {
    posix::abandonReplacement(handle);
    posix::forgetLookups();
  }

  void replaceOnlyAsRead(int16_t handle, int16_t held) override {
    posix::replaceOnlyAsRead(handle, held);
  }

  bool replaceProbe(const char* path, const char* backup, bool finish) override {
    return posix::probeReplacement(path, backup, finish);
  }

  const char* failureReason() override { return posix::failureReason(); }
  // Error 0: a refusal with no reason of the system's.
  void ownFailure() override { posix::setFailureReason(dosGeneralFailure, 0); }
  // Only a lock of another run goes away by itself.
  bool refusalMayClear(uint16_t code) override { return code == dosLockViolation; }

  bool replaceNoBackup() override { return posix::replacedWithoutBackup(); }

  bool replaceCompares() override { return true; }

  bool putBackSaved(const char* path) override {
    posix::Lookup lookup;
    posix::lookUpDosPath(path, &lookup);
    dosError = 0;
    if (lookup.error != 0 || !lookup.found) return false;
    // What the lookup stated of a name that is no link is the file itself.
    posix::Recovery recovery = posix::recoverFile(
        lookup.path, lookup.stated && !lookup.link ? &lookup.info : nullptr);
    // Bytes put back, or journals removed, change what later lookups see.
    if (recovery != posix::Recovery::nothing) posix::forgetLookups();
    if (recovery == posix::Recovery::refused) {
      int error = errno;
      posix::failWith(error == EWOULDBLOCK ? posix::Failure{dosLockViolation, error}
                                           : posix::failureOf(error, dosGeneralFailure));
      return false;
    }
    return recovery == posix::Recovery::putBack;
  }

  void idle() override {
    // A millisecond: short beside a tick, long enough that a wait of seconds
    // costs the processor next to nothing.
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
    posix::forgetLookups();
  }

  uint32_t ticks() override {
    // The BIOS timer divides the 1193182 Hz clock of the PC by 65536. Whole
    // seconds and the rest are scaled apart so that no product overflows;
    // the count keeps its low 32 bits and wraps like the BIOS's own.
    constexpr uint64_t kClockHz = 1193182;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t cycles = static_cast<uint64_t>(now.tv_sec) * kClockHz +
                      static_cast<uint64_t>(now.tv_nsec) * kClockHz / 1000000000u;
    return static_cast<uint32_t>(cycles / 65536);
  }

  int32_t seconds() override { return static_cast<int32_t>(static_cast<uint32_t>(time(nullptr))); }

  void consoleWrite(int stream, const void* bytes, size_t count) override {
    posix::standardConsole().write(stream, bytes, count);
  }

  void consoleFlush() override { posix::standardConsole().flush(); }

  bool outputIsTerminal() override { return posix::standardConsole().outIsTerminal(); }

  bool consoleStepAsideFor(const char* path) override {
    // The name as the program finds it: in any letter case, either
    // separator dividing names.
    posix::Lookup lookup;
    posix::lookUpDosPath(path, &lookup);
    // A name the lookup found missing leads nowhere; what it stated of a
    // name that is no link is where it leads.
    if (lookup.error == 0 && !lookup.found) return false;
    bool known = lookup.error == 0 && lookup.stated && !lookup.link;
    return posix::standardConsole().stepAsideFor(lookup.error == 0 ? lookup.path.text() : path,
                                                 known ? &lookup.info : nullptr);
  }

  bool sameFile(const char* first, const char* second) override {
    return posix::sameFile(first, second);
  }

  bool sameEntry(const char* first, const char* second) override {
    return posix::sameEntry(first, second);
  }

  void nameText(const char* path, uint8_t use) override {
    posix::nameText(path, use == dosTextWritten ? posix::NameRule::writtenText
                                                : posix::NameRule::readText);
  }

  const char* shownName(const char* path) override { return posix::shownName(path); }

  const char* environmentValue(const char* name) override { return getenv(name); }

  const char* programPath(const char* argv0) override {
    // PATH_MAX is what the system itself resolves; a link text that fills the
    // whole buffer may have been cut, and a cut path is no path.
    static char path[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && static_cast<size_t>(length) < sizeof path) {
      path[length] = '\0';
      return path;
    }
    return argv0 != nullptr ? argv0 : "";
  }
};

PosixSystem posixSystem;

}  // namespace

System* installedSystem = &posixSystem;

System* realSystem() { return &posixSystem; }
