// The exchange text read the plain way, with Strings and texts: lineKey and
// lineValue cut a line as a String is trimmed and searched, findKeyword looks
// up a whole text, onlyFlagLetters tests a flag value alone and plainNumber a
// number value. The import does the same in place and in fewer passes
// (splitLine, findKeyword by length, storeValue); the tests hold
// that against these, which the program itself does not carry.
#pragma once

#include "lib/dynamic_string.h"

// Trims line in place and returns its key: the trimmed text before the first
// colon, or the whole line when it has none or begins with one. The result
// stays valid until the next call.
const char* lineKey(String& line);
// The trimmed text after the first colon; empty without a colon. The result
// stays valid until the next call.
const String& lineValue(const String& line);
// The id of the keyword that key names in any letter case, or -1.
int16_t findKeyword(const char* key);
// True when every character of value is a flag letter, in either case, or '-'.
bool onlyFlagLetters(const char* value);
// True when value is decimal digits alone, at least one, whose exact value
// lies from min to max.
bool plainNumber(const char* value, uint16_t min, uint16_t max);
