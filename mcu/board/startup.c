/*
 * Reset and fault handling of the test board (a Cortex-M4F): copies the
 * initialised data to RAM, clears the rest, turns the FPU on, paints the
 * stack so that its peak use can be read afterwards, runs the C and C++
 * constructors and then main(). A fault prints where it happened and ends
 * the run with a failure.
 */
#include <stdint.h>

#include "board.h"

extern uint32_t __stack_top[];
extern uint32_t __data_load[], __data_start[], __data_end[], __bss_start[], __bss_end[];
extern uint32_t __harness_start[], __harness_end[];
extern void __libc_init_array(void);
extern int main(void);

void Reset_Handler(void);
void Fault_Handler(void);
void SysTick_Handler(void);
void board_profile_sample(const uint32_t* frame);

/* CPACR: full access to the coprocessors 10 and 11, the FPU. */
#define CPACR (*(volatile uint32_t*)0xE000ED88u)

__attribute__((noreturn)) void Reset_Handler(void)
{
    CPACR |= 0xFu << 20;
    __asm volatile("dsb\n isb" ::: "memory");
    for (uint32_t *s = __data_load, *d = __data_start; d < __data_end;) *d++ = *s++;
    for (uint32_t* d = __bss_start; d < __bss_end;) *d++ = 0;
    for (uint32_t* d = __harness_start; d < __harness_end;) *d++ = 0;
    board_paint_stack();
    __libc_init_array();
    board_exit(main());
}

__attribute__((noreturn)) void Fault_Handler(void)
{
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    board_fault(ipsr & 0x1FFu);
}

/* The profile's tick: the frame the interrupted code's registers were
 * stacked in, before this handler's own pushes move the stack. */
__attribute__((naked)) void SysTick_Handler(void) { __asm volatile("mrs r0, msp\n b board_profile_sample"); }

/* The vector table: the initial stack pointer, reset, every fault ending
 * the run, and SysTick for the profile. */
__attribute__((section(".vectors"), used)) void (*const board_vectors[16])(void) = {
    (void (*)(void))__stack_top,
    Reset_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    0,
    0,
    0,
    0,
    Fault_Handler,
    Fault_Handler,
    0,
    Fault_Handler,
    SysTick_Handler,
};
