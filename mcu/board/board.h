/*
 * The test board's services to the firmware: output and host files through
 * semihosting, the instruction counter, the stack's peak use, the end of
 * the run. No heap: nothing here allocates.
 */
#ifndef QEL_MCU_BOARD_H
#define QEL_MCU_BOARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Prints a text with a few conversions: %d %u %x (int, unsigned), %ld %lu
 * (long), %lld %llu (64-bit), %s, %c, %%. */
void board_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* The words of the command line QEMU was given (the firmware's path, then
 * -append's words) into `words`, at most `most`; returns how many. (The C
 * library's strtok would need a heap.) */
int board_arguments(char** words, int most);

/* Host files: a handle, or -1. Modes as fopen's "rb" and "wb". */
int board_open(const char* path, const char* mode);
/* Bytes read (0 at the end) or written, -1 on failure. */
long board_read(int handle, void* buffer, size_t size);
long board_write(int handle, const void* buffer, size_t size);
void board_close(int handle);

/* Instructions executed since the start of the run. Under QEMU with
 * -icount shift=0 every instruction takes 1 ns of virtual time, which the
 * board's 25 MHz counter reads in steps of 40 instructions. */
uint64_t board_instructions(void);

/* Peak use of the stack since the start, in bytes (the stack is painted at
 * reset), and its size. */
size_t board_peak_stack(void);
size_t board_stack_size(void);
/* Bytes of initialised and zeroed static data in the firmware's RAM. */
size_t board_static_data(void);

/* A sampling profile, for finding where the instructions go (not used by
 * the measurements, which it would disturb): every `period` instructions
 * (a multiple of 40) the interrupted code's address and its return address
 * are counted; the counts, one 16-bit word per 4 bytes of code from address
 * 0, the addresses' table then the return addresses', go to a host file. */
void board_profile_start(uint32_t period);
void board_profile_write(const char* path);

void board_paint_stack(void);
__attribute__((noreturn)) void board_exit(int code);
__attribute__((noreturn)) void board_fault(unsigned exception);

#ifdef __cplusplus
}
#endif

#endif /* QEL_MCU_BOARD_H */
