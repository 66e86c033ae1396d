/*
 * Gives bare-metal firmware its host and measurement services. Host files, the command line and
 * the end of the run all go through semihost(), a breakpoint that the host answers. board_printf()
 * collects characters in a Line on the stack and hands them to write_console() and so to
 * board_write(). The measurements depend on startup order: Reset_Handler clears .bss and .harness,
 * then paints the stack, before main() runs. The profile tables are filled from the SysTick
 * interrupt between board_profile_start() and board_profile_write().
 */
#include "board.h"

#include <stdarg.h>

extern uint32_t __data_start[], __bss_end[], __stack_limit[], __stack_top[];

/* ---- Semihosting */

enum {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_GET_CMDLINE = 0x15,
    SYS_EXIT_EXTENDED = 0x20
};

/* The operation goes in r0 and the argument block's address in r1; the host's answer replaces r0.
   The "memory" clobber makes the compiler store the block before the trap and reread any buffer
   the host filled. */
static long semihost(int operation, void* arguments)
{
    register long r0 __asm("r0") = operation;
    register void* r1 __asm("r1") = arguments;
    __asm volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

static int console = -1;

static void write_console(const char* text, size_t size)
{
    /* Opened at the first output. ":tt" is semihosting's name for the console. If opening fails
       the handle stays negative, so the next write tries again. */
    if (console < 0) console = board_open(":tt", "wb");
    board_write(console, text, size);
}

int board_open(const char* path, const char* mode)
{
    /* Semihosting's modes: 1 "rb", 5 "wb". */
    size_t length = 0;
    while (path[length]) ++length;
    /* The length excludes the terminating zero. Only the mode's first letter counts: 'w' selects
       5, anything else 1. */
    uintptr_t arguments[3] = {(uintptr_t)path, (uintptr_t)(mode[0] == 'w' ? 5 : 1), length};
    return (int)semihost(SYS_OPEN, arguments);
}

long board_read(int handle, void* buffer, size_t size)
{
    uintptr_t arguments[3] = {(uintptr_t)handle, (uintptr_t)buffer, size};
    const long left = semihost(SYS_READ, arguments);
    /* SYS_READ answers with the bytes it did not read: of 100 asked, 30 left means 70 read, and
       100 left means 0, the end of the file. */
    return left < 0 || (size_t)left > size ? -1 : (long)(size - (size_t)left);
}

long board_write(int handle, const void* buffer, size_t size)
{
    uintptr_t arguments[3] = {(uintptr_t)handle, (uintptr_t)buffer, size};
    /* The answer is the count of bytes not written, so a partial write is reported as a failure
       too. */
    return semihost(SYS_WRITE, arguments) == 0 ? (long)size : -1;
}

void board_close(int handle)
{
    uintptr_t arguments[1] = {(uintptr_t)handle};
    semihost(SYS_CLOSE, arguments);
}

int board_arguments(char** words, int most)
{
    /* Static because the returned words point into it; another call overwrites them. */
    static char line[512] __attribute__((section(".harness")));
    uintptr_t arguments[2] = {(uintptr_t)line, sizeof line};
    if (semihost(SYS_GET_CMDLINE, arguments) != 0) return 0;
    int count = 0;
    for (char* p = line; *p && count < most;) {
        while (*p == ' ') *p++ = '\0';
        if (!*p) break;
        words[count++] = p;
        while (*p && *p != ' ') ++p;
    }
    return count;
}

void board_exit(int code)
{
    uintptr_t arguments[2] = {0x20026 /* application exit */, (uintptr_t)code};
    semihost(SYS_EXIT_EXTENDED, arguments);
    for (;;) continue;
}

void board_fault(unsigned exception)
{
    board_printf("fault: exception %u\n", exception);
    board_exit(99);
}

/* ---- Output */

typedef struct {
    char text[160];
    size_t size;
} Line;

static void put(Line* line, char c)
{
    /* Flushing only when full costs one host trap per 160 characters instead of one each. The text
       carries no terminating zero. */
    if (line->size == sizeof line->text) {
        write_console(line->text, line->size);
        line->size = 0;
    }
    line->text[line->size++] = c;
}

static void put_unsigned(Line* line, unsigned long long v, unsigned base)
{
    /* The longest 64-bit value takes 20 decimal digits. They come out lowest first, hence the
       reversed output, and the do loop still yields "0" for zero. */
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v % base];
        v /= base;
    } while (v);
    while (n) put(line, digits[--n]);
}

static void put_signed(Line* line, long long v)
{
    if (v < 0) put(line, '-');
    /* Negating as unsigned keeps the most negative value from overflowing. */
    put_unsigned(line, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, 10);
}

