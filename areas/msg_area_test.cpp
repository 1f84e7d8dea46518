/*
 * Pins the on-disk form of a message area record, 300 bytes with little-endian numbers, and the
 * file access around it. The tests build the expected bytes by hand at literal offsets, then
 * compare them with the record in memory or with the file text that the fake system holds.
 * MsgAreaFile is both the open file and the current record: read fills its fields, write stores
 * them, so a test sets fields, writes, and closes before it looks at the file. A write through a
 * buffer need not have reached the file until then.
 */
#include "areas/msg_area.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_system.h"

namespace {

// The directory and the name are joined as they are, so the directory passed to the constructor
// has to bring its own trailing backslash.
const char* kPath = "C:\\BBS\\MsgAreas.Ts";

// The parameter type cuts a MsgAreaFile down to its MsgArea part, so sizeof counts the record
// alone and not the file's own state.
std::string bytesOf(const MsgArea& area) {
  return std::string(reinterpret_cast<const char*>(&area), sizeof area);
}

void put16(std::string& image, size_t at, uint16_t v) {
  image[at] = static_cast<char>(v & 0xFF);
  image[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Copies no terminating zero: the images start out all zero, which ends the text. The text must
// fit between at and the end of the image.
void putText(std::string& image, size_t at, const char* text) {
  std::memcpy(&image[at], text, std::strlen(text));
}

// Bytes that repeat no 300-byte period and hold zeros and high bytes.
std::string arbitrary(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // The cast keeps bits 23 to 30 of the state, since the low bits of such a generator repeat
    // after short periods.
    s[i] = static_cast<char>(x >> 23);
  }
  return s;
}

class MsgAreaTest : public testing::Test {
 protected:
  // Made anew for each test and destroyed after the test's locals, so it outlives the MsgAreaFile
  // objects that use it.
  FakeSystem fs;
};

TEST_F(MsgAreaTest, TheFileIsTheDirectoryAndName) {
  MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
  EXPECT_STREQ(kPath, areas.getFileName());
  EXPECT_EQ(300, areas.recordSize());
  EXPECT_FALSE(areas.isOpen());
}

TEST_F(MsgAreaTest, ANewRecordHoldsNothing) {
  MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
  EXPECT_EQ(std::string(300, '\0'), bytesOf(areas));
  EXPECT_FALSE(areas.hasDescription());
}

TEST_F(MsgAreaTest, EveryFieldLandsAtItsOffsetLittleEndian) {
  MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
  areas.clearArea();
  // The two bytes differ so that a swapped order would show: 0x0102 has to be stored as 02 01.
  areas.Number = 0x0102;
  std::strcpy(areas.Description, "Main board");
  areas.Attribute = 3;
  areas.Kind = 2;
  areas.BaseType = 1;
  std::strcpy(areas.Path, "C:\\MSGS\\MAIN");
  areas.Alias = 2;
  areas.ReadLevel = 0x1A2B;
  areas.ReadFlags.bits = 0x11223344;
  areas.WriteLevel = 0x3C4D;
  areas.WriteFlags.bits = 0x55667788;
  areas.SysopLevel = 0xFFFE;
  areas.SysopFlags.bits = 0x99AABBCC;
  std::strcpy(areas.OriginLine, "Somewhere");
  areas.Aka = 7;
  areas.KillReceived = 30;
  areas.KillAll = 0x8000;
  areas.MaxMsg = 500;
  std::strcpy(areas.SysopName, "Sysop");
  areas.ReplyBoard = 0x0203;
  std::strcpy(areas.EchoTag, "MAIN.ECHO");
  std::strcpy(areas.QWKTag, "MAIN");
  areas.Group1 = 1;
  areas.Group2 = 2;
  areas.Group3 = 3;
  areas.Group4 = 255;
  areas.AllGroups = 1;

  // The offsets are spelled out rather than taken from the struct, so a moved or padded field
  // makes the comparison fail. Bytes not set here, such as the ends of the texts and 282 to 299,
  // must be zero in the file too.
  std::string image(300, '\0');
  put16(image, 0, 0x0102);
  putText(image, 2, "Main board");
  image[33] = 3;
  image[34] = 2;
  image[35] = 1;
  putText(image, 36, "C:\\MSGS\\MAIN");
  image[116] = 2;
  put16(image, 117, 0x1A2B);
  put32(image, 119, 0x11223344);
  put16(image, 123, 0x3C4D);
  put32(image, 125, 0x55667788);
  put16(image, 129, 0xFFFE);
  put32(image, 131, 0x99AABBCC);
  putText(image, 135, "Somewhere");
  put16(image, 197, 7);
  put16(image, 199, 30);
  put16(image, 201, 0x8000);
  put16(image, 203, 500);
  putText(image, 205, "Sysop");
  put16(image, 241, 0x0203);
  putText(image, 243, "MAIN.ECHO");
  putText(image, 264, "MAIN");
  image[277] = 1;
  image[278] = 2;
  image[279] = 3;
  image[280] = static_cast<char>(255);
  image[281] = 1;

  ASSERT_TRUE(areas.open(fileCreate | fileDenyNone, 4096));
  EXPECT_TRUE(areas.write(0));
  areas.close();
  EXPECT_EQ(image, fs.text(kPath));
}

TEST_F(MsgAreaTest, FlagOneIsTheTopBitOfTheFourthByte) {
  // Flag n is bit 32 - n of the stored number. Flag 9 is bit 23, the top bit of the third byte;
  // flag 24 is bit 8, the lowest bit of the second.
  struct Case {
    size_t offset;
    FlagSet MsgArea::*field;
    int16_t flag;
    const char* bytes;
  } cases[] = {
      {119, &MsgArea::ReadFlags, 1, "\x00\x00\x00\x80"},
      {119, &MsgArea::ReadFlags, 32, "\x01\x00\x00\x00"},
      {125, &MsgArea::WriteFlags, 1, "\x00\x00\x00\x80"},
      {125, &MsgArea::WriteFlags, 9, "\x00\x00\x80\x00"},
      {131, &MsgArea::SysopFlags, 32, "\x01\x00\x00\x00"},
      {131, &MsgArea::SysopFlags, 24, "\x00\x01\x00\x00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " flag " << c.flag);
    // A fresh system for each case, so no file is left from the one before. It is declared ahead
    // of areas and therefore destroyed after it.
    FakeSystem local;
    MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
    areas.clearArea();
    (areas.*c.field).set(c.flag);
    ASSERT_TRUE(areas.open(fileCreate | fileDenyNone, 4096));
    ASSERT_TRUE(areas.write(0));
    areas.close();
    std::string image(300, '\0');
    // The explicit length of 4 is needed because the byte strings contain zeros, which would end a
    // plain C string early.
    image.replace(c.offset, 4, c.bytes, 4);
    EXPECT_EQ(image, local.text(kPath));
  }
}

TEST_F(MsgAreaTest, ClearAreaZeroesAllThreeHundredBytes) {
  MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
  // Through this pointer the memset reaches the record's bytes only; filling the whole MsgAreaFile
  // would destroy its file state.
  MsgArea* record = &areas;
  std::memset(static_cast<void*>(record), 0xA5, sizeof(MsgArea));
  EXPECT_TRUE(areas.hasDescription());
  areas.clearArea();
  EXPECT_EQ(std::string(300, '\0'), bytesOf(areas));
  EXPECT_FALSE(areas.hasDescription());
  EXPECT_EQ(0u, areas.ReadFlags.bits);

  // What the import writes: fields set after a clear, bytes 282 to 299 zero.
  std::memset(static_cast<void*>(record), 0xA5, 282);
  ASSERT_TRUE(areas.open(fileCreate | fileDenyNone, 4096));
  ASSERT_TRUE(areas.write(0));
  areas.close();
  EXPECT_EQ(std::string(282, '\xA5') + std::string(18, '\0'), fs.text(kPath));
}

TEST_F(MsgAreaTest, ReadsRecordByRecordAndNeverBeyondTheRecord) {
  // The lengths lie on and beside record ends, and the last two go past the 4096 given to open:
  // record 13 covers bytes 3900 to 4199, so it straddles that mark.
  for (size_t length : {0, 1, 299, 300, 301, 899, 900, 1000, 4096 + 17, 30000}) {
    SCOPED_TRACE(length);
    FakeSystem local;
    const std::string data = arbitrary(length);
    local.put(kPath, data);
    MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
    ASSERT_TRUE(areas.open(fileDenyNone, 4096));
    ASSERT_EQ(static_cast<int16_t>(length / 300), areas.count());

    MsgArea* record = &areas;
    // A known fill shows which bytes a read leaves alone, even when the file has no whole record.
    std::memset(static_cast<void*>(record), 0x5A, sizeof(MsgArea));
    size_t whole = length / 300;
    for (size_t i = 0; i < whole; ++i) {
      // An index of -1 reads the record at the current position and moves on, as the tell check
      // below confirms.
      ASSERT_TRUE(areas.read(-1)) << "record " << i;
      EXPECT_EQ(data.substr(i * 300, 300), bytesOf(areas)) << "record " << i;
      EXPECT_EQ(static_cast<int32_t>((i + 1) * 300), areas.tell());
    }
    // The partial record at the end reads short and does not count.
    EXPECT_FALSE(areas.read(-1));
    size_t rest = length % 300;
    EXPECT_EQ(data.substr(whole * 300), bytesOf(areas).substr(0, rest));
    // A short read replaces only the bytes it got. With 1000 bytes there are 3 whole records and
    // 100 bytes over: bytes 0 to 99 come from the partial record, 100 to 299 still hold record 2.
    std::string untouched =
        whole == 0 ? std::string(300, '\x5A') : data.substr((whole - 1) * 300, 300);
    EXPECT_EQ(untouched.substr(rest), bytesOf(areas).substr(rest));

    // And by index, in any order.
    for (size_t i = whole; i-- > 0;) {
      ASSERT_TRUE(areas.read(static_cast<int16_t>(i)));
      EXPECT_EQ(data.substr(i * 300, 300), bytesOf(areas));
    }
    EXPECT_FALSE(areas.read(static_cast<int16_t>(whole)));
  }
}

TEST_F(MsgAreaTest, AreasWithoutDescriptionAreNoAreas) {
  std::string file;
  for (int i = 0; i < 3; ++i) {
    std::string image(300, '\0');
    put16(image, 0, static_cast<uint16_t>(i + 1));
    // The middle record keeps its number and path, so only the empty Description can rule it out.
    if (i != 1) putText(image, 2, "Area");
    putText(image, 36, "C:\\MSGS");
    file += image;
  }
  fs.put(kPath, file);
  MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
  ASSERT_TRUE(areas.open(fileDenyNone, 4096));
  std::vector<int> defined;
  for (int16_t i = 0; i < areas.count(); ++i) {
    if (areas.read(i) && areas.hasDescription()) defined.push_back(areas.Number);
  }
  EXPECT_EQ((std::vector<int>{1, 3}), defined);
}

TEST_F(MsgAreaTest, WritingAreasOneAndFourPadsTwoZeroRecords) {
  // Ten old records, of which nothing may survive: opening with fileCreate empties the file, hence
  // the count of 0 below.
  std::string old = arbitrary(3000);
  fs.put(kPath, old);
  MsgAreaFile* areas = new MsgAreaFile("C:\\BBS\\", "MsgAreas.Ts");
  ASSERT_TRUE(areas->open(fileCreate | fileDenyNone, 4096));
  EXPECT_EQ(0, areas->count());
  areas->clearArea();
  areas->Number = 1;
  std::strcpy(areas->Description, "One");
  EXPECT_TRUE(areas->write(0));
  areas->clearArea();
  areas->Number = 4;
  std::strcpy(areas->Description, "Four");
  // The file ends after record 0 here, so writing record 3 has to fill records 1 and 2, 600 bytes,
  // with zeros.
  EXPECT_TRUE(areas->write(3));
  delete areas;  // closes the file and writes out its buffer

  std::string one(300, '\0'), four(300, '\0');
  put16(one, 0, 1);
  putText(one, 2, "One");
  put16(four, 0, 4);
  putText(four, 2, "Four");
  EXPECT_EQ(one + std::string(600, '\0') + four, fs.text(kPath));
  EXPECT_EQ(0u, fs.openHandles());
}

TEST_F(MsgAreaTest, AShortReadOrWriteIsAFailure) {
  fs.put(kPath, arbitrary(450));
  MsgAreaFile areas("C:\\BBS\\", "MsgAreas.Ts");
  // With a buffer size of 0 a write goes straight to the disk, so the full disk shows in the
  // result of write itself and not first at close.
  ASSERT_TRUE(areas.open(fileReadWrite, 0));
  EXPECT_TRUE(areas.read(0));
  EXPECT_FALSE(areas.read(-1));
  // Record 0 overwrites bytes the file already has and still fits. Record 1 needs bytes 300 to
  // 599, of which only 200 fit, so the write fails and the file ends at 500.
  fs.diskCapacity = 500;
  areas.clearArea();
  EXPECT_TRUE(areas.write(0));
  EXPECT_FALSE(areas.write(1));
  EXPECT_EQ(dosDiskFull, areas.error());
  EXPECT_EQ(500u, fs.files[kPath].size());
}

}  // namespace
