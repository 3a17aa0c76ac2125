/* The call boundary for x86-64 System V. A veneer enters a trampoline with the loader function
 * in r11 and the game's arguments untouched: rdi, rsi, rdx, rcx, r8, r9, xmm0 to xmm7, al (the
 * vector count of a variadic call) and up to eight words on the stack. The trampoline runs the
 * function on the thread's loader stack with the call bookkeeping around it and returns its
 * result in rax (xmm0 for floating-point results).
 *
 * Entry points: tovStackSwitchCallTOVFuncR12_<class><lock> (the full path),
 * ..._4Args_Fast_<class><lock> (register-only, falls back to the full path off the game stack)
 * and ..._4Args_Fast_<class>_NoSS<lock> (register-only, no switch). The class (Void, Int32Ret,
 * Int64Ret) decides which result bits reach the caller; the lock kind (none, _Lock, _FastLock)
 * whether the call holds the global lock. */

/* Offsets in the switch record (tovStackSwitchRecord). */
#define GAME_STACK 0
#define IN_LOADER 8
#define LOADER_STACK 16
#define GAME_TOP 24
#define GAME_BOTTOM 32
#define FRAME_ANCHOR 40
#define LOADER_LIMIT 48

/* Save area of the locking paths, 256 bytes at the stack pointer. */
#define SAVE_XMM 0
#define SAVE_RDI 128
#define SAVE_RSI 136
#define SAVE_RDX 144
#define SAVE_RCX 152
#define SAVE_R8 160
#define SAVE_R9 168
#define SAVE_RAX 176
#define SAVE_R11 184
#define SAVE_GAME_SP 248

/* The full path's frame below rbp: five saved registers and the argument save area. */
#define FRAME_SIZE 240

/* The room one call from the game takes on its stack: the full path's frame (rbp and FRAME_SIZE
 * below it) and, below that, the words of a callback the call makes (its saved stack pointer, the
 * seventh argument and the return address, after aligning), and the red zone the calling
 * convention lets the game function of that callback use below its stack pointer. */
#define RED_ZONE 128
#define CALL_ROOM (8 + FRAME_SIZE + 15 + 24 + RED_ZONE)

/* The global lock's kind in force that is the word lock (tovGlobalLockKind), the ways an inline
 * acquire can miss (tovGlobalLock_asm_missed), and where the fast-lock and veneers-disabled
 * bytes lie in g_tovStackSwitchState. */
#define LOCK_KIND_WORD 2
#define MISSED_OTHER_KIND 0
#define MISSED_HELD 1
#define MISSED_KIND_CHANGED 2
#define STATE_FAST_LOCK 2
#define STATE_VENEERS_DISABLED 3

        .text

/* reg = the calling thread's switch record (may be null) */
.macro LOAD_RECORD reg
        movq    tovStackSwitchTLSRecord@gottpoff(%rip), \reg
        movq    %fs:(\reg), \reg
.endm

.macro SAVE_ARGUMENTS base, reg=%rsp
        movaps  %xmm0, \base+0(\reg)
        movaps  %xmm1, \base+16(\reg)
        movaps  %xmm2, \base+32(\reg)
        movaps  %xmm3, \base+48(\reg)
        movaps  %xmm4, \base+64(\reg)
        movaps  %xmm5, \base+80(\reg)
        movaps  %xmm6, \base+96(\reg)
        movaps  %xmm7, \base+112(\reg)
        movq    %rdi, \base+128(\reg)
        movq    %rsi, \base+136(\reg)
        movq    %rdx, \base+144(\reg)
        movq    %rcx, \base+152(\reg)
        movq    %r8, \base+160(\reg)
        movq    %r9, \base+168(\reg)
        movq    %rax, \base+176(\reg)
.endm

