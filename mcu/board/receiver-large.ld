/* A receiver: 1 MB (for measuring) of RAM for its static data, its memory and the stack. */
STACK = 6K;
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 1M
    HARNESS (rw) : ORIGIN = 0x20200000, LENGTH = 2M
    HEAP (rw) : ORIGIN = 0x20400000, LENGTH = 0
}
MIN_STACK = 4K;
INCLUDE sections.ld
