// The reasons of failures on DOS: one list of short texts, each behind the
// code it stands for.
#include "platform/dos/dos_reasons.h"

#include "platform/platform.h"

namespace {

// Each text behind the byte of its code; the list ends in a 0 byte, which
// is also the empty text of code 0. Byte-aligned: the segment has no room
// for padding.
// clang-format off
__attribute__((aligned(1))) const char kTexts[] =
    "\x02" "No such file\0"
    "\x03" "No such directory\0"
    "\x04" "Too many open files\0"
    "\x05" "Access denied\0"
    "\x13" "The disk is write-protected\0"
    "\x15" "The drive is not ready\0"
    "\x27" "The disk is full\0"
    "\0";
// clang-format on

// "DOS error " and at most five digits.
char numbered[16];

}  // namespace

const char* dosReasonText(uint16_t code) {
  const char* text = kTexts;
  for (uint8_t key; (key = static_cast<uint8_t>(*text++)) != code;) {
    if (key == 0) {
      formatText(numbered, sizeof numbered, "DOS error %u", code);
      return numbered;
    }
    while (*text++ != '\0') {
    }
  }
  return text;
}
