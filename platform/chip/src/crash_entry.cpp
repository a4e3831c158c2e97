// The entry of the firmware's crash report for the simulated core: on the device a few
// instructions store r0-r11 and the return address before the report runs. Here the host's
// argument and callee-saved registers stand in for them (low 32 bits), so the report shows the
// values the failing call was made with.

#include <cstdint>

extern "C" {

extern uint32_t __tovu_check_registers[13];
[[noreturn]] void __tovu_crash_report(const char* message);

__attribute__((naked, noreturn)) void __tovu_crash_implementation(const char* message) {
    (void)message;
    __asm__ volatile("movl %edi, __tovu_check_registers+0(%rip)\n"
                     "movl %esi, __tovu_check_registers+4(%rip)\n"
                     "movl %edx, __tovu_check_registers+8(%rip)\n"
                     "movl %ecx, __tovu_check_registers+12(%rip)\n"
                     "movl %r8d, __tovu_check_registers+16(%rip)\n"
                     "movl %r9d, __tovu_check_registers+20(%rip)\n"
                     "movl %ebx, __tovu_check_registers+24(%rip)\n"
                     "movl %ebp, __tovu_check_registers+28(%rip)\n"
                     "movl %r12d, __tovu_check_registers+32(%rip)\n"
                     "movl %r13d, __tovu_check_registers+36(%rip)\n"
                     "movl %r14d, __tovu_check_registers+40(%rip)\n"
                     "movl %r15d, __tovu_check_registers+44(%rip)\n"
                     "movq (%rsp), %rax\n"
                     "movl %eax, __tovu_check_registers+48(%rip)\n"
                     "andq $-16, %rsp\n"
                     "call __tovu_crash_report\n"
                     "ud2\n");
}
}

// The host C library's assertion entry, as firmware code compiled here calls it (its symbol is
// renamed in firmware objects): the firmware's own assertion failure takes over.
extern "C" {
[[noreturn]] void __assert_func(const char* file, int line, const char* function,
                                const char* expression);

[[noreturn]] void dolv_fw___assert_fail(const char* expression, const char* file, unsigned int line,
                                        const char* function) {
    __assert_func(file, int(line), function, expression);
}
}
