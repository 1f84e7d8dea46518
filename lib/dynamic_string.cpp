// String and FilePath. Every buffer comes from memAllocate, sized in steps of
// 16 characters: a new String's for its text, and a grown one's for the text
// it grew to; a shorter text keeps the buffer it has, so that a String that
// shrinks and grows again (a line trimmed, a field assigned anew) does not
// go to the heap each time. A text never grows past String::maxLength, so no
// length, position or capacity leaves its signed 16-bit range. Every change
// of the text keeps size equal to its length, so that no operation has to
// count it again.
#include "lib/dynamic_string.h"

#include "lib/text_bytes.h"
#include "platform/platform.h"

namespace {

// zeroWidthCodes: colour codes that take no room on the screen.
bool isZeroWidth(char c) { return (c >= 0x01 && c <= 0x07) || (c >= 0x11 && c <= 0x17); }

// Length of a plain string, held to maxLength; a null text is empty.
int16_t plainLength(const char* text) {
  if (text == nullptr) return 0;
  size_t n = textLength(text);
  return n > static_cast<size_t>(String::maxLength) ? String::maxLength : static_cast<int16_t>(n);
}

// How many of wanted characters still fit behind a text of length used.
int16_t room(int16_t used, int32_t wanted) {
  int32_t left = String::maxLength - used;
  if (wanted < 0) return 0;
  return static_cast<int16_t>(wanted < left ? wanted : left);
}

// Whether text points into the size bytes of block.
bool within(const char* text, const char* block, uint16_t size) {
  uintptr_t p = reinterpret_cast<uintptr_t>(text);
  uintptr_t b = reinterpret_cast<uintptr_t>(block);
  return p >= b && p - b < size;
}

char* allocate(uint16_t size) {
  char* block = static_cast<char*>(memAllocate(size));
  if (block == nullptr) outOfMemory();
  return block;
}

}  // namespace

const int16_t String::maxLength;

int16_t String::capacityFor(int16_t n) {
  // Outside 0..maxLength the 16-bit rule would overflow; no String asks for
  // such a length, and the clamp keeps every buffer within range if one did.
  if (n < 0) n = 0;
  if (n > maxLength) n = maxLength;
  return static_cast<int16_t>((n + 15) / 16 * 16 + 1);
}

void String::fit(int16_t n) {
  uint16_t wanted = static_cast<uint16_t>(capacityFor(n));
  if (wanted <= capacity) return;
  char* block = static_cast<char*>(memResize(chars, wanted));
  if (block == nullptr) outOfMemory();
  chars = block;
  capacity = wanted;
}

String::String() : capacity(1), size(0), chars(allocate(1)) { chars[0] = 0; }

String::String(const char* text) {
  int16_t n = plainLength(text);
  capacity = static_cast<uint16_t>(capacityFor(n));
  size = n;
  chars = allocate(capacity);
  if (n > 0) memCopy(chars, text, static_cast<size_t>(n));
  chars[n] = 0;
}

String::String(const char* text, int16_t length) {
  capacity = static_cast<uint16_t>(capacityFor(length));
  size = length;
  chars = allocate(capacity);
  if (length > 0) memCopy(chars, text, static_cast<size_t>(length));
  chars[length] = 0;
}

String::String(const String& other) {
  int16_t n = other.size;
  capacity = static_cast<uint16_t>(capacityFor(n));
  size = n;
  chars = allocate(capacity);
  memCopy(chars, other.chars, static_cast<size_t>(n) + 1);
}

String::String(char ch, int16_t count) {
  // The NUL cannot be part of a text: count copies of it are the empty text.
  int16_t n = ch == 0 ? 0 : room(0, count);
  capacity = static_cast<uint16_t>(capacityFor(n));
  size = n;
  chars = allocate(capacity);
  if (n > 0) memFill(chars, static_cast<unsigned char>(ch), static_cast<size_t>(n));
  chars[n] = 0;
}

String::~String() { memRelease(chars); }

