// A System for tests: files in memory, counted calls, chosen error codes, a
// clock that tests move, a console that keeps what was written, and an
// environment and a program path of its own (the process's are never looked
// at).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"

class FakeSystem : public System {
 public:
  struct Calls {
    int open = 0, create = 0, close = 0, read = 0, write = 0, seek = 0;
    int ticks = 0, seconds = 0, consoleFlush = 0;
    int replaceBegin = 0, commit = 0, replaceFinish = 0, replaceAbandon = 0, idle = 0;
    int replaceProbe = 0;
  };

  FakeSystem() { previous = installSystem(this); }
  ~FakeSystem() { installSystem(previous); }
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // Files by exact name.
  std::map<std::string, std::vector<uint8_t>> files;
  Calls calls;

  // The mode byte of the latest open call, -1 before the first.
  int lastOpenMode = -1;
  // The next openFailures opens fail with openErrorCode; when openFailName
  // is not empty, the next opens of that file alone.
  int openFailures = 0;
  uint16_t openErrorCode = dosAccessDenied;
  std::string openFailName;
  // A create fails with this code when it is not 0.
  uint16_t createErrorCode = 0;
  // The disk holds at most this many bytes over all files; writes beyond are
  // short, with no error code, as on DOS.
  size_t diskCapacity = SIZE_MAX;
  // The write numbered failWriteAt (1 for the first write call) and every
  // later one fail with writeErrorCode.
  int failWriteAt = 0;
  uint16_t writeErrorCode = dosWriteFault;
  // A read whose range reaches byte readErrorAt of a file fails with
  // readErrorCode; when readErrorName is not empty, of that file alone.
  int64_t readErrorAt = -1;
  uint16_t readErrorCode = dosReadFault;
  std::string readErrorName;

  // Replacing a file whole. replaceBegin makes a temporary file in the
  // directory of the file (an empty file under a name no other file has) and
  // replaceFinish moves it in place, the old contents going to the backup
  // first. Each step fails with its code when that is not 0: the temporary
  // file cannot be made, the commit, the backup, the move into place. A
  // failed finish leaves the file and the backup as they were and removes
  // the temporary file.
  uint16_t replaceBeginErrorCode = 0;
  uint16_t commitErrorCode = 0;
  uint16_t backupErrorCode = 0;
  uint16_t renameErrorCode = 0;
  // Names that are devices: replaceBegin writes them in place, emptied as a
  // create empties them, and a seek that would move their position fails
  // (counted in streamMoves).
  std::set<std::string> devices;
  int streamMoves = 0;
  // Files that replaceBegin writes in place, emptied as a create empties
  // them, which move as any file: as a system would that can make the new
  // file nowhere else (the POSIX one builds it in the user's own directory).
  std::set<std::string> inPlace;
  // Where the file cannot be replaced by a new one beside it and no backup
  // can be made: replaceFinish puts the file in place without one, and
  // replaceNoBackup answers true until the next finish.
  bool backupImpossible = false;
  // Names whose old bytes a stopped run left saved: putBackSaved puts them
  // back (takes the name out and answers true), in order in putBack.
  std::set<std::string> savedBytes;
  std::vector<std::string> putBack;
  // The temporary files made so far, in order.
  std::vector<std::string> temporaryNames;
  // The code of a refusal that may clear by itself (refusalMayClear): code 5
  // as on DOS, unless a test makes it the lock of another run, as on POSIX.
  uint16_t clearingCode = dosAccessDenied;
  // Files that another run of the program holds locked: an open with
  // dosOpenHeld and the putting in place of a new file there are refused
  // with dosLockViolation (the putting in place after the platform's own
  // wait, which the fake does not take).
  std::set<std::string> lockedByAnotherRun;
  // What another run does at the start of every replaceFinish, before the
  // finish looks at the file it replaces (as while the run waits for that
  // file's lock): a test puts a file in place there, or changes one.
  std::function<void()> beforeFinish;
  // Every idle call moves the tick count on by this many.
  uint32_t ticksPerIdle = 0;

  // The tick count, moved on by ticksPerCall after every reading.
  uint32_t tickCount = 0;
  uint32_t ticksPerCall = 0;
  // The calendar clock follows the tick count unless fixedSeconds is >= 0.
  int32_t startSeconds = 1000000;
  int32_t fixedSeconds = -1;

