// dosInt21 (platform/dos/dos_int21.h): the one INT 21h call of the C++ code.
// Called near with a 32-bit return address (calll), the DosRegs in EAX; the
// offset of the DosRegs addresses it through BP in the segment the program
// shares with its stack. Returns the carry flag in AL.

  .code16
  .section .text.dosInt21, "ax"
  .globl dosInt21
dosInt21:
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl %ebp
  movl %eax, %ebp
  pushw %bp
  movw 2(%bp), %bx
  movw 4(%bp), %cx
  movw 6(%bp), %dx
  movw 8(%bp), %si
  movw 10(%bp), %di
  movw (%bp), %ax
  int $0x21
  popw %bp
  movw %ax, (%bp)
  movw %bx, 2(%bp)
  movw %cx, 4(%bp)
  movw %dx, 6(%bp)
  movw %si, 8(%bp)
  movw %di, 10(%bp)
  setc %al
  movzbl %al, %eax
  popl %ebp
  popl %edi
  popl %esi
  popl %ebx
  retl

// dosBreak: the program's INT 23h handler, which DOS calls on Ctrl-C or
// Ctrl-Break from inside an INT 21h call of the program, with the registers
// of that call and on its stack: SS:SP are the program's (it never leaves its
// own stack), and so, in a .COM, are DS and ES, loaded again all the same.
// While dosBreakHeld is set the break is only noted, or dropped, and the
// handler returns with IRET, which makes DOS carry out the call as if nothing
// had come.
// Otherwise it goes on in dosBreakExit, which ends the program and never
// returns; the C++ code wants interrupts on, the direction flag clear and
// no high half in ESP.

  .section .text.dosBreak, "ax"
  .globl dosBreak
dosBreak:
  cmpb $1, %cs:dosBreakHeld
  jb 1f
  # 1 (waits) becomes 2 (one is waiting); 2 and 3 (dropped) stay.
  jne 2f
  movb $2, %cs:dosBreakHeld
2:
  iret
1:
  sti
  cld
  movw %cs, %ax
  movw %ax, %ds
  movw %ax, %es
  movzwl %sp, %esp
  calll dosBreakExit

// dosCritical: the program's INT 24h handler. DOS calls it on a critical
// error inside one of its calls, on DOS's own stack, with AH telling the kind
// of error and the answers allowed and DI's low byte the error code; it wants
// the answer in AL and every other register as it was. dosCriticalAnswer
// (dos_critical.cpp) decides, with DS and ES the program's, interrupts as DOS
// left them, the direction flag clear and no high half in ESP; the whole ESP
// is put back after it. Its answer kCriticalPassOn (0xFF) hands DOS's call on
// to the handler that was there before, with the registers as DOS set them.

  .section .text.dosCritical, "ax"
  .globl dosCritical
dosCritical:
  pushw %ds
  pushw %es
  pushl %ecx
  pushl %edx
  pushl %eax
  movl %esp, %edx
  pushl %edx
  movw %cs, %dx
  movw %dx, %ds
  movw %dx, %es
  movzwl %sp, %esp
  cld
  movzbl %ah, %eax
  movw %di, %dx
  movzbl %dl, %edx
  calll dosCriticalAnswer
  popl %edx
  movl %edx, %esp
  movb %al, %dl
  popl %eax
  cmpb $0xff, %dl
  je 3f
  movb %dl, %al
  popl %edx
  popl %ecx
  popw %es
  popw %ds
  iret
3:
  popl %edx
  popl %ecx
  popw %es
  popw %ds
  ljmpw *%cs:dosCriticalPrevious

  # The program needs no executable stack.
  .section .note.GNU-stack,"",@progbits
