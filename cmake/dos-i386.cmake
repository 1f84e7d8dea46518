# Toolchain for the MS-DOS program: the machine's own g++ and GNU ld make
# 16-bit real-mode code (-m16: 32-bit instructions with operand and address
# prefixes, so a 386 or later) and link it, with the program's own linker
# script and run time, into a tiny-model .COM file. No C library is used.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
# The compiler checks build a static library: a .COM cannot be linked
# before the run time exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TSAREAP_DOS_ARCH_FLAGS "-m16 -march=i386 -mtune=i386 -mpreferred-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT
    "${TSAREAP_DOS_ARCH_FLAGS} -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie \
-fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables \
-fno-stack-protector -fcf-protection=none -fno-tree-loop-distribute-patterns \
-ffunction-sections -fdata-sections -nostdinc++")
set(CMAKE_ASM_FLAGS_INIT "${TSAREAP_DOS_ARCH_FLAGS}")

find_program(TSAREAP_DOS_LD ld REQUIRED)
set(CMAKE_CXX_LINK_EXECUTABLE
    "${TSAREAP_DOS_LD} -m elf_i386 --gc-sections --orphan-handling=error <LINK_FLAGS> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