  std::string out, err;
  // Whether standard output is a terminal, as the spinner asks.
  bool outTerminal = true;
  // Names as messages show them, by the name the program gave; a name not
  // here is shown as given.
  std::map<std::string, std::string> shownNames;
  // Both streams in the order written.
  std::string console;

  // The environment: variables by exact name; a variable not here is not set.
  std::map<std::string, std::string> environment;
  // The program's own path as the system knows it; when empty, programPath
  // answers what the command line gave.
  std::string programFile;

  std::string text(const std::string& name) const {
    auto it = files.find(name);
    if (it == files.end()) return std::string();
    return std::string(it->second.begin(), it->second.end());
  }
  void put(const std::string& name, const std::string& bytes) {
    files[name].assign(bytes.begin(), bytes.end());
  }
  size_t openHandles() const { return handles.size(); }
  // Where an open handle stands; -1 for a handle that is not open.
  int64_t position(int16_t handle) const {
    auto it = handles.find(handle);
    return it == handles.end() ? -1 : it->second.position;
  }

  int16_t open(const char* path, uint8_t mode) override {
    ++calls.open;
    lastOpenMode = mode;
    if (openFailures > 0 && (openFailName.empty() || openFailName == path)) {
      --openFailures;
      return fail(openErrorCode);
    }
    if (files.find(path) == files.end()) return fail(dosFileNotFound);
    if ((mode & dosOpenHeld) && lockedByAnotherRun.count(path) != 0)
      return fail(dosLockViolation);
    return newHandle(path, mode & 3);
  }

  int16_t create(const char* path) override {
    ++calls.create;
    if (createErrorCode != 0) return fail(createErrorCode);
    files[path].clear();
    return newHandle(path, 2);
  }

  void close(int16_t handle) override {
    ++calls.close;
    dropReplacement(handle);
    handles.erase(handle);
  }

  int16_t replaceBegin(const char* path) override {
    ++calls.replaceBegin;
    if (replaceBeginErrorCode != 0) return fail(replaceBeginErrorCode);
    if (devices.count(path) != 0 || inPlace.count(path) != 0) {
      files[path].clear();
      int16_t handle = newHandle(path, 2);
      handles[handle].stream = devices.count(path) != 0;
      return handle;
    }
    std::string name(path);
    size_t cut = name.find_last_of("\\/");
    std::string directory = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
    std::string temporary;
    for (int n = 0; temporary.empty() || files.count(temporary) != 0; ++n)
      temporary = directory + "TS" + std::to_string(100000 + n).substr(1) + ".TMP";
    files[temporary].clear();
    temporaryNames.push_back(temporary);
    int16_t handle = newHandle(temporary.c_str(), 2);
    replacements[handle] = path;
    return handle;
  }

  bool commit(int16_t handle) override {
    ++calls.commit;
    if (find(handle) == nullptr) return refuse(dosBadHandle);
    if (commitErrorCode != 0) return refuse(commitErrorCode);
    dosError = 0;
    return true;
  }

  bool replaceFinish(int16_t handle, const char* backup) override {
    ++calls.replaceFinish;
    if (beforeFinish) beforeFinish();
    Handle* h = find(handle);
    if (h == nullptr) return refuse(dosBadHandle);
    auto pending = replacements.find(handle);
    if (pending == replacements.end()) {
      handles.erase(handle);
      dosError = 0;
      return true;
    }
    std::string temporary = h->name, target = pending->second;
    replacements.erase(pending);
    handles.erase(handle);
    bool old = files.count(target) != 0;
    if (old && lockedByAnotherRun.count(target) != 0) {
      files.erase(temporary);
      return refuse(dosLockViolation);
    }
    // A file that is no longer as the run read it: the bytes tell here.
    auto read = asRead.find(handle);
    if (read != asRead.end()) {
      std::optional<std::vector<uint8_t>> now;
      if (old) now = files[target];
      bool same = now == read->second;
      asRead.erase(read);
      if (!same) {
        files.erase(temporary);
        return refuse(dosAccessDenied);
      }
    }
    noBackup = false;
    if (backupImpossible && backup != nullptr && old) {
      noBackup = true;
      backup = nullptr;
    }
    uint16_t code = backup != nullptr && old ? backupErrorCode : 0;
    if (code == 0) code = renameErrorCode;
    if (code != 0) {
      files.erase(temporary);
      return refuse(code);
    }
    if (backup != nullptr && old) files[backup] = files[target];
    files[target] = files[temporary];
    files.erase(temporary);
    dosError = 0;
    return true;
  }

