/*
 * On 32-bit x86, aligns the stack, lowers it by the skew, pushes the words last to first and makes
 * the call.
 */
#include "entry_caller.h"

#if defined(__i386__)
// ebx survives the call by convention, so esp's change from it afterwards is the bytes popped.
asm(R"(
    .text
    .globl velmaris_skewed_call
    .p2align 4
velmaris_skewed_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    andl $-16, %esp
    subl 20(%ebp), %esp
    leal (%esi,%ecx,4), %edi
1:  testl %ecx, %ecx
    jz 2f
    subl $4, %edi
    pushl (%edi)
    decl %ecx
    jmp 1b
2:  movl %esp, %ebx
    call *8(%ebp)
    subl %esp, %ebx
    negl %ebx
    movl 24(%ebp), %ecx
    testl %ecx, %ecx
    jz 3f
    fstps (%ecx)
3:  movl 28(%ebp), %ecx
    movl %ebx, (%ecx)
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
#endif