void board_printf(const char* format, ...)
{
    Line line = {.size = 0};
    va_list args;
    va_start(args, format);
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            put(&line, *f);
            continue;
        }
        /* Counts the l's, so "%lld" gives 2. The type read must match the one passed, or later
           arguments would be taken from the wrong place. */
        int longs = 0;
        while (*++f == 'l') ++longs;
        switch (*f) {
        case 'd':
            put_signed(&line, longs >= 2 ? va_arg(args, long long) : longs ? va_arg(args, long) : va_arg(args, int));
            break;
        case 'u':
        case 'x': {
            const unsigned long long v = longs >= 2 ? va_arg(args, unsigned long long)
                                         : longs    ? va_arg(args, unsigned long)
                                                    : va_arg(args, unsigned);
            put_unsigned(&line, v, *f == 'x' ? 16 : 10);
            break;
        }
        case 's':
            for (const char* s = va_arg(args, const char*); *s; ++s) put(&line, *s);
            break;
        case 'c': put(&line, (char)va_arg(args, int)); break;
        case '%': put(&line, '%'); break;
        default: return;
        }
    }
    va_end(args);
    write_console(line.text, line.size);
}

/* ---- Instructions: the FPGA's 25 MHz counter */

#define FPGAIO_COUNTER (*(volatile uint32_t*)0x40028018u)

uint64_t board_instructions(void)
{
    static uint32_t last;
    static uint64_t total;
    const uint32_t now = FPGAIO_COUNTER;
    /* Unsigned subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 is 32 ticks, or
       1280 instructions. Calls must come less than one full wrap apart, about 171 seconds of
       virtual time. */
    total += (uint32_t)(now - last);
    last = now;
    return total * 40u;
}

/* ---- Sampling profile: SysTick counts the 25 MHz clock */

#define SYST_CSR (*(volatile uint32_t*)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t*)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t*)0xE000E018u)
#define PROFILE_BYTES (1u << 20) /* of code */

static uint16_t profile[2][PROFILE_BYTES / 4] __attribute__((section(".harness")));

void board_profile_start(uint32_t period)
{
    /* SysTick counts from the reload value down through 0, hence the minus one: a period of 4000
       is 100 ticks, reload 99. */
    SYST_RVR = period / 40u - 1u;
    SYST_CVR = 0;
    SYST_CSR = 7u; /* processor clock, interrupt, on */
}

/* The exception frame's stacked PC lies 24 bytes above it. */
void board_profile_sample(const uint32_t* frame)
{
    /* The code interrupted, and where it returns to (its caller, in a leaf
     * function such as the C library's arithmetic). */
    const uint32_t pc = frame[6], lr = frame[5] & ~1u;
    /* Each counter covers 4 bytes of code, so 0x1236 falls in entry 0x48D. Counts stop at 0xFFFF
       instead of wrapping, and addresses beyond the table are ignored. */
    if (pc < PROFILE_BYTES && profile[0][pc / 4] < 0xFFFFu) ++profile[0][pc / 4];
    if (lr < PROFILE_BYTES && profile[1][lr / 4] < 0xFFFFu) ++profile[1][lr / 4];
}

void board_profile_write(const char* path)
{
    /* Stops the tick first, so that the counts cannot change while they are written. */
    SYST_CSR = 0;
    const int file = board_open(path, "wb");
    if (file < 0) return;
    board_write(file, profile, sizeof profile);
    board_close(file);
}

/* ---- Stack and static data */

#define PAINT 0x5AC3A55Cu

void board_paint_stack(void)
{
    uint32_t* sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    /* Below the frames of the reset handler and of this function. */
    for (uint32_t* p = __stack_limit; p < sp - 16; ++p) *p = PAINT;
}

size_t board_peak_stack(void)
{
    /* The stack grows down, so the first word from the bottom that lost its paint marks the
       deepest write. */
    const uint32_t* p = __stack_limit;
    while (p < __stack_top && *p == PAINT) ++p;
    return (size_t)((const char*)__stack_top - (const char*)p);
}

size_t board_stack_size(void) { return (size_t)((const char*)__stack_top - (const char*)__stack_limit); }

size_t board_static_data(void) { return (size_t)((const char*)__bss_end - (const char*)__data_start); }

/* ---- The C library's hooks */

extern char __heap_start[], __heap_end[];

/* The heap the linker script gives (none to a sender or a receiver: any
 * allocation there fails). */
void* _sbrk(ptrdiff_t increment)
{
    static char* top = __heap_start;
    /* Compares with the space left, so the pointer never passes the heap's end. Memory is not
       taken back: a negative increment is refused. */
    if (increment < 0 || increment > __heap_end - top) return (void*)-1;
    char* block = top;
    top += increment;
    return block;
}

void _exit(int code) { board_exit(code); }

/* Static objects' destructors are registered against this handle. */
void* __dso_handle = 0;
/* No crti/crtn: the constructors run through the init arrays alone. */
void _init(void) {}
void _fini(void) {}
