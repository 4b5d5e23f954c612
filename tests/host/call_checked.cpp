/*
 * Assembly that calls a run callback with the callee-saved registers holding known values and
 * reports which came back different, once for x64 Windows and once for 32-bit x86. After the call
 * each register is compared with its value and sets its own bit in a mask, in the order of
 * kCalleeSaved, so registerNames can turn the mask into text. The checks leave eax alone, so the
 * callback's result passes through to the caller. kelbrin_clobbering_run zeroes the same registers
 * and returns 7; as no loaded value is zero, each bit must then be set.
 */
#include "call_checked.h"

#include <string>

// Each value differs in every byte from the others and from zero.
#if defined(_WIN64)
__asm__(R"(
    .text
    .globl kelbrin_call_run_checked
    .p2align 4
kelbrin_call_run_checked:
    # rcx = run, rdx = fa, r8 = ff, r9 = changed; our own caller's registers
    # are saved here and restored at the end.
    pushq %rbx
    pushq %rbp
    pushq %rdi
    pushq %rsi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    # Entry was 8 past a multiple of 16, so is the stack after eight pushes:
    # 216 more bytes align it. [0, 32) shadow space, 32 `changed`, [48, 208)
    # the caller's xmm6-xmm15.
    subq $216, %rsp
    movdqu %xmm6, 48(%rsp)
    movdqu %xmm7, 64(%rsp)
    movdqu %xmm8, 80(%rsp)
    movdqu %xmm9, 96(%rsp)
    movdqu %xmm10, 112(%rsp)
    movdqu %xmm11, 128(%rsp)
    movdqu %xmm12, 144(%rsp)
    movdqu %xmm13, 160(%rsp)
    movdqu %xmm14, 176(%rsp)
    movdqu %xmm15, 192(%rsp)
    movq %r9, 32(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    movq %r8, %rdx
    movabsq $0x1111111111111101, %rbx
    movabsq $0x2222222222222202, %rbp
    movabsq $0x3333333333333303, %rdi
    movabsq $0x4444444444444404, %rsi
    movabsq $0x5555555555555505, %r12
    movabsq $0x6666666666666606, %r13
    movabsq $0x7777777777777707, %r14
    movabsq $0x8888888888888808, %r15
    movdqu kelbrin_xmm_values+0(%rip), %xmm6
    movdqu kelbrin_xmm_values+16(%rip), %xmm7
    movdqu kelbrin_xmm_values+32(%rip), %xmm8
    movdqu kelbrin_xmm_values+48(%rip), %xmm9
    movdqu kelbrin_xmm_values+64(%rip), %xmm10
    movdqu kelbrin_xmm_values+80(%rip), %xmm11
    movdqu kelbrin_xmm_values+96(%rip), %xmm12
    movdqu kelbrin_xmm_values+112(%rip), %xmm13
    movdqu kelbrin_xmm_values+128(%rip), %xmm14
    movdqu kelbrin_xmm_values+144(%rip), %xmm15
    callq *%rax
    xorl %r10d, %r10d
    movabsq $0x1111111111111101, %r11
    cmpq %r11, %rbx
    je 1f
    orl $0x1, %r10d
1:  movabsq $0x2222222222222202, %r11
    cmpq %r11, %rbp
    je 1f
    orl $0x2, %r10d
1:  movabsq $0x3333333333333303, %r11
    cmpq %r11, %rdi
    je 1f
    orl $0x4, %r10d
1:  movabsq $0x4444444444444404, %r11
    cmpq %r11, %rsi
    je 1f
    orl $0x8, %r10d
1:  movabsq $0x5555555555555505, %r11
    cmpq %r11, %r12
    je 1f
    orl $0x10, %r10d
1:  movabsq $0x6666666666666606, %r11
    cmpq %r11, %r13
    je 1f
    orl $0x20, %r10d
1:  movabsq $0x7777777777777707, %r11
    cmpq %r11, %r14
    je 1f
    orl $0x40, %r10d
1:  movabsq $0x8888888888888808, %r11
    cmpq %r11, %r15
    je 1f
    orl $0x80, %r10d
1:
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    movdqu kelbrin_xmm_values+(\n-6)*16(%rip), %xmm0
    pcmpeqb %xmm\n, %xmm0
    pmovmskb %xmm0, %ecx
    cmpl $0xFFFF, %ecx
    je 1f
    orl $(0x100 << (\n-6)), %r10d
1:
    .endr
    movq 32(%rsp), %rcx
    movl %r10d, (%rcx)
    movdqu 48(%rsp), %xmm6
    movdqu 64(%rsp), %xmm7
    movdqu 80(%rsp), %xmm8
    movdqu 96(%rsp), %xmm9
    movdqu 112(%rsp), %xmm10
    movdqu 128(%rsp), %xmm11
    movdqu 144(%rsp), %xmm12
    movdqu 160(%rsp), %xmm13
    movdqu 176(%rsp), %xmm14
    movdqu 192(%rsp), %xmm15
    addq $216, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbp
    popq %rbx
    retq

    .globl kelbrin_clobbering_run
    .p2align 4
kelbrin_clobbering_run:
    xorl %ebx, %ebx
    xorl %ebp, %ebp
    xorl %edi, %edi
    xorl %esi, %esi
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    xorl %r14d, %r14d
    xorl %r15d, %r15d
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    pxor %xmm\n, %xmm\n
    .endr
    movl $7, %eax
    retq

    .section .rdata,"dr"
    .p2align 4
kelbrin_xmm_values:
    .irp n, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
    .quad 0x0102030405060700 + \n, 0x1112131415161700 + \n
    .endr
    .text
)");
#else
// The arguments lie above four saved registers and the return address, so run is at 20(%eax) and
// stackOffset at 36(%eax). Three pushes follow the alignment, so esp is first lowered by (4 -
// stackOffset) & 15: offset 0 gives 4, and 4 + 12 = 16 lands on a multiple of 16; offset 8 gives
// 12, and 24 bytes below a multiple of 16 is 8 past one. The old stack pointer is kept on the
// stack because ebx, esi, edi and ebp hold test values during the call; cdecl leaves the arguments
// in place, so it is at 8(%esp) afterwards.
__asm__(R"(
    .text
    .globl kelbrin_call_run_checked
    .p2align 4
kelbrin_call_run_checked:
    # cdecl: run, fa, ff, changed, stackOffset on the stack. Our own caller's
    # registers are saved here and restored at the end.
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %eax
    # At the call: fa, ff, then the saved stack pointer above them, and the
    # stack pointer stackOffset bytes past a multiple of 16.
    movl 36(%eax), %ecx
    movl $4, %edx
    subl %ecx, %edx
    andl $15, %edx
    andl $-16, %esp
    subl %edx, %esp
    pushl %eax
    pushl 28(%eax)
    pushl 24(%eax)
    movl 20(%eax), %eax
    movl $0x11111101, %ebx
    movl $0x22222202, %esi
    movl $0x33333303, %edi
    movl $0x44444404, %ebp
    call *%eax
    xorl %ecx, %ecx
    cmpl $0x11111101, %ebx
    je 1f
    orl $0x1, %ecx
1:  cmpl $0x22222202, %esi
    je 1f
    orl $0x2, %ecx
1:  cmpl $0x33333303, %edi
    je 1f
    orl $0x4, %ecx
1:  cmpl $0x44444404, %ebp
    je 1f
    orl $0x8, %ecx
1:  movl 8(%esp), %esp
    movl 32(%esp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl kelbrin_clobbering_run
    .p2align 4
kelbrin_clobbering_run:
    xorl %ebx, %ebx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %ebp, %ebp
    movl $7, %eax
    ret
)");
#endif

namespace host_test {

// Bit i gives kCalleeSaved[i], lowest bit first, with spaces between: in the 32-bit build 0x5
// gives "ebx edi". Bits past the last register are ignored, so a mask of only those also gives
// "none".
std::string registerNames(uint32_t changed) {
  std::string names;
  for (int i = 0; i < kCalleeSavedCount; ++i) {
    // The separator is empty before the first name, and is made a std::string because two
    // character pointers cannot be added.
    if (changed & (1u << i)) names += std::string(names.empty() ? "" : " ") + kCalleeSaved[i];
  }
  return names.empty() ? "none" : names;
}

}  // namespace host_test
