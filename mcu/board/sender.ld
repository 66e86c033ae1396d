/* A sender: 8 KB of RAM for its static data, its state and the stack. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
    HARNESS (rw) : ORIGIN = 0x20200000, LENGTH = 2M
    HEAP (rw) : ORIGIN = 0x20400000, LENGTH = 0
}
MIN_STACK = 1K;
INCLUDE sections.ld
