// lineKey and lineValue: a line of the exchange text cut with Strings, trimmed
// and searched as a String is. The import cuts its lines in place
// (splitLine); the tests hold that against these, which the program itself
// does not carry.
#pragma once

#include "lib/dynamic_string.h"

// Trims line in place and returns its key: the trimmed text before the first
// colon, or the whole line when it has none or begins with one. The result
// stays valid until the next call.
const char* lineKey(String& line);
// The trimmed text after the first colon; empty without a colon. The result
// stays valid until the next call.
const String& lineValue(const String& line);
