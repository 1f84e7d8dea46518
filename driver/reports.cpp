// What the commands say about their files.
#include "driver/reports.h"

#include "driver/commands.h"
#include "driver/program_files.h"
#include "platform/platform.h"

// Builds the commands' messages from short pieces written one after another. Failure reports are
// layered: reportAreaFailure adds to reportFailure, which adds to reportFile, and all of them end
// in showError. Errors are written even in a quiet run, while progress and check marks first ask
// showsConsole.
void showError(const char* text) { consoleText(consoleErr, text); }

void reportFile(const char* head, const char* name, const char* tail) {
  showError(head);
  showError(dosShownName(name));
  showError(tail);
}

void reportFailure(const char* head, const char* name, const char* tail) {
  reportFile(head, name, tail);
  // A refusal the platform decides by itself has no reason of the system's.
  const char* reason = dosFailureReason();
  // An empty reason adds no line; otherwise it follows tail, which must therefore end its own
  // line.
  if (*reason != 0) {
    showError("  ");
    showError(reason);
    showError("\n");
  }
}

void reportAreaFailure(const char* head, const char* name, const char* tail, uint16_t code) {
  reportFailure(head, name, tail);
  if ((code == dosFileNotFound || code == dosPathNotFound) && systemDirValue() == nullptr)
    showError("  TESSARIN is not set, so the area file is looked for beside the program\n");
}

// The four refusals share their words, which keeps the DOS program smaller.
void reportBoardFile(const char* name, bool writing, bool backup) {
  // For a backup to be written this gives "can't open NAME for writing: it is the backup of the
  // area file!".
  reportFile("\xFE Error: can't open ", name, writing ? " for writing" : " for reading");
  showError(": it is the ");
  if (backup) showError("backup of the ");
  showError("area file!\n\a");
}

FilePath backupName() {
  // Appending to a copy leaves the shared systemDir unchanged; its closing backslash separates the
  // two parts.
  FilePath backup = systemDir;
  backup << backupFileName;
  return backup;
}

bool namesBackup(const char* name) { return dosSameEntry(name, backupName()); }

void showProgress(const char* head, const char* fileName) {
  if (!showsConsole()) return;
  consoleText(consoleOut, head);
  consoleText(consoleOut, dosShownName(fileName));
  consoleText(consoleOut, "... ");
}

void showCheckMark(const char* mark) {
  if (showsConsole()) consoleText(consoleOut, mark);
}

bool putBackStoppedOnPosix(const char* name, bool writing) {
  // False with dosError zero means nothing needed putting back, so the caller may go on without a
  // message.
  if (dosPutBackSaved(name)) {
    reportFile("Put back ", name, " as it was before a run that was stopped\n");
  } else if (dosError != 0) {
    reportFailure("\xFE Error: can't open ", name, writing ? " for writing!\n\a" : " for reading!\n\a");
    return false;
  }
  return true;
}