.macro RESTORE_ARGUMENTS base, reg=%rsp
        movaps  \base+0(\reg), %xmm0
        movaps  \base+16(\reg), %xmm1
        movaps  \base+32(\reg), %xmm2
        movaps  \base+48(\reg), %xmm3
        movaps  \base+64(\reg), %xmm4
        movaps  \base+80(\reg), %xmm5
        movaps  \base+96(\reg), %xmm6
        movaps  \base+112(\reg), %xmm7
        movq    \base+128(\reg), %rdi
        movq    \base+136(\reg), %rsi
        movq    \base+144(\reg), %rdx
        movq    \base+152(\reg), %rcx
        movq    \base+160(\reg), %r8
        movq    \base+168(\reg), %r9
        movq    \base+176(\reg), %rax
.endm

.macro SAVE_RESULTS base, reg=%rsp
        movq    %rax, \base+SAVE_RAX(\reg)
        movq    %rdx, \base+SAVE_RDX(\reg)
        movaps  %xmm0, \base+0(\reg)
        movaps  %xmm1, \base+16(\reg)
.endm

.macro RESTORE_RESULTS base, reg=%rsp
        movq    \base+SAVE_RAX(\reg), %rax
        movq    \base+SAVE_RDX(\reg), %rdx
        movaps  \base+0(\reg), %xmm0
        movaps  \base+16(\reg), %xmm1
.endm

/* What the caller gets back: the result bits of the class, no loader values in the scratch
 * and argument registers. */
.macro CLEAR_REGISTERS class
.ifc \class, Void
        xorl    %eax, %eax
.endif
.ifc \class, Int32Ret
        movl    %eax, %eax
.endif
        xorl    %edx, %edx
        xorl    %edi, %edi
        xorl    %esi, %esi
        xorl    %ecx, %ecx
        xorl    %r8d, %r8d
        xorl    %r9d, %r9d
        xorl    %r10d, %r10d
        xorl    %r11d, %r11d
.endm

/* The bookkeeping around a register-only call from a save area at base(%rsp): lock 0 none,
 * 1 the full bookkeeping (_Lock), 2 the word lock taken and released inline (_FastLock). */
.macro LOCKED_CALL lock, base
.if \lock == 0
        call    *%r11
.elseif \lock == 2
        WORD_LOCKED_CALL \base
.else
        SAVE_ARGUMENTS \base
        movq    %r11, \base+SAVE_R11(%rsp)
        movl    $1, %edi
        movq    %r11, %rsi
        call    tovDeviceLoaderCallStart
        RESTORE_ARGUMENTS \base
        call    *\base+SAVE_R11(%rsp)
        SAVE_RESULTS \base
        movl    $1, %edi
        call    tovDeviceLoaderCallDone
        RESTORE_RESULTS \base
.endif
.endm

/* The _FastLock call: one exchange takes the free word lock, one exchange gives it back, and
 * the calling thread's held flag (tovGlobalLockHeld) is set in between. Only the unusual cases
 * leave the straight line: a thread that has switching disabled takes no lock, another thread
 * holding the word goes to the contended acquire, another kind in force (or a change of kind)
 * goes to the ordinary lock, and a release that finds waiters wakes one. A release while
 * another kind is wanted goes through the ordinary unlock, which applies it. */
.macro WORD_LOCKED_CALL base
        movq    tovStackSwitchTLSDisable@gottpoff(%rip), %r10
        cmpq    $0, %fs:(%r10)
        jne     79f
        cmpb    $LOCK_KIND_WORD, tovGlobalLockKind(%rip)
        jne     71f
        movl    $1, %r10d
        xchgl   %r10d, tovGlobalLockWord(%rip)
        testl   %r10d, %r10d
        jnz     72f
        cmpb    $LOCK_KIND_WORD, tovGlobalLockKind(%rip)
        jne     73f
        movq    tovGlobalLockHeld@gottpoff(%rip), %r10
        movb    $1, %fs:(%r10)
