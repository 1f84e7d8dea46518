// Runs the program's commands in-process on the test fake of the system, for
// the fuzz targets. Each run gets a fresh fake with the input as a file; the
// program's own static state (the number-text pool, the spinner, the line
// splitting's result strings, systemDir and textFile) lives on between runs,
// as it would not in the real program, so each run leaves it as a fresh start
// would find it as far as the commands can tell.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "areas/exchange_format.h"
#include "driver/commands.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

// The program takes the signals that would stop it as it starts, before
// libFuzzer sets its own, and libFuzzer leaves a signal that has a handler
// alone: its once-a-second SIGALRM would then end the fuzzer as a stopped
// program. The runs go through the fake, which never replaces a real file,
// so libFuzzer gets back every signal it handles.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int signal : {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGXFSZ}) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signal, &byDefault, nullptr);
  }
  return 0;
}

namespace fuzz {

// The names the runs use: a directory that the fake knows only by its name,
// and the text file's name as the entry would proper-case it.
const char* const directory = "Bbs";
const char* const areaFileName = "Bbs\\MsgAreas.Ts";
const char* const textName = "Areas.Txt";
const char* const backupName = "Bbs\\MsgAreas.Bak";

// A step of replacing a file that the fake makes fail, or none.
enum Fault { noFault, beginFails, firstWriteFails, commitFails, backupFails, renameFails };
const int faultCount = 6;

struct Run {
  RunStatus result = RunStatus::notDone;
  std::string out, err;
  std::string areaFile, text, backup;
  bool hasAreaFile = false, hasBackup = false;
  // Files left that are none of the three above: a temporary file left
  // behind.
  size_t otherFiles = 0;
};

// Stops the fuzzer with a finding: the message and the bytes that showed it
// are what libFuzzer keeps.
[[noreturn]] inline void finding(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "fuzz finding: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Whole-block copies in and out of the fake: copied byte by byte, as the
// fake's own helpers do, a large area file would cost the fuzzer most of its
// time in coverage callbacks.
inline void put(FakeSystem& system, const char* name, const std::string& bytes) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  system.files[name].assign(data, data + bytes.size());
}

inline std::string get(const FakeSystem& system, const char* name) {
  auto it = system.files.find(name);
  if (it == system.files.end()) return std::string();
  return std::string(reinterpret_cast<const char*>(it->second.data()), it->second.size());
}

// One command on a fake that holds files, with systemDir set as the entry
// would set it.
inline Run runCommand(bool exporting, const std::string& areaFile, bool withAreaFile,
                      const std::string& text, bool withText, Fault fault = noFault,
                      const std::string* backup = nullptr) {
  Run run;
  {
    FakeSystem system;
    if (withAreaFile) put(system, areaFileName, areaFile);
    if (withText) put(system, textName, text);
    if (backup != nullptr) put(system, backupName, *backup);
    switch (fault) {
      case noFault: break;
      case beginFails: system.replaceBeginErrorCode = dosAccessDenied; break;
      case firstWriteFails: system.failWriteAt = 1; break;
      case commitFails: system.commitErrorCode = dosWriteFault; break;
      case backupFails: system.backupErrorCode = dosAccessDenied; break;
      case renameFails: system.renameErrorCode = dosAccessDenied; break;
    }
    // The entry's directory, named by TESSARIN: the import makes an area
    // file there.
    system.environment["TESSARIN"] = directory;
    systemDir = directory;
    systemDir.appendBackslash();
    systemDir.properCaseOnDos();
    run.result = exporting ? exportAreas(textName) : importAreas(textName);
    // The import leaves textFile open when the area file cannot be opened;
    // the real program closes it at exit, a run of its own here.
    textFile.close();
    if (system.openHandles() != 0) finding("a command left a file open");
    run.out = system.out;
    run.err = system.err;
    run.hasAreaFile = system.files.count(areaFileName) != 0;
    run.areaFile = get(system, areaFileName);
    run.text = get(system, textName);
    run.hasBackup = system.files.count(backupName) != 0;
    run.backup = get(system, backupName);
    run.otherFiles = system.files.size() - run.hasAreaFile - run.hasBackup -
                     system.files.count(textName);
  }
  if (run.otherFiles != 0) finding("a temporary file was left behind");
  return run;
}

inline Run runImport(const std::string& text) { return runCommand(false, "", false, text, true); }

// An import over an old area file and an old backup, with a fault.
inline Run runImportOver(const std::string& text, const std::string& oldAreaFile,
                         const std::string& oldBackup, Fault fault) {
  return runCommand(false, oldAreaFile, true, text, true, fault, &oldBackup);
}

inline Run runExport(const std::string& areaFile) {
  return runCommand(true, areaFile, true, "", false);
}

inline bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// Whether one of the messages on standard error begins with head. Every
// message ends in LF and BEL, and no part of a message that quotes the text
// holds a LF, so the messages split there exactly.
inline bool hasMessage(const std::string& err, const std::string& head) {
  size_t start = 0;
  while (start < err.size()) {
    if (err.compare(start, head.size(), head) == 0) return true;
    size_t end = err.find("\n\a", start);
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return false;
}

// Whether one of the messages on standard error ends in tail (before its LF
// and BEL).
inline bool hasMessageEnding(const std::string& err, const std::string& tail) {
  const std::string end = tail + "\n\a";
  size_t start = 0;
  while (start < err.size()) {
    size_t stop = err.find("\n\a", start);
    if (stop == std::string::npos) break;
    if (stop + 2 - start >= end.size() && err.compare(stop + 2 - end.size(), end.size(), end) == 0)
      return true;
    start = stop + 2;
  }
  return false;
}

// The reports that the export of areaFile gives, worked out from its bytes:
// each text value of a written block that holds LF, CR or 0x1A, in block and
// field order, then a part record at the end and records past 32,767.
inline std::string exportReports(const std::string& areaFile) {
  const size_t recordSize = 300;
  std::string reports;
  size_t records = areaFile.size() / recordSize;
  for (size_t r = 0; r < records && r < 32767; ++r) {
    const char* record = areaFile.data() + r * recordSize;
    if (record[areaFields[idDescription].offset] == 0) continue;
    unsigned number = uint8_t(record[0]) | uint8_t(record[1]) << 8;
    for (const AreaField& field : areaFields) {
      if (field.kind != fieldText) continue;
      std::string value(record + field.offset, field.width);
      value = value.substr(0, value.find('\0'));
      if (value.find_first_of("\n\r\x1A") != std::string::npos)
        reports += std::string("Value of \"") + field.text + "\" of area " +
                   std::to_string(number) + " holds a byte the text cannot carry\n\a";
    }
  }
  if (areaFile.size() % recordSize != 0)
    reports += "The last " + std::to_string(areaFile.size() % recordSize) + " bytes of " +
               areaFileName + " are no whole record and are not exported\n\a";
  if (records > 32767)
    reports += std::string("Records past 32767 in ") + areaFileName + " are not exported\n\a";
  return reports;
}

// What every export of a readable area file shows and writes, whatever it
// holds: its reports are those of exportReports, and it is done with
// messages exactly when it gave one.
inline void checkExport(const Run& run) {
  if (run.err != exportReports(run.areaFile))
    finding("the export's reports are not what its area file holds", run.err);
  if (run.result != (run.err.empty() ? RunStatus::done : RunStatus::doneWithMessages))
    finding("the status does not follow the reports", run.err);
  const std::string head = std::string("\xFE Exporting Tessarin message area's to ") + textName +
                           "... ";
  if (!startsWith(run.out, head) || run.out.size() < head.size() + 2 ||
      run.out.compare(run.out.size() - 2, 2, "\xFB\n") != 0)
    finding("the export's console is not its message and its check mark", run.out);
  const std::string header = areaHeader;
  if (!startsWith(run.text, header)) finding("the text does not begin with the header");
  for (size_t at = run.text.find('\n'); at != std::string::npos; at = run.text.find('\n', at + 1))
    if (at == 0 || run.text[at - 1] != '\r') finding("a line feed without its carriage return");
}

}  // namespace fuzz
