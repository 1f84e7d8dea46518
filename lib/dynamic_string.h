// String: the program's one text type, a growable text that owns a heap buffer
// of its characters and a terminating NUL. FilePath adds DOS path operations.
#pragma once

#include <stdint.h>

#include "platform/platform.h"

enum AlignMode : int16_t { alignLeft = 0, alignRight = 1, alignCenter = 2 };

class String {
 public:
  // The most characters a String holds; appends beyond it are dropped.
  static const int16_t maxLength = 32752;

  String();
  String(const char* text);  // NOLINT: plain strings convert freely
  String(const String& other);
  String(char ch, int16_t count);
  ~String();

  String& operator=(const char* text);
  String& operator=(const String& other);

  String& operator<<(const char* text);
  String& operator<<(const String& other);
  String& operator<<(char ch);

  // 1 when equal ignoring the case of ASCII letters, else 0.
  int16_t operator==(const char* text) const;

  int16_t length() const { return size; }
  operator const char*() const { return chars; }
  char firstChar() const;
  char lastChar() const;

  // Position of text, or -1. caseSensitive 0 folds ASCII letters.
  int16_t find(const char* text, uint8_t caseSensitive) const;
  // count characters from start; a count of 0 means up to the end.
  String substring(int16_t start, int16_t count) const;

  void trimLeft();
  void trimRight();
  void trim();
  // Removes the last character if it is ch, or whatever it is when ch is 0.
  void removeLast(char ch);
  // Each ASCII letter after a letter becomes lower case, every other upper case.
  void properCase();
  // Trims, then pads with blanks to width visible characters.
  void align(int16_t mode, int16_t width);

  // capacityFor the longest text the String has held since it was made (a
  // new String, a copy included, has the buffer of its own text).
  uint16_t bufferCapacity() const { return capacity; }
  // ((n + 15) / 16) * 16 + 1: the buffer size for a text of n characters.
  static int16_t capacityFor(int16_t n);

 protected:
  // The first length characters of text, 0 <= length <= maxLength, in a
  // buffer of capacityFor(length) taken at once.
  String(const char* text, int16_t length);

  // Appends the first length characters of text, which may lie in the own
  // buffer; as far as maxLength allows.
  String& append(const char* text, int16_t length);
  // Grows the buffer to capacityFor(n) when it is smaller, keeping the
  // contents; a buffer never shrinks.
  void fit(int16_t n);

  uint16_t capacity;
  // The length of the text: chars[size] is its terminating NUL.
  int16_t size;
  char* chars;

  // Concatenation sizes its result once, for the joined length.
  friend String operator+(const String& a, const String& b);
  friend String operator+(const String& a, const char* b);
  friend String operator+(const char* a, const String& b);
};

String operator+(const String& a, const String& b);
String operator+(const String& a, const char* b);
String operator+(const char* a, const String& b);

class FilePath : public String {
 public:
  FilePath() {}
  FilePath(const char* first, const char* second = nullptr,
           const char* third = nullptr);
  FilePath(const String& other) : String(other) {}  // NOLINT

  FilePath& operator=(const char* text) {
    String::operator=(text);
    return *this;
  }
  FilePath& operator=(const String& other) {
    String::operator=(other);
    return *this;
  }

  // Appends a backslash unless the text already ends with one.
  void appendBackslash();
  // Ends the text just after its last backslash or slash.
  void cutToDirectory();
  // Proper-cases the name on DOS, which shows every name so; on POSIX a name
  // keeps the spelling it was given.
  void properCaseOnDos() {
    if (!onPosix) properCase();
  }
};