  // The codes above, as replaceBegin and replaceFinish would meet them.
  bool replaceProbe(const char* path, const char* backup, bool finish) override {
    ++calls.replaceProbe;
    uint16_t code = replaceBeginErrorCode;
    if (finish) {
      // What is written in place is put nowhere.
      bool replaced = devices.count(path) == 0 && inPlace.count(path) == 0;
      bool old = files.count(path) != 0;
      code = replaced && backup != nullptr && old && !backupImpossible ? backupErrorCode : 0;
      if (code == 0 && replaced) code = renameErrorCode;
    }
    if (code != 0) return refuse(code);
    dosError = 0;
    return true;
  }

  bool replaceNoBackup() override { return noBackup; }

  void replaceOnlyAsRead(int16_t handle, int16_t held) override {
    Handle* read = find(held);
    if (read != nullptr) {
      asRead[handle] = files[read->name];
    } else {
      asRead[handle] = std::nullopt;
    }
  }

  bool putBackSaved(const char* path) override {
    dosError = 0;
    if (savedBytes.erase(path) == 0) return false;
    putBack.push_back(path);
    return true;
  }

  void replaceAbandon(int16_t handle) override {
    ++calls.replaceAbandon;
    dropReplacement(handle);
    handles.erase(handle);
  }

  bool refusalMayClear(uint16_t code) override { return code == clearingCode; }
  // What failureReason answers. A test sets it, or lets the failures set it:
  // a failure with a code in reasonOf makes reason that text (a code not
  // there leaves it as it is), and a short write makes it shortWriteReason
  // when that is not empty, as a real system keeps the reason of its latest
  // failure.
  std::string reason;
  std::map<uint16_t, std::string> reasonOf;
  std::string shortWriteReason;
  const char* failureReason() override { return reason.c_str(); }
  void ownFailure() override { reason.clear(); }

  void idle() override {
    ++calls.idle;
    tickCount += ticksPerIdle;
  }

  int32_t read(int16_t handle, void* dest, uint32_t count) override {
    ++calls.read;
    Handle* h = find(handle);
    if (h == nullptr) return fail(dosBadHandle);
    if (h->access == 1) return fail(dosAccessDenied);
    std::vector<uint8_t>& data = files[h->name];
    if (readErrorAt >= 0 && h->position + count > readErrorAt &&
        (readErrorName.empty() || readErrorName == h->name))
      return fail(readErrorCode);
    int64_t available = static_cast<int64_t>(data.size()) - h->position;
    int32_t n = available <= 0 ? 0 : static_cast<int32_t>(available < count ? available : count);
    if (n > 0) std::memcpy(dest, data.data() + h->position, n);
    h->position += n;
    dosError = 0;
    return n;
  }

  int32_t write(int16_t handle, const void* src, uint32_t count) override {
    ++calls.write;
    Handle* h = find(handle);
    if (h == nullptr) return fail(dosBadHandle);
    if (h->access == 0) return fail(dosAccessDenied);
    if (failWriteAt > 0 && calls.write >= failWriteAt) return fail(writeErrorCode);
    std::vector<uint8_t>& data = files[h->name];
    if (count == 0 && h->stream) {
      dosError = 0;
      return 0;
    }
    if (count == 0) {
      data.resize(static_cast<size_t>(h->position));
      dosError = 0;
      return 0;
    }
    size_t used = 0;
    for (auto& f : files) used += f.second.size();
    int64_t end = h->position + count;
    int64_t grow = end > static_cast<int64_t>(data.size()) ? end - data.size() : 0;
    size_t spare = diskCapacity > used ? diskCapacity - used : 0;
    int64_t room = spare > static_cast<size_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(spare);
    int32_t n = count;
    if (grow > room) n = static_cast<int32_t>(count - (grow - room));
    if (n < 0) n = 0;
    if (n < static_cast<int32_t>(count) && !shortWriteReason.empty()) reason = shortWriteReason;
    // As on a real disk, a write that stores nothing does not lengthen the file.
    if (n > 0 && h->position + n > static_cast<int64_t>(data.size())) data.resize(h->position + n);
    if (n > 0) std::memcpy(data.data() + h->position, src, n);
    h->position += n;
    dosError = 0;
    return n;
  }

