// Start-up of a tiny-model .COM program. DOS enters at offset 0x100 with CS,
// DS, ES and SS all holding the PSP's segment and SP near the top of the
// memory it gave the program. This stub finds how much of the one 64 KiB
// segment the program may use, puts the stack at its top, clears the BSS
// (DOS does not) and hands the top to the C++ start-up, which never returns.
// Programs that start others keep only __memory_keep bytes and give the rest
// back to DOS. Everything after the first check uses 32-bit registers, so a
// processor below the 386 is told so and sent back to DOS.

  // The INT 21h functions called here, by their number in AH
  // (platform/dos/dos_int21.h names the same ones).
  .set DOS_WRITE, 0x40
  .set DOS_RESIZE_BLOCK, 0x4a
  .set DOS_TERMINATE, 0x4c
  .set STDERR, 2

  .section .start, "ax"
  .globl _start
_start:
  // 8086 code until the processor is known: FLAGS bits 12-15 stay set on an
  // 8086 or 80186 and stay clear on an 80286 in real mode; a 386 can change
  // them both ways.
  .code16
  cld
  pushf
  pushf
  popw %ax
  andw $0x0fff, %ax
  pushw %ax
  popf
  pushf
  popw %ax
  andw $0xf000, %ax
  cmpw $0xf000, %ax
  je .Lnot_386
  orw $0xf000, %ax
  pushw %ax
  popf
  pushf
  popw %ax
  testw $0xf000, %ax
  jz .Lnot_386
  popf
  jmp .L386

.Lnot_386:
  popf
  movw $DOS_WRITE << 8, %ax
  movw $STDERR, %bx
  movw $.Lnot_386_text_end - .Lnot_386_text, %cx
  movw $.Lnot_386_text, %dx
  int $0x21
  movw $DOS_TERMINATE << 8 | 1, %ax
  int $0x21

.Lnot_386_text:
  .ascii "\376 Error: this program needs an 80386 or later!\r\n\007"
.Lnot_386_text_end:

  .code16gcc
.L386:
  // The PSP's word at offset 2 is the first segment beyond the program's
  // memory block; the segment holds at most 0x1000 paragraphs of it.
  movw %cs, %ax
  movw 2, %bx
  subw %ax, %bx
  movzwl %bx, %ebx
  cmpl $0x1000, %ebx
  jbe 1f
  movl $0x1000, %ebx
1:
  shll $4, %ebx
  movl $__memory_keep, %eax
  testl %eax, %eax
  jz 2f
  cmpl %eax, %ebx
  jbe 2f
  movl %eax, %ebx
2:
  cmpl $__memory_need, %ebx
  jb .Lno_memory
  leal -4(%ebx), %esp
  movl %ebx, %esi

  movw $__bss_start, %di
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb

  movl $__memory_keep, %eax
  testl %eax, %eax
  jz 3f
  movl %esi, %ebx
  shrl $4, %ebx
  movb $DOS_RESIZE_BLOCK, %ah
  int $0x21
3:
  pushl %esi
  calll dosStart

.Lno_memory:
  movw $DOS_WRITE << 8, %ax
  movw $STDERR, %bx
  movw $.Lno_memory_text_end - .Lno_memory_text, %cx
  movw $.Lno_memory_text, %dx
  int $0x21
  movw $DOS_TERMINATE << 8 | 1, %ax
  int $0x21

.Lno_memory_text:
  .ascii "\376 Error: out of memory!\r\n\007"
.Lno_memory_text_end:

  # The program needs no executable stack.
  .section .note.GNU-stack,"",@progbits