String& String::operator=(const char* text) {
  int16_t n = plainLength(text);
  if (text != nullptr && within(text, chars, capacity)) {
    // A text inside the own buffer is no longer than the own, which already
    // holds it: moved to the front.
    memMove(chars, text, static_cast<size_t>(n));
    chars[n] = 0;
    size = n;
    return *this;
  }
  fit(n);
  if (n > 0) memCopy(chars, text, static_cast<size_t>(n));
  chars[n] = 0;
  size = n;
  return *this;
}

String& String::operator=(const String& other) {
  if (&other == this) return *this;
  // Another String's buffer is never this one's, and its length is known.
  int16_t n = other.size;
  fit(n);
  memCopy(chars, other.chars, static_cast<size_t>(n) + 1);
  size = n;
  return *this;
}

String& String::operator<<(const char* text) {
  if (text == nullptr || text[0] == 0) return *this;
  return append(text, plainLength(text));
}

String& String::operator<<(const String& other) { return append(other.chars, other.size); }

String& String::append(const char* text, int16_t length) {
  int16_t used = size;
  // A text inside the own buffer moves with it when the buffer grows.
  bool inside = within(text, chars, capacity);
  size_t offset = inside ? static_cast<size_t>(text - chars) : 0;
  int16_t n = room(used, length);
  if (n == 0) return *this;
  fit(static_cast<int16_t>(used + n));
  if (inside) text = chars + offset;
  memMove(chars + used, text, static_cast<size_t>(n));
  chars[used + n] = 0;
  size = static_cast<int16_t>(used + n);
  return *this;
}

String& String::operator<<(char ch) {
  // Appending the NUL changes nothing, not even the capacity.
  if (ch == 0) return *this;
  int16_t used = size;
  if (used >= maxLength) return *this;
  fit(static_cast<int16_t>(used + 1));
  chars[used] = ch;
  chars[used + 1] = 0;
  size = static_cast<int16_t>(used + 1);
  return *this;
}

int16_t String::operator==(const char* text) const {
  if (text == nullptr) text = "";
  const char* mine = chars;
  while (*mine != 0 && asciiUpper(*mine) == asciiUpper(*text)) {
    ++mine;
    ++text;
  }
  return *mine == 0 && *text == 0 ? 1 : 0;
}

char String::firstChar() const { return chars[0]; }

char String::lastChar() const {
  int16_t n = size;
  return n == 0 ? 0 : chars[n - 1];
}

int16_t String::find(const char* text, uint8_t caseSensitive) const {
  if (text == nullptr) text = "";
  // Most searches are for one character, which needs no measuring.
  size_t wanted = text[0] != 0 && text[1] == 0 ? 1 : textLength(text);
  if (wanted > static_cast<size_t>(size)) return -1;
  int16_t n = static_cast<int16_t>(wanted);
  if (n == 0) return 0;
  // Positions whose first character differs are passed over at once; most
  // searches are for a single character.
  char first = caseSensitive != 0 ? text[0] : asciiUpper(text[0]);
  if (n == 1 && (caseSensitive != 0 || !isAsciiLetter(first))) {
    // Only the character itself folds to a character that is no letter: the
    // plain comparison finds the same position.
    const void* hit = memFind(chars, static_cast<uint8_t>(first), static_cast<size_t>(size));
    return hit != nullptr ? static_cast<int16_t>(static_cast<const char*>(hit) - chars) : -1;
  }
  for (int16_t i = 0; i <= size - n; ++i) {
    char c = caseSensitive != 0 ? chars[i] : asciiUpper(chars[i]);
    if (c != first) continue;
    int16_t k = 1;
    if (caseSensitive != 0) {
      while (k < n && chars[i + k] == text[k]) ++k;
    } else {
      while (k < n && asciiUpper(chars[i + k]) == asciiUpper(text[k])) ++k;
    }
    if (k == n) return i;
  }
  return -1;
}

String String::substring(int16_t start, int16_t count) const {
  int32_t first = start;
  int32_t end = count == 0 ? size : first + count;
  // The characters of start .. start + count - 1 that the text has.
  if (first < 0) first = 0;
  if (end > size) end = size;
  // One allocation at the part's own size, rather than an empty text grown.
  int16_t n = end > first ? static_cast<int16_t>(end - first) : 0;
  String part(n > 0 ? chars + first : chars, n);
  return part;
}

