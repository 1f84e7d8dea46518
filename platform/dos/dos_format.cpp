// Formatted text for the DOS program, with vsnprintf's contract: at most size
// bytes are stored, the last of them a NUL, and the result is the length of
// the whole text. It knows what the program formats and no more: the
// conversions %d %u %x %c %s and %%, with the length modifier l (int and long
// are both 32 bits on this platform; a long argument is taken as its low 32
// bits wherever the code is built). Anything else, flags and widths among
// them, is copied as it stands.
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
  void finish(size_t size) {
    if (size > 0) dest_[length_ < room_ ? length_ : room_] = '\0';
  }
  size_t length() const { return length_; }

 private:
  char* dest_;
  size_t room_;
  size_t length_ = 0;
};

void putNumber(Sink& sink, uint32_t value, unsigned base) {
  char reversed[10];
  int count = 0;
  do {
    reversed[count++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  while (count > 0) sink.put(reversed[--count]);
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
    bool isLong = *p == 'l';
    if (isLong) ++p;
    char conversion = *p;
    if (conversion != '\0') ++p;
    switch (conversion) {
      case 'd': {
        int32_t value = isLong ? static_cast<int32_t>(va_arg(args, long)) : va_arg(args, int);
        uint32_t magnitude = static_cast<uint32_t>(value);
        if (value < 0) {
          sink.put('-');
          magnitude = 0u - magnitude;
        }
        putNumber(sink, magnitude, 10);
        break;
      }
      case 'u':
      case 'x': {
        uint32_t value =
            isLong ? static_cast<uint32_t>(va_arg(args, unsigned long)) : va_arg(args, unsigned);
        putNumber(sink, value, conversion == 'u' ? 10 : 16);
        break;
      }
      case 'c':
        sink.put(static_cast<char>(va_arg(args, int)));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        while (*text != '\0') sink.put(*text++);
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
