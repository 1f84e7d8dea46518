// The seam between the program's file logic and the system: the DOS file
// primitives, both clocks and the console go through one System object. The
// program runs on the real one; a test installs a fake of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

class System {
 public:
  // Each file operation sets dosError as the primitive of the same name does.
  virtual int16_t open(const char* path, uint8_t mode) = 0;
  virtual int16_t create(const char* path) = 0;
  virtual void close(int16_t handle) = 0;
  virtual int32_t read(int16_t handle, void* dest, uint16_t count) = 0;
  virtual int32_t write(int16_t handle, const void* src, uint16_t count) = 0;
  virtual int32_t seek(int16_t handle, int32_t offset, uint8_t whence) = 0;
  virtual uint32_t ticks() = 0;
  virtual int32_t seconds() = 0;
  virtual void consoleWrite(int stream, const void* bytes, size_t count) = 0;
  virtual void consoleFlush() = 0;
  // True when both paths name one existing file; false when either names
  // none or the system cannot tell.
  virtual bool sameFile(const char* first, const char* second) = 0;

 protected:
  ~System() = default;
};

// The system of the platform the program was built for.
System* realSystem();
// Installs a system and returns the one it replaces; null installs the real one.
System* installSystem(System* system);
