// The export's text as the file system gets it, run in-process on the test
// fake: the writes that carry it, and the reports of values it cannot carry.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "areas/exchange_format.h"
#include "areas/msg_area.h"
#include "driver/commands.h"
#include "driver/program_files.h"
#include "tests/support/fake_system.h"

namespace {

// An area file of count areas, each with a Description; every seventh holds
// a line feed in its Path, which the text writes as CR LF and cannot carry.
std::string areaFile(int count) {
  std::string file;
  for (int n = 1; n <= count; ++n) {
    std::string record(300, '\0');
    record[0] = char(n & 0xFF);
    record[1] = char(n >> 8);
    std::string description = "Area " + std::to_string(n) + std::string(n % 25, '.');
    record.replace(areaFields[idDescription].offset, description.size(), description);
    std::string path = n % 7 == 0 ? "C:\\MSGS\n" + std::to_string(n) : "C:\\MSGS\\";
    record.replace(areaFields[idPath].offset, path.size(), path);
    file += record;
  }
  return file;
}

// Blocks of every length fall across the file's buffer at every
// place, and values it cannot carry go out apart from what came before:
// every write but the last is a whole buffer all the same.
TEST(ExportText, WrittenInWholeBuffers) {
  FakeSystem system;
  const size_t buffer = preferredBufferSize();
  const int areas = int(buffer / 32);
  system.put("Bbs\\MsgAreas.Ts", areaFile(areas));
  systemDir = "Bbs";
  systemDir.appendBackslash();
  system.environment["TESSARIN"] = "Bbs";
  EXPECT_EQ(RunStatus::doneWithMessages, exportAreas("Areas.Txt"));
  EXPECT_EQ(0u, system.openHandles());
  std::string expectedErr;
  for (int n = 7; n <= areas; n += 7)
    expectedErr += "Value of \"Path\" of area " + std::to_string(n) +
                   " holds a byte the text cannot carry\n\a";
  EXPECT_EQ(expectedErr, system.err);
  const std::string text = system.text("Areas.Txt");
  ASSERT_GT(text.size(), 20 * buffer);
  EXPECT_EQ(int((text.size() + buffer - 1) / buffer), system.calls.write);
  // The line feed in a Path comes out as CR LF, and so does every other line
  // end: no line feed without its carriage return.
  EXPECT_NE(std::string::npos, text.find("  Path         : C:\\MSGS\r\n7\r\n"));
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ASSERT_EQ('\r', text[at - 1]) << at;
}

}  // namespace

// Bytes that a stopped run left saved are put back first, the area file's
// before the text's, each with its note, and the export goes on.
TEST(ExportText, SavedBytesArePutBackFirst) {
  FakeSystem system;
  system.put("Bbs\\MsgAreas.Ts", areaFile(2));
  system.savedBytes = {"Bbs\\MsgAreas.Ts", "Areas.Txt"};
  systemDir = "Bbs";
  systemDir.appendBackslash();
  system.environment["TESSARIN"] = "Bbs";
  EXPECT_EQ(RunStatus::done, exportAreas("Areas.Txt"));
  EXPECT_EQ(std::vector<std::string>({"Bbs\\MsgAreas.Ts", "Areas.Txt"}), system.putBack);
  EXPECT_EQ(
      "Put back Bbs\\MsgAreas.Ts as it was before a run that was stopped\n"
      "Put back Areas.Txt as it was before a run that was stopped\n",
      system.err);
}

// A record of the area file that cannot be read fails the export: the text
// would lack that area, and an import of it would remove the area. The old
// text stays as it was; the read is refused at the first buffer and part-way.
TEST(ExportText, AnAreaFileThatCannotBeReadFailsTheExport) {
  const size_t buffer = preferredBufferSize();
  const int areas = int(3 * buffer / 300);
  for (int64_t at : {int64_t(0), int64_t(2 * buffer + buffer / 2)}) {
    SCOPED_TRACE(at);
    FakeSystem system;
    // Every value one the text carries.
    std::string file = areaFile(areas);
    std::replace(file.begin(), file.end(), '\n', '-');
    system.put("Bbs\\MsgAreas.Ts", file);
    system.put("Areas.Txt", "the old text");
    system.readErrorAt = at;
    system.readErrorName = "Bbs\\MsgAreas.Ts";
    system.reasonOf[dosReadFault] = "Input/output error";
    system.outTerminal = false;
    systemDir = "Bbs";
    systemDir.appendBackslash();
    system.environment["TESSARIN"] = "Bbs";
    EXPECT_EQ(RunStatus::notDone, exportAreas("Areas.Txt"));
    EXPECT_EQ("\xFE Exporting Tessarin message area's to Areas.Txt... ", system.out);
    EXPECT_EQ("\xFE Error: can't read Bbs\\MsgAreas.Ts!\n\a  Input/output error\n", system.err);
    EXPECT_EQ("the old text", system.text("Areas.Txt"));
    EXPECT_EQ(2u, system.files.size()) << "a temporary file stayed";
    EXPECT_EQ(0u, system.openHandles());
  }
}
