// Formatted text for the DOS program, with vsnprintf's contract: at most size
// bytes are stored, the last of them a NUL, and the result is the length of
// the whole text. It knows what the program formats and no more: the
// conversions %d %i %u %x %X %c %s and %%, the flags '-' and '0', a width, and
// the length modifiers l and h (on this platform int and long are both 32
// bits, and a long argument is taken as its low 32 bits wherever the code is
// built; h narrows the argument to 16 bits). Anything else is copied as it
// stands.
#include "platform/platform.h"

namespace {

// Collects the text, storing what fits and counting all of it.
class Sink {
 public:
  Sink(char* dest, size_t size) : dest_(dest), room_(size > 0 ? size - 1 : 0) {}

  void put(char c) {
    if (length_ < room_) dest_[length_] = c;
    ++length_;
  }
  void repeat(char c, int count) {
    for (; count > 0; --count) put(c);
  }
  void finish(size_t size) {
    if (size > 0) dest_[length_ < room_ ? length_ : room_] = '\0';
  }
  size_t length() const { return length_; }

 private:
  char* dest_;
  size_t room_;
  size_t length_ = 0;
};

struct Spec {
  bool left = false;
  bool zero = false;
  int width = 0;
  char length = 0;
};

// The digits of value in base 10 or 16, most significant first.
int digitsOf(uint32_t value, unsigned base, bool upper, char* out) {
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[10];
  int count = 0;
  do {
    reversed[count++] = symbols[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

void putNumber(Sink& sink, const Spec& spec, uint32_t magnitude, bool negative,
               unsigned base, bool upper) {
  char digits[10];
  int count = digitsOf(magnitude, base, upper, digits);
  int shown = count + (negative ? 1 : 0);
  int pad = spec.width > shown ? spec.width - shown : 0;
  if (!spec.left && !spec.zero) sink.repeat(' ', pad);
  if (negative) sink.put('-');
  if (!spec.left && spec.zero) sink.repeat('0', pad);
  for (int i = 0; i < count; ++i) sink.put(digits[i]);
  if (spec.left) sink.repeat(' ', pad);
}

void putText(Sink& sink, const Spec& spec, const char* text, int count) {
  int pad = spec.width > count ? spec.width - count : 0;
  if (!spec.left) sink.repeat(' ', pad);
  for (int i = 0; i < count; ++i) sink.put(text[i]);
  if (spec.left) sink.repeat(' ', pad);
}

}  // namespace

int formatText(char* dest, size_t size, const char* format, va_list args) {
  Sink sink(dest, size);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      sink.put(*p++);
      continue;
    }
    const char* start = p++;
    Spec spec;
    for (;; ++p) {
      if (*p == '-') {
        spec.left = true;
      } else if (*p == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    for (; *p >= '0' && *p <= '9'; ++p) {
      if (spec.width < 10000) spec.width = spec.width * 10 + (*p - '0');
    }
    if (*p == 'l' || *p == 'h') spec.length = *p++;
    char conversion = *p;
    if (conversion != '\0') ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        int32_t value = spec.length == 'l' ? static_cast<int32_t>(va_arg(args, long))
                                           : va_arg(args, int);
        if (spec.length == 'h') value = static_cast<int16_t>(value);
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                       : static_cast<uint32_t>(value);
        putNumber(sink, spec, magnitude, value < 0, 10, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t value = spec.length == 'l'
                             ? static_cast<uint32_t>(va_arg(args, unsigned long))
                             : va_arg(args, unsigned);
        if (spec.length == 'h') value = static_cast<uint16_t>(value);
        putNumber(sink, spec, value, false, conversion == 'u' ? 10 : 16, conversion == 'X');
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        putText(sink, spec, &c, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        putText(sink, spec, text, static_cast<int>(textLength(text)));
        break;
      }
      case '%':
        sink.put('%');
        break;
      default:
        // Not a conversion the program uses: shown as written.
        for (const char* q = start; q < p; ++q) sink.put(*q);
        break;
    }
  }
  sink.finish(size);
  return static_cast<int>(sink.length());
}