70:
        call    *%r11
        cmpb    $LOCK_KIND_WORD, tovGlobalLockKind(%rip)
        jne     76f
        cmpb    $0, g_tovStackSwitchState+STATE_FAST_LOCK(%rip)
        je      76f
        cmpb    $0, g_tovStackSwitchState+STATE_VENEERS_DISABLED(%rip)
        jne     76f
        movq    tovGlobalLockHeld@gottpoff(%rip), %r10
        movb    $0, %fs:(%r10)
        xorl    %r10d, %r10d
        xchgl   %r10d, tovGlobalLockWord(%rip)
        cmpl    $2, %r10d
        je      77f
        jmp     80f
71:
        movl    $MISSED_OTHER_KIND, %r10d
        jmp     74f
72:
        movl    $MISSED_HELD, %r10d
        jmp     74f
73:
        movl    $MISSED_KIND_CHANGED, %r10d
74:
        SAVE_ARGUMENTS \base
        movq    %r11, \base+SAVE_R11(%rsp)
        movl    %r10d, %edi
        call    tovGlobalLock_asm_missed
        RESTORE_ARGUMENTS \base
        movq    \base+SAVE_R11(%rsp), %r11
        jmp     70b
76:
        SAVE_RESULTS \base
        call    tovGlobalUnlock
        RESTORE_RESULTS \base
        jmp     80f
77:
        SAVE_RESULTS \base
        call    tovGlobalLock_asm_wake
        RESTORE_RESULTS \base
        jmp     80f
79:
        call    *%r11
80:
.endm

.macro ENTRY name
        .p2align 4
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
.endm

.macro END name
        .cfi_endproc
        .size   \name, .-\name
.endm

/* The full path. The frame (the stack pointer below the saved registers and the arguments
 * kept for the call) becomes the record's game stack while the loader function runs, so that
 * a callback continues below it. The loader
 * stack is used only when the caller runs on the thread's game stack with switching on;
 * otherwise the function runs on the caller's stack. A caller on its game stack with less than
 * CALL_ROOM left above the stack's end is refused before anything is written there, and so is a
 * call whose loader stack lies below the record's limit, before anything runs there beyond the
 * refusal: the refusal is said from the loader stack and the call gives 0. */
.macro FULL name, lock, class
ENTRY \name
        LOAD_RECORD %r10
        testq   %r10, %r10
        jz      2f
        cmpq    GAME_TOP(%r10), %rsp
        jae     2f
        movq    GAME_BOTTOM(%r10), %r10
        cmpq    %r10, %rsp
        jb      2f
        addq    $CALL_ROOM, %r10
        cmpq    %r10, %rsp
        jb      4f
2:
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rbx
        .cfi_offset %rbx, -24
        pushq   %r12
        .cfi_offset %r12, -32
        pushq   %r13
        .cfi_offset %r13, -40
        pushq   %r14
        .cfi_offset %r14, -48
        pushq   %r15
        .cfi_offset %r15, -56

        movq    %r11, %r12              /* the loader function */
        LOAD_RECORD %r13
        /* The arguments are kept below the frame on the caller's stack, which doesn't wait
         * for the loader stack to be looked up. */
        leaq    -FRAME_SIZE(%rbp), %rsp
        SAVE_ARGUMENTS 0
        movq    %rsp, %rbx              /* the stack the function runs on */
        xorl    %r15d, %r15d            /* 1: switched to the loader stack */
        testq   %r13, %r13
        jz      1f
        cmpb    $0, g_tovStackSwitchState(%rip)
        je      1f
        movq    tovStackSwitchTLSDisable@gottpoff(%rip), %r10
        cmpq    $0, %fs:(%r10)
        jne     1f
        cmpq    GAME_BOTTOM(%r13), %rsp
        jb      1f
        cmpq    GAME_TOP(%r13), %rsp
        jae     1f
        movq    LOADER_STACK(%r13), %rbx
        andq    $-16, %rbx
        cmpq    LOADER_LIMIT(%r13), %rbx
        jb      5f
        movl    $1, %r15d
        movb    $1, IN_LOADER(%r13)
        movq    GAME_STACK(%r13), %r14  /* the previous game stack */
        movq    %rsp, GAME_STACK(%r13)  /* callbacks continue below everything kept here */
