// The program replaces operator new and delete with its own, over malloc and
// free; libFuzzer also allocates with the nothrow forms, which the sanitizer
// would otherwise supply and then see released by the program's free. These
// keep every allocation of a fuzz target on malloc and free alike.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