  int32_t seek(int16_t handle, int32_t offset, uint8_t whence) override {
    ++calls.seek;
    Handle* h = find(handle);
    if (h == nullptr) return fail(dosBadHandle);
    if (h->stream) {
      // A stream stands where it stands: only a seek to there succeeds.
      int64_t asked = whence == 0 ? offset : whence == 1 ? h->position + offset : -1;
      if (asked != h->position) {
        ++streamMoves;
        return fail(dosGeneralFailure);
      }
      dosError = 0;
      return static_cast<int32_t>(h->position);
    }
    int64_t base = whence == 0 ? 0 : whence == 1 ? h->position : files[h->name].size();
    int64_t target = base + offset;
    if (whence > 2 || target < 0 || target > INT32_MAX) return fail(dosGeneralFailure);
    h->position = target;
    dosError = 0;
    return static_cast<int32_t>(target);
  }

  bool sameFile(const char* first, const char* second) override {
    return files.count(first) != 0 && std::string(first) == second;
  }

  // Names that differ in ASCII letter case alone are one entry.
  bool sameEntry(const char* first, const char* second) override {
    auto fold = [](const char* name) {
      std::string folded(name);
      for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      return folded;
    };
    return fold(first) == fold(second);
  }

  uint32_t ticks() override {
    ++calls.ticks;
    uint32_t now = tickCount;
    tickCount += ticksPerCall;
    return now;
  }

  int32_t seconds() override {
    ++calls.seconds;
    if (fixedSeconds >= 0) return fixedSeconds;
    return startSeconds + static_cast<int32_t>(uint64_t(tickCount) * 65536 / 1193182);
  }

  void consoleWrite(int stream, const void* bytes, size_t count) override {
    std::string piece(static_cast<const char*>(bytes), count);
    (stream == consoleErr ? err : out) += piece;
    console += piece;
  }
  void consoleFlush() override { ++calls.consoleFlush; }
  bool outputIsTerminal() override { return outTerminal; }

  const char* shownName(const char* path) override {
    auto it = shownNames.find(path);
    return it == shownNames.end() ? path : it->second.c_str();
  }

  const char* environmentValue(const char* name) override {
    auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  }

  const char* programPath(const char* argv0) override {
    if (!programFile.empty()) return programFile.c_str();
    return argv0 != nullptr ? argv0 : "";
  }

 private:
  struct Handle {
    std::string name;
    int access;
    int64_t position;
    bool stream = false;
  };

  int16_t fail(uint16_t code) {
    dosError = code;
    auto worded = reasonOf.find(code);
    if (worded != reasonOf.end()) reason = worded->second;
    return -1;
  }
  bool refuse(uint16_t code) {
    fail(code);
    return false;
  }
  int16_t newHandle(const char* path, int access) {
    int16_t handle = 5;
    while (handles.count(handle)) ++handle;
    handles[handle] = Handle{path, access, 0, false};
    dosError = 0;
    return handle;
  }
  Handle* find(int16_t handle) {
    auto it = handles.find(handle);
    return it == handles.end() ? nullptr : &it->second;
  }

  // A handle of replaceBegin closed before its finish: its temporary file
  // goes.
  void dropReplacement(int16_t handle) {
    auto pending = replacements.find(handle);
    if (pending == replacements.end()) return;
    Handle* h = find(handle);
    if (h != nullptr) files.erase(h->name);
    replacements.erase(pending);
    asRead.erase(handle);
  }

  System* previous;
  std::map<int16_t, Handle> handles;
  // What replaceNoBackup answers: the latest finish went without a backup.
  bool noBackup = false;
  // The handles of replacements not yet finished, with the file each replaces.
  std::map<int16_t, std::string> replacements;
  // Replacements built on the file as a run read it (replaceOnlyAsRead): its
  // bytes then, or none where there was no file.
  std::map<int16_t, std::optional<std::vector<uint8_t>>> asRead;
};