1:
        leaq    -128(%rbx), %rsp        /* outgoing stack words, then the results */
        movl    $\lock, %edi
        movq    %r12, %rsi
        call    tovDeviceLoaderCallStart

        /* The caller's eight stack words (arguments 7 to 14), in the same order. */
        movups  16(%rbp), %xmm0
        movups  32(%rbp), %xmm1
        movups  48(%rbp), %xmm2
        movups  64(%rbp), %xmm3
        movaps  %xmm0, 0(%rsp)
        movaps  %xmm1, 16(%rsp)
        movaps  %xmm2, 32(%rsp)
        movaps  %xmm3, 48(%rsp)
        leaq    -FRAME_SIZE(%rbp), %r10
        RESTORE_ARGUMENTS 0, %r10
        call    *%r12
        movq    %rax, 64(%rsp)
        movq    %rdx, 72(%rsp)
        movaps  %xmm0, 80(%rsp)
        movaps  %xmm1, 96(%rsp)

        testl   %r15d, %r15d
        jz      3f
        movq    %r14, GAME_STACK(%r13)
        movb    $0, IN_LOADER(%r13)
3:
        movl    $\lock, %edi
        call    tovDeviceLoaderCallDone
        movq    64(%rsp), %rax
        movq    72(%rsp), %rdx
        movaps  80(%rsp), %xmm0
        movaps  96(%rsp), %xmm1
6:
        CLEAR_REGISTERS \class

        .cfi_remember_state
        leaq    -40(%rbp), %rsp
        popq    %r15
        .cfi_restore %r15
        popq    %r14
        .cfi_restore %r14
        popq    %r13
        .cfi_restore %r13
        popq    %r12
        .cfi_restore %r12
        popq    %rbx
        .cfi_restore %rbx
        popq    %rbp
        .cfi_restore %rbp
        .cfi_def_cfa %rsp, 8
        ret

4:
        LOAD_RECORD %r10
        movq    LOADER_STACK(%r10), %r10
        andq    $-16, %r10
        movq    %rsp, -8(%r10)
        leaq    -16(%r10), %rsp
        /* CFA = the game's stack pointer (at rsp + 8) + 8 */
        .cfi_escape 0x0f, 0x05, 0x77, 0x08, 0x06, 0x23, 0x08
        movl    $\lock, %edi
        call    tovStackSwitchCallRefused
        movq    8(%rsp), %rsp
        .cfi_def_cfa %rsp, 8
        xorps   %xmm0, %xmm0
        xorps   %xmm1, %xmm1
        CLEAR_REGISTERS Void
        ret

        /* The loader stack is below the limit: refused on it, within the reserve. */
        .cfi_restore_state
5:
        movq    %rbx, %rsp
        movl    $\lock, %edi
        call    tovStackSwitchCallRefused
        xorl    %eax, %eax
        xorps   %xmm0, %xmm0
        xorps   %xmm1, %xmm1
        jmp     6b
END \name
.endm

/* The register-only path: on the game stack, switch to the loader stack and call; anywhere
 * else, take the full path. The game's stack pointer is kept in the top word of the new
 * frame, where the CFI finds the caller's frame. */
.macro FAST name, lock, class, full
ENTRY \name
        LOAD_RECORD %r10
        testq   %r10, %r10
        jz      \full
        cmpq    GAME_BOTTOM(%r10), %rsp
        jb      \full
        cmpq    GAME_TOP(%r10), %rsp
        jae     \full
        movq    LOADER_STACK(%r10), %r10
        andq    $-16, %r10
        movq    %rsp, -8(%r10)
        leaq    -256(%r10), %rsp
        /* CFA = the game's stack pointer (at rsp + 248) + 8 */
        .cfi_escape 0x0f, 0x06, 0x77, 0xf8, 0x01, 0x06, 0x23, 0x08
        LOCKED_CALL \lock, 0
        movq    SAVE_GAME_SP(%rsp), %rsp
        .cfi_def_cfa %rsp, 8
        CLEAR_REGISTERS \class
        ret
