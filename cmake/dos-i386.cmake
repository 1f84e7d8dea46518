# Toolchain for the MS-DOS program: the machine's own g++ and GNU ld make
# 16-bit real-mode code (-m16: 32-bit instructions with operand and address
# prefixes, so a 386 or later) and link it, with the program's own linker
# script and run time, into a tiny-model .COM file. No C library is used.
# The compile options that every DOS object needs are the project's
# (platform/dos/CMakeLists.txt), so that CMAKE_CXX_FLAGS only adds to them.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
# The compiler checks build a static library: a .COM cannot be linked
# before the run time exists.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-m16 -ffreestanding")
set(CMAKE_ASM_FLAGS_INIT "-m16")

find_program(TSAREAP_DOS_OBJCOPY objcopy REQUIRED)
# Linked as ELF, where --gc-sections can drop what nothing uses (a binary
# output keeps every section), then cut to the bare image a .COM is. The
# compiler drives GNU ld, so that the link-time optimization the project asks
# for (platform/dos/CMakeLists.txt) can run; nothing of the system's (start
# files, libraries, a build ID) goes in.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -nostartfiles -static -no-pie -Wl,-m,elf_i386,--build-id=none,--gc-sections,--orphan-handling=error,--no-warn-rwx-segments -o <TARGET>.elf <OBJECTS> <LINK_LIBRARIES>"
    "${TSAREAP_DOS_OBJCOPY} -O binary <TARGET>.elf <TARGET>")
