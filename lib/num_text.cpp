// The number-text pool, with static state that lives as long as the program.
#include "lib/num_text.h"

#include <stdarg.h>
#include <stdint.h>

#include "platform/platform.h"

namespace {

const int16_t numTextPoolSize = 1024;
const int16_t numTextRestart = 512;
char numTextPool[numTextPoolSize];
int16_t numTextFill = 0;

// 1 for exactly "%u", 2 for exactly "%lu", else 0: the two formats of nearly
// every call, whose digits need no formatter.
int16_t plainNumberFormat(const char* format) {
  if (format[0] != '%') return 0;
  if (format[1] == 'u' && format[2] == 0) return 1;
  if (format[1] == 'l' && format[2] == 'u' && format[3] == 0) return 2;
  return 0;
}

// The place for a text of length characters and its NUL, taken from the
// pool; a text that would reach the end of the pool ends the program, so
// its length is known before anything is placed.
char* takePlace(int length) {
  int16_t start = numTextFill;
  if (length >= numTextPoolSize - start - 1) exitNow(1);
  numTextFill = static_cast<int16_t>(start + length + 1);
  return numTextPool + start;
}

// The digit path: number in decimal, made last digit first in a scratch so
// that the length is known before the text is placed.
const char* placeDigits(unsigned long number) {
  char digits[3 * sizeof(unsigned long)];
  char* first = digits + sizeof digits;
  // In 32 bits as soon as the number fits them: the narrower division is the
  // cheaper one.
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
  char* place = takePlace(length);
  for (int16_t i = 0; i < length; ++i) place[i] = first[i];
  place[length] = 0;
  return place;
}

// The formatter behind it, for every other format: measured first, then
// formatted in place.
const char* placeFormatted(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  char scratch[1];
  int length = formatText(scratch, sizeof scratch, format, measure);
  va_end(measure);
  // A format the run time cannot render gives the empty text.
  char* place = takePlace(length < 0 ? 0 : length);
  if (length < 0) {
    place[0] = 0;
  } else {
    formatText(place, static_cast<size_t>(length) + 1, format, args);
  }
  return place;
}

}  // namespace

const char* numText(const char* format, ...) {
  if (numTextFill >= numTextRestart) numTextFill = 0;
  va_list args;
  va_start(args, format);
  const char* text;
  if (int16_t kind = plainNumberFormat(format)) {
    text = placeDigits(kind == 1 ? va_arg(args, unsigned) : va_arg(args, unsigned long));
  } else {
    text = placeFormatted(format, args);
  }
  va_end(args);
  return text;
}