END \name
.endm

/* The register-only path without a switch. */
.macro NOSS name, lock, class
ENTRY \name
        subq    $264, %rsp
        .cfi_adjust_cfa_offset 264
        LOCKED_CALL \lock, 0
        addq    $264, %rsp
        .cfi_adjust_cfa_offset -264
        CLEAR_REGISTERS \class
        ret
END \name
.endm

/* A lock kind's nine entry points: its full path does the whole bookkeeping (lock 1 for both
 * locking kinds), its register-only paths the kind's own (fastLock). */
.macro KIND suffix, lock, fastLock
        FULL tovStackSwitchCallTOVFuncR12_Void\suffix, \lock, Void
        FULL tovStackSwitchCallTOVFuncR12_Int32Ret\suffix, \lock, Int32Ret
        FULL tovStackSwitchCallTOVFuncR12_Int64Ret\suffix, \lock, Int64Ret
        FAST tovStackSwitchCallTOVFuncR12_4Args_Fast_Void\suffix, \fastLock, Void, tovStackSwitchCallTOVFuncR12_Void\suffix
        FAST tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret\suffix, \fastLock, Int32Ret, tovStackSwitchCallTOVFuncR12_Int32Ret\suffix
        FAST tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret\suffix, \fastLock, Int64Ret, tovStackSwitchCallTOVFuncR12_Int64Ret\suffix
        NOSS tovStackSwitchCallTOVFuncR12_4Args_Fast_Void_NoSS\suffix, \fastLock, Void
        NOSS tovStackSwitchCallTOVFuncR12_4Args_Fast_Int32Ret_NoSS\suffix, \fastLock, Int32Ret
        NOSS tovStackSwitchCallTOVFuncR12_4Args_Fast_Int64Ret_NoSS\suffix, \fastLock, Int64Ret
.endm

        KIND , 0, 0
        KIND _Lock, 1, 1
        KIND _FastLock, 1, 2

/* tovWord tovStackSwitchCallCallback(function, a1, ..., a7): the game function runs on the game
 * stack below the game's latest call into the loader, with the callee-saved registers cleared;
 * a place less than 4 KiB below this frame's stack pointer is published as the loader stack
 * meanwhile (tov::stackswitch::placeLoaderStack), so that calls the callback makes continue
 * below it. Without switching, without a recorded game stack, or when the thread is not inside
 * a loader call, the function runs on the current stack. */
ENTRY tovStackSwitchCallCallback
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rbx
        .cfi_offset %rbx, -24
        pushq   %r12
        .cfi_offset %r12, -32
        pushq   %r13
        .cfi_offset %r13, -40
        pushq   %r14
        .cfi_offset %r14, -48
        pushq   %r15
        .cfi_offset %r15, -56
        subq    $8, %rsp                /* the saved loader stack, at rbp - 48 */

        movq    %rdi, %r12
        LOAD_RECORD %r13
        cmpb    $0, g_tovStackSwitchState(%rip)
        je      .Lcallback_direct
        testq   %r13, %r13
        jz      .Lcallback_direct
        cmpb    $0, IN_LOADER(%r13)
        je      .Lcallback_outside
        cmpq    $0, GAME_STACK(%r13)
        je      .Lcallback_direct

        movb    $0, IN_LOADER(%r13)
        movq    LOADER_STACK(%r13), %rax
        movq    %rax, (%rsp)
        /* Published where tov::stackswitch::placeLoaderStack puts it. */
        movq    %rsp, %rax
        subq    FRAME_ANCHOR(%r13), %rax
        andq    $4095, %rax
        negq    %rax
        addq    %rsp, %rax
        movq    %rax, LOADER_STACK(%r13)
        movq    GAME_STACK(%r13), %rax
        andq    $-16, %rax
        movq    %rsp, -8(%rax)          /* the loader-side stack pointer */
        movq    24(%rbp), %r10
        movq    %r10, -16(%rax)         /* a7 */
        movq    %r12, %r11
        movq    %rsi, %rdi
        movq    %rdx, %rsi
        movq    %rcx, %rdx
        movq    %r8, %rcx
        movq    %r9, %r8
        movq    16(%rbp), %r9
        leaq    -16(%rax), %rsp
        /* CFA = the loader-side stack pointer (at rsp + 8) + 64 */
        .cfi_escape 0x0f, 0x05, 0x77, 0x08, 0x06, 0x23, 0x40
        xorl    %eax, %eax
        xorl    %ebx, %ebx
        xorl    %ebp, %ebp
        xorl    %r12d, %r12d
        xorl    %r13d, %r13d
        xorl    %r14d, %r14d
        xorl    %r15d, %r15d
        call    *%r11
        movq    8(%rsp), %rsp
        .cfi_def_cfa %rsp, 64
        leaq    48(%rsp), %rbp
        .cfi_def_cfa %rbp, 16
        LOAD_RECORD %r13
        movq    (%rsp), %rcx
        movq    %rcx, LOADER_STACK(%r13)
        movb    $1, IN_LOADER(%r13)
        jmp     .Lcallback_return

