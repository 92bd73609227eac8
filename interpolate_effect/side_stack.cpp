#include "interpolate_effect/side_stack.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLMERE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLMERE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QUILLMERE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLMERE_TSAN 1
#endif
#endif

#if defined(QUILLMERE_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(QUILLMERE_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

// quillmere_side_switch(save, load) pushes the callee-saved registers and the floating-point
// control state, stores the stack pointer in *save, takes `load` as the stack pointer and pops
// what a previous switch pushed there. quillmere_side_entry is where a new stack's first
// switch returns to: it calls the function in the second saved register with the first.
extern "C" void quillmere_side_switch(void** save, void* load) noexcept;
extern "C" void quillmere_side_entry() noexcept;

#if defined(__ELF__) && defined(__x86_64__)
// Saved from the stack pointer up: MXCSR and the x87 control word (8 bytes), r15, r14, r13,
// r12, rbx, rbp, the return address.
asm(R"(
    .text
    .p2align 4
    .globl quillmere_side_switch
    .hidden quillmere_side_switch
    .type quillmere_side_switch, @function
quillmere_side_switch:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size quillmere_side_switch, .-quillmere_side_switch

    .p2align 4
    .globl quillmere_side_entry
    .hidden quillmere_side_entry
    .type quillmere_side_entry, @function
quillmere_side_entry:
    movq %r12, %rdi
    callq *%r13
    ud2
    .size quillmere_side_entry, .-quillmere_side_entry
    .section .note.GNU-stack,"",@progbits
    .text
)");
#elif defined(__ELF__) && defined(__aarch64__)
// Saved from the stack pointer up: x19 ... x30, d8 ... d15, FPCR (176 bytes with padding).
asm(R"(
    .text
    .p2align 4
    .globl quillmere_side_switch
    .hidden quillmere_side_switch
    .type quillmere_side_switch, %function
quillmere_side_switch:
    sub sp, sp, #176
    stp x19, x20, [sp, #0]
    stp x21, x22, [sp, #16]
    stp x23, x24, [sp, #32]
    stp x25, x26, [sp, #48]
    stp x27, x28, [sp, #64]
    stp x29, x30, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    mrs x9, fpcr
    str x9, [sp, #160]
    mov x9, sp
    str x9, [x0]
    mov sp, x1
    ldr x9, [sp, #160]
    msr fpcr, x9
    ldp x19, x20, [sp, #0]
    ldp x21, x22, [sp, #16]
    ldp x23, x24, [sp, #32]
    ldp x25, x26, [sp, #48]
    ldp x27, x28, [sp, #64]
    ldp x29, x30, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    add sp, sp, #176
    ret
    .size quillmere_side_switch, .-quillmere_side_switch

    .p2align 4
    .globl quillmere_side_entry
    .hidden quillmere_side_entry
    .type quillmere_side_entry, %function
quillmere_side_entry:
    mov x0, x19
    blr x20
    brk #0
    .size quillmere_side_entry, .-quillmere_side_entry
    .section .note.GNU-stack,"",%progbits
    .text
)");
#elif defined(_WIN64) && defined(__x86_64__)
// Windows x64: the callee-saved registers include rdi, rsi and xmm6 ... xmm15, and the
// thread's stack bounds in the TIB (StackBase at gs:[0x08], StackLimit at gs:[0x10],
// DeallocationStack at gs:[0x1478]), which stack probes and exception dispatch check, move
// with the stack, and so does the TIB's ExceptionList (gs:[0]: unused by Windows x64, but
// wine chains frames of its own there, on the stack they belong to). Saved from the stack
// pointer up: MXCSR and the x87 control word (8 bytes, then 8 of padding), xmm6 ... xmm15,
// DeallocationStack, StackLimit, StackBase, ExceptionList, r15, r14, r13, r12, rsi, rdi,
// rbx, rbp, the return address (280 bytes).
asm(R"(
    .text
    .p2align 4
    .globl quillmere_side_switch
    .def quillmere_side_switch; .scl 2; .type 32; .endef
quillmere_side_switch:
    pushq %rbp
    pushq %rbx
    pushq %rdi
    pushq %rsi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %gs:0x00
    pushq %gs:0x08
    pushq %gs:0x10
    pushq %gs:0x1478
    subq $176, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movups %xmm6, 16(%rsp)
    movups %xmm7, 32(%rsp)
    movups %xmm8, 48(%rsp)
    movups %xmm9, 64(%rsp)
    movups %xmm10, 80(%rsp)
    movups %xmm11, 96(%rsp)
    movups %xmm12, 112(%rsp)
    movups %xmm13, 128(%rsp)
    movups %xmm14, 144(%rsp)
    movups %xmm15, 160(%rsp)
    movq %rsp, (%rcx)
    movq %rdx, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    movups 16(%rsp), %xmm6
    movups 32(%rsp), %xmm7
    movups 48(%rsp), %xmm8
    movups 64(%rsp), %xmm9
    movups 80(%rsp), %xmm10
    movups 96(%rsp), %xmm11
    movups 112(%rsp), %xmm12
    movups 128(%rsp), %xmm13
    movups 144(%rsp), %xmm14
    movups 160(%rsp), %xmm15
    addq $176, %rsp
    popq %gs:0x1478
    popq %gs:0x10
    popq %gs:0x08
    popq %gs:0x00
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbx
    popq %rbp
    ret

    .p2align 4
    .globl quillmere_side_entry
    .def quillmere_side_entry; .scl 2; .type 32; .endef
quillmere_side_entry:
    movq %r12, %rcx
    subq $32, %rsp
    callq *%r13
    ud2
)");
#elif defined(_WIN32) && defined(__i386__)
// Windows i686 (cdecl, leading underscores): ebx, esi, edi and ebp are callee-saved; the
// thread's stack bounds (StackBase at fs:[4], StackLimit at fs:[8]) and the head of its SEH
// chain (fs:[0], whose records live on the stack they guard) move with the stack. Saved from
// the stack pointer up: MXCSR and the x87 control word (8 bytes), StackLimit, StackBase, the
// SEH chain, edi, esi, ebx, ebp, the return address (40 bytes).
asm(R"(
    .text
    .p2align 4
    .globl _quillmere_side_switch
    .def _quillmere_side_switch; .scl 2; .type 32; .endef
_quillmere_side_switch:
    movl 4(%esp), %eax
    movl 8(%esp), %edx
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %fs:0
    pushl %fs:4
    pushl %fs:8
    subl $8, %esp
    stmxcsr (%esp)
    fnstcw 4(%esp)
    movl %esp, (%eax)
    movl %edx, %esp
    ldmxcsr (%esp)
    fldcw 4(%esp)
    addl $8, %esp
    popl %fs:8
    popl %fs:4
    popl %fs:0
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .p2align 4
    .globl _quillmere_side_entry
    .def _quillmere_side_entry; .scl 2; .type 32; .endef
_quillmere_side_entry:
    pushl %ebx
    calll *%esi
    ud2
)");
#endif

namespace quillmere::interpolate {

namespace {

// The first frame a new stack holds, as a switch pushes it: the routine's own control
// state is IEEE's default (round to nearest, no flush to zero, every exception masked),
// whatever the host's, so that its arithmetic is the renderer's. The x87 unit (which only
// 32-bit Windows' C library computes on) rounds to 53 bits on Windows, as Windows starts
// every thread, and to 64 on Linux, as Linux does.
void* firstFrame(unsigned char* stack, std::size_t bytes, void* self,
                 void (*start)(void*) noexcept) {
    auto top = reinterpret_cast<uintptr_t>(stack + bytes) & ~static_cast<uintptr_t>(15);
    top -= 64;  // room above the frame, never touched
#if defined(_WIN64) && defined(__x86_64__)
    uint64_t frame[35] = {};
    const uint32_t mxcsr = 0x1F80;
    const uint16_t x87 = 0x027F;
    std::memcpy(&frame[0], &mxcsr, 4);
    std::memcpy(reinterpret_cast<unsigned char*>(&frame[0]) + 4, &x87, 2);
    frame[22] = reinterpret_cast<uintptr_t>(stack);          // DeallocationStack
    frame[23] = reinterpret_cast<uintptr_t>(stack);          // StackLimit
    frame[24] = reinterpret_cast<uintptr_t>(stack + bytes);  // StackBase
    frame[25] = ~uint64_t{0};                                // an empty ExceptionList
    frame[28] = reinterpret_cast<uintptr_t>(start);          // r13
    frame[29] = reinterpret_cast<uintptr_t>(self);           // r12
    frame[34] = reinterpret_cast<uintptr_t>(&quillmere_side_entry);
    const uintptr_t at = top - sizeof frame;
    std::memcpy(reinterpret_cast<void*>(at), frame, sizeof frame);
    return reinterpret_cast<void*>(at);
#elif defined(_WIN32) && defined(__i386__)
    // The routine's first call pushes one word: its stack is 16-aligned at the call.
    top += 4;
    uint32_t frame[10] = {};
    const uint32_t mxcsr = 0x1F80;
    const uint16_t x87 = 0x027F;
    std::memcpy(&frame[0], &mxcsr, 4);
    std::memcpy(&frame[1], &x87, 2);
    frame[2] = reinterpret_cast<uintptr_t>(stack);          // StackLimit
    frame[3] = reinterpret_cast<uintptr_t>(stack + bytes);  // StackBase
    frame[4] = 0xFFFFFFFFu;                                 // an empty SEH chain
    frame[6] = reinterpret_cast<uintptr_t>(start);          // esi
    frame[7] = reinterpret_cast<uintptr_t>(self);           // ebx
    frame[9] = reinterpret_cast<uintptr_t>(&quillmere_side_entry);
    const uintptr_t at = top - sizeof frame;
    std::memcpy(reinterpret_cast<void*>(at), frame, sizeof frame);
    return reinterpret_cast<void*>(at);
#elif defined(__x86_64__)
    uint64_t frame[8] = {};
    const uint32_t mxcsr = 0x1F80;
    const uint16_t x87 = 0x037F;
    std::memcpy(&frame[0], &mxcsr, 4);
    std::memcpy(reinterpret_cast<unsigned char*>(&frame[0]) + 4, &x87, 2);
    frame[3] = reinterpret_cast<uintptr_t>(start);  // r13
    frame[4] = reinterpret_cast<uintptr_t>(self);   // r12
    frame[7] = reinterpret_cast<uintptr_t>(&quillmere_side_entry);
    const uintptr_t at = top - sizeof frame;
    std::memcpy(reinterpret_cast<void*>(at), frame, sizeof frame);
    return reinterpret_cast<void*>(at);
#elif defined(__aarch64__)
    uint64_t frame[22] = {};
    frame[0] = reinterpret_cast<uintptr_t>(self);                    // x19
    frame[1] = reinterpret_cast<uintptr_t>(start);                   // x20
    frame[11] = reinterpret_cast<uintptr_t>(&quillmere_side_entry);  // x30
    const uintptr_t at = top - sizeof frame;
    std::memcpy(reinterpret_cast<void*>(at), frame, sizeof frame);
    return reinterpret_cast<void*>(at);
#else
    (void)stack;
    (void)bytes;
    (void)self;
    (void)start;
    (void)top;
    return nullptr;
#endif
}

}  // namespace

SideStack::SideStack(std::size_t bytes, Routine routine, void* context)
    : routine_(routine), context_(context), bytes_(bytes) {
    if constexpr (supported()) {
        stack_ = std::make_unique<unsigned char[]>(bytes_);
        sideTop_ = firstFrame(stack_.get(), bytes_, this, &SideStack::start);
#if defined(QUILLMERE_TSAN)
        sideFiber_ = __tsan_create_fiber(0);
#endif
    }
}

SideStack::~SideStack() {
#if defined(QUILLMERE_TSAN)
    if (sideFiber_ != nullptr) __tsan_destroy_fiber(sideFiber_);
#endif
}

void SideStack::start(void* self) noexcept {
    auto* s = static_cast<SideStack*>(self);
#if defined(QUILLMERE_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &s->callerBottom_, &s->callerSize_);
#endif
    s->routine_(s->context_);
    s->finished_ = true;
    s->leave();
}

void SideStack::resume() noexcept {
    if (finished_ || inside_) return;
    if constexpr (!supported()) {
        inside_ = true;
        routine_(context_);
        inside_ = false;
        finished_ = true;
        return;
    }
    enter();
}

void SideStack::suspend() noexcept {
    if constexpr (supported()) {
        if (inside_) leave();
    }
}

void SideStack::enter() noexcept {
#if defined(QUILLMERE_SIDE_SWITCH)
    inside_ = true;
#if defined(QUILLMERE_ASAN)
    __sanitizer_start_switch_fiber(&fakeStack_, stack_.get(), bytes_);
#endif
#if defined(QUILLMERE_TSAN)
    callerFiber_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(sideFiber_, 0);
#endif
    quillmere_side_switch(&callerTop_, sideTop_);
#if defined(QUILLMERE_ASAN)
    __sanitizer_finish_switch_fiber(fakeStack_, nullptr, nullptr);
#endif
    inside_ = false;
#endif
}

void SideStack::leave() noexcept {
#if defined(QUILLMERE_SIDE_SWITCH)
#if defined(QUILLMERE_ASAN)
    void* sideFake = nullptr;
    __sanitizer_start_switch_fiber(finished_ ? nullptr : &sideFake, callerBottom_, callerSize_);
#endif
#if defined(QUILLMERE_TSAN)
    __tsan_switch_to_fiber(callerFiber_, 0);
#endif
    quillmere_side_switch(&sideTop_, callerTop_);
#if defined(QUILLMERE_ASAN)
    __sanitizer_finish_switch_fiber(sideFake, &callerBottom_, &callerSize_);
#endif
#endif
}

}  // namespace quillmere::interpolate
