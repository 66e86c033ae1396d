/* The engine as the desktop builds it, for measurements: 2 MB of RAM and
 * a 16 MB heap (the board's PSRAM). */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 2M
    HARNESS (rw) : ORIGIN = 0x20200000, LENGTH = 2M
    HEAP (rw) : ORIGIN = 0x21000000, LENGTH = 16M
}
MIN_STACK = 64K;
INCLUDE sections.ld