.Lcallback_outside:
        /* Reported; the callback still runs, where the caller is. */
        subq    $48, %rsp
        movq    %rsi, 0(%rsp)
        movq    %rdx, 8(%rsp)
        movq    %rcx, 16(%rsp)
        movq    %r8, 24(%rsp)
        movq    %r9, 32(%rsp)
        call    tovStackSwitchEnterGameStack
        movq    0(%rsp), %rsi
        movq    8(%rsp), %rdx
        movq    16(%rsp), %rcx
        movq    24(%rsp), %r8
        movq    32(%rsp), %r9
        addq    $48, %rsp
.Lcallback_direct:
        movq    %r12, %r11
        movq    %rsi, %rdi
        movq    %rdx, %rsi
        movq    %rcx, %rdx
        movq    %r8, %rcx
        movq    %r9, %r8
        movq    16(%rbp), %r9
        subq    $16, %rsp
        movq    24(%rbp), %r10
        movq    %r10, (%rsp)
        xorl    %eax, %eax
        call    *%r11

.Lcallback_return:
        leaq    -40(%rbp), %rsp
        popq    %r15
        .cfi_restore %r15
        popq    %r14
        .cfi_restore %r14
        popq    %r13
        .cfi_restore %r13
        popq    %r12
        .cfi_restore %r12
        popq    %rbx
        .cfi_restore %rbx
        popq    %rbp
        .cfi_restore %rbp
        .cfi_def_cfa %rsp, 8
        ret
END tovStackSwitchCallCallback

/* tovWord tovStackSwitchCallWords(function, words): calls function with the twelve words as
 * its first twelve integer arguments, six in registers and six on the stack, and no vector
 * arguments. A function that takes fewer words reads only those; the calling convention leaves
 * the others unread. So a caller can hand over a function of any such type without calling it
 * through a pointer of another type. */
ENTRY tovStackSwitchCallWords
        pushq   %rbp
        .cfi_adjust_cfa_offset 8
        .cfi_rel_offset %rbp, 0
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq    $48, %rsp
        movq    %rdi, %r11
        movq    %rsi, %r10
        movups  48(%r10), %xmm0
        movups  64(%r10), %xmm1
        movups  80(%r10), %xmm2
        movaps  %xmm0, 0(%rsp)
        movaps  %xmm1, 16(%rsp)
        movaps  %xmm2, 32(%rsp)
        movq    0(%r10), %rdi
        movq    8(%r10), %rsi
        movq    16(%r10), %rdx
        movq    24(%r10), %rcx
        movq    32(%r10), %r8
        movq    40(%r10), %r9
        xorl    %eax, %eax
        call    *%r11
        leave
        .cfi_def_cfa %rsp, 8
        ret
END tovStackSwitchCallWords

        .section .note.GNU-stack,"",@progbits
