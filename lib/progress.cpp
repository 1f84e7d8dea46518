// The spinner and the number-text pool, each with static state that lives as
// long as the program.
#include "lib/progress.h"

#include <stdarg.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

uint8_t spinStarted = 0;
uint32_t spinLastTick = 0;
int16_t spinPhase = 0;
const char spinChars[4] = {'|', '/', '-', '\\'};

const int16_t numTextPoolSize = 1024;
const int16_t numTextRestart = 512;
char numTextPool[numTextPoolSize];
int16_t numTextFill = 0;

}  // namespace

void spinProgress() {
  // One reading serves the start and the first difference, so that the first
  // call shows nothing however fast the clock runs.
  uint32_t now = biosTicks();
  if (spinStarted == 0) {
    spinStarted = 1;
    spinLastTick = now;
  }
  // Unsigned: the count going back to 0 at midnight gives a large difference
  // and an advance at once.
  uint32_t elapsed = now - spinLastTick;
  if (elapsed <= 1) return;
  spinLastTick = biosTicks();
  spinPhase = static_cast<int16_t>((spinPhase + 1) % 4);
  consolePrint("%c\b", spinChars[spinPhase]);
  // Standard output is buffered; without this the spinner waits for a line end.
  consoleFlush();
}

namespace {

// 1 for exactly "%u", 2 for exactly "%lu", else 0: the two formats of nearly
// every call, whose digits need no formatter.
int16_t plainNumberFormat(const char* format) {
  if (format[0] != '%') return 0;
  if (format[1] == 'u' && format[2] == 0) return 1;
  if (format[1] == 'l' && format[2] == 'u' && format[3] == 0) return 2;
  return 0;
}

}  // namespace

const char* numText(const char* format, ...) {
  if (numTextFill >= numTextRestart) numTextFill = 0;
  int16_t start = numTextFill;
  char* place = numTextPool + start;
  int16_t room = static_cast<int16_t>(numTextPoolSize - start);

  va_list args;
  va_start(args, format);
  if (int16_t kind = plainNumberFormat(format)) {
    // The digits are made last first in a scratch, so that the length is
    // known, and measured against the room, before anything is placed.
    unsigned long number = kind == 1 ? va_arg(args, unsigned) : va_arg(args, unsigned long);
    va_end(args);
    char digits[3 * sizeof(unsigned long)];
    char* first = digits + sizeof digits;
    // In 32 bits as soon as the number fits them: the narrower division is
    // the cheaper one.
    while (number > 0xFFFFFFFFul) {
      *--first = static_cast<char>('0' + number % 10);
      number /= 10;
    }
    uint32_t rest = static_cast<uint32_t>(number);
    do {
      *--first = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    int16_t length = static_cast<int16_t>(digits + sizeof digits - first);
    if (length >= room - 1) exitNow(1);
    for (int16_t i = 0; i < length; ++i) place[i] = first[i];
    place[length] = 0;
    numTextFill = static_cast<int16_t>(start + length + 1);
    return place;
  }
  va_list measure;
  va_copy(measure, args);
  // Measure first: a text that would reach the end of the pool is never
  // placed, and nothing is written beyond it.
  char scratch[1];
  int length = formatText(scratch, sizeof scratch, format, measure);
  va_end(measure);
  if (length >= room - 1) {
    va_end(args);
    exitNow(1);
  }
  if (length < 0) {
    // A format the run time cannot render gives the empty text.
    length = 0;
    place[0] = 0;
  } else {
    formatText(place, static_cast<size_t>(length) + 1, format, args);
  }
  va_end(args);
  numTextFill = static_cast<int16_t>(start + length + 1);
  return place;
}