void String::trimLeft() {
  int16_t skip = 0;
  while (isTrimBlank(chars[skip])) ++skip;
  int16_t rest = static_cast<int16_t>(size - skip);
  if (skip > 0) memMove(chars, chars + skip, static_cast<size_t>(rest) + 1);
  size = rest;
}

void String::trimRight() {
  int16_t n = size;
  while (n > 0 && isTrimBlank(chars[n - 1])) --n;
  chars[n] = 0;
  size = n;
}

void String::trim() {
  // Both ends in one pass; the result is trimLeft's, then trimRight's.
  int16_t skip = 0;
  while (isTrimBlank(chars[skip])) ++skip;
  int16_t end = size;
  while (end > skip && isTrimBlank(chars[end - 1])) --end;
  int16_t n = static_cast<int16_t>(end - skip);
  if (skip > 0) memMove(chars, chars + skip, static_cast<size_t>(n));
  chars[n] = 0;
  size = n;
}

void String::removeLast(char ch) {
  int16_t n = size;
  if (n == 0) return;
  if (ch != 0 && chars[n - 1] != ch) return;
  chars[n - 1] = 0;
  size = static_cast<int16_t>(n - 1);
}

void String::properCase() {
  char prev = ' ';
  for (char* c = chars; *c != 0; ++c) {
    *c = isAsciiLetter(prev) ? asciiLower(*c) : asciiUpper(*c);
    prev = *c;
  }
}

void String::align(int16_t mode, int16_t width) {
  // The width is measured after the trim, so that blanks at either end do not
  // count as visible.
  trim();
  int16_t visible = 0;
  for (const char* c = chars; *c != 0; ++c) {
    if (!isZeroWidth(*c)) ++visible;
  }
  if (width == 0) width = visible;
  if (width <= visible) return;
  int16_t fill = static_cast<int16_t>(width - visible);
  int16_t before;
  if (mode == alignLeft) {
    before = 0;
  } else if (mode == alignRight) {
    before = fill;
  } else if (mode == alignCenter) {
    before = static_cast<int16_t>(fill / 2);
  } else {
    return;
  }
  String aligned(' ', before);
  aligned << *this << String(' ', static_cast<int16_t>(fill - before));
  *this = aligned;
}

String operator+(const String& a, const String& b) { return a + static_cast<const char*>(b); }

String operator+(const String& a, const char* b) {
  String joined;
  int16_t first = a.size;
  int16_t second = room(first, plainLength(b));
  joined.fit(static_cast<int16_t>(first + second));
  memCopy(joined.chars, a.chars, static_cast<size_t>(first));
  if (second > 0) memCopy(joined.chars + first, b, static_cast<size_t>(second));
  joined.chars[first + second] = 0;
  joined.size = static_cast<int16_t>(first + second);
  return joined;
}

String operator+(const char* a, const String& b) {
  String joined;
  int16_t first = plainLength(a);
  int16_t second = room(first, b.size);
  joined.fit(static_cast<int16_t>(first + second));
  if (first > 0) memCopy(joined.chars, a, static_cast<size_t>(first));
  memCopy(joined.chars + first, b.chars, static_cast<size_t>(second));
  joined.chars[first + second] = 0;
  joined.size = static_cast<int16_t>(first + second);
  return joined;
}

FilePath::FilePath(const char* first, const char* second, const char* third) : String(first) {
  if (second != nullptr) *this << second;
  if (third != nullptr) *this << third;
}

void FilePath::appendBackslash() {
  if (lastChar() != '\\') *this << '\\';
}

void FilePath::cutToDirectory() {
  for (int16_t i = static_cast<int16_t>(size - 1); i >= 0; --i) {
    if (chars[i] == '\\' || chars[i] == '/') {
      chars[i + 1] = 0;
      size = static_cast<int16_t>(i + 1);
      return;
    }
  }
}
