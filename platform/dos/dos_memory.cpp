// The memory and string functions of the DOS build over the string
// instructions (dos_memory.h says what they promise).
#include "platform/dos/dos_memory.h"

#include <stdint.h>

namespace {

// What the string instructions count with: CX in the 16-bit code of the DOS
// build, the register as wide as a pointer on the host.
#ifdef DOS_MEMORY_ON_HOST
using Count = size_t;
#else
using Count = uint16_t;
#endif

}  // namespace

extern "C" {

void* DOS_MEMORY_NAME(memcpy)(void* dest, const void* src, size_t count) {
  void* d = dest;
  Count n = static_cast<Count>(count);
  // A byte, a word, then double words: rep movsd moves four bytes a turn.
  asm volatile(
      "shr %[n]\n\t"
      "jnc 1f\n\t"
      "movsb\n"
      "1:\n\t"
      "shr %[n]\n\t"
      "jnc 2f\n\t"
      "movsw\n"
      "2:\n\t"
      "rep movsl"
      : "+D"(d), "+S"(src), [n] "+c"(n)
      :
      : "memory", "cc");
  return dest;
}

void* DOS_MEMORY_NAME(memmove)(void* dest, const void* src, size_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(src);
  uint8_t* to = static_cast<uint8_t*>(dest);
  // Forward in any piece is right unless dest lies above src within the count.
  if (to <= from || from + count <= to) return DOS_MEMORY_NAME(memcpy)(dest, src, count);
  // Otherwise from the end down, with the direction flag set: the odd one to
  // three bytes at the top, then double words, and the flag cleared again.
  to += count - 1;
  from += count - 1;
  Count n = static_cast<Count>(count);
  Count longs;
  asm volatile(
      "mov %[n], %[longs]\n\t"
      "shr $2, %[longs]\n\t"
      "and $3, %[n]\n\t"
      "std\n\t"
      "rep movsb\n\t"
      "sub $3, %[to]\n\t"
      "sub $3, %[from]\n\t"
      "mov %[longs], %[n]\n\t"
      "rep movsl\n\t"
      "cld"
      : [to] "+D"(to), [from] "+S"(from), [n] "+c"(n), [longs] "=&r"(longs)
      :
      : "memory", "cc");
  return dest;
}

void* DOS_MEMORY_NAME(memset)(void* dest, int byte, size_t count) {
  void* d = dest;
  Count n = static_cast<Count>(count);
  // The byte in all four of EAX, then a byte, a word and double words, as
  // memcpy moves them.
  asm volatile(
      "mov %%al, %%ah\n\t"
      "mov %%ax, %%dx\n\t"
      "shl $16, %%eax\n\t"
      "mov %%dx, %%ax\n\t"
      "shr %[n]\n\t"
      "jnc 1f\n\t"
      "stosb\n"
      "1:\n\t"
      "shr %[n]\n\t"
      "jnc 2f\n\t"
      "stosw\n"
      "2:\n\t"
      "rep stosl"
      : "+D"(d), [n] "+c"(n), "+a"(byte)
      :
      : "edx", "memory", "cc");
  return dest;
}

int DOS_MEMORY_NAME(memcmp)(const void* a, const void* b, size_t count) {
  Count n = static_cast<Count>(count);
  int sign;
  // The comparison of the count with itself leaves the flags of "equal" for a
  // count of 0, which repe cmpsb then keeps; else they are those of the last
  // pair compared, the first that differs. AL is 1 when above, less the borrow
  // when below.
  asm volatile(
      "cmp %[n], %[n]\n\t"
      "repe cmpsb\n\t"
      "seta %%al\n\t"
      "sbb $0, %%al\n\t"
      "movsbl %%al, %%eax"
      : "+S"(a), "+D"(b), [n] "+c"(n), "=a"(sign)
      :
      : "memory", "cc");
  return sign;
}

void* DOS_MEMORY_NAME(memchr)(const void* src, int byte, size_t count) {
  Count n = static_cast<Count>(count);
  if (n == 0) return nullptr;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  bool found;
  // DI stops one past the byte found.
  asm volatile("repne scasb" : "+D"(p), "+c"(n), "=@ccz"(found) : "a"(byte) : "memory");
  return found ? const_cast<uint8_t*>(p - 1) : nullptr;
}

size_t DOS_MEMORY_NAME(strlen)(const char* text) {
  const char* end = text;
  Count n = static_cast<Count>(-1);
  // DI stops one past the NUL.
  asm volatile("repne scasb" : "+D"(end), "+c"(n) : "a"(0) : "memory", "cc");
  return static_cast<size_t>(end - text - 1);
}

}  // extern "C"
