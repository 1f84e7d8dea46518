/* The layout of a tiny-model MS-DOS .COM program: code, data, BSS, heap and
   stack in the one 64 KiB segment of its PSP. DOS loads the file at offset
   0x100; the file holds code and data, the BSS follows it in memory, then the
   heap, and the stack (__stack_size bytes) sits at the top of the segment or
   of the memory DOS gave. The program does not start without __heap_minimum
   bytes of heap: its two 4 KiB file buffers (a file without its buffer
   reads a text differently) and room for the lines of a short text, set so
   that the program starts in 48 KiB of memory, as its guide says. A program that starts
   others keeps __memory_keep bytes of its segment and gives the rest back to
   DOS (0: keep it all). The link makes an ELF file, so that the sections
   nothing refers to are dropped; objcopy then takes the .COM image out of it. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

PROVIDE(__stack_size = 0xC00);
PROVIDE(__heap_minimum = 0x2B00);
PROVIDE(__memory_keep = 0);

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : ALIGN(4) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .fini_array : { *(.fini_array .fini_array.*) }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }
  __heap_start = ALIGN(16);
  __memory_need = __heap_start + __heap_minimum + __stack_size;

  /* Empty in a program of one segment with no dynamic linking; kept only to
     be checked. */
  .got : { *(.got .got.plt .igot.plt .iplt) }

  /DISCARD/ : {
    *(.rel.* .rela.*)
    *(.comment)
    *(.note .note.*)
    *(.eh_frame .eh_frame_hdr)
  }
}

/* Static destructors are registered at run time (__cxa_atexit); nothing runs
   from .fini_array. */
ASSERT(SIZEOF(.fini_array) == 0, "destructor functions are not supported")
ASSERT(SIZEOF(.got) == 0, "the program takes no addresses through a table")
ASSERT(__memory_need <= 0x10000, "the program does not fit in one 64 KiB segment")
ASSERT(__memory_keep == 0 || __memory_keep >= __memory_need,
       "__memory_keep leaves no room for the heap and the stack")
