/* The firmware's sections on the test board (an MPS2 AN386: code from
 * address 0, RAM at 0x20000000). The including script sets the MEMORY
 * regions FLASH, RAM (everything the code under test may use: its static
 * data, the memory it lends a receiver, then the stack up to the region's
 * end), HARNESS (the test's own buffers, section .harness) and HEAP (a heap,
 * empty unless the script gives one), and MIN_STACK; STACK, where it is
 * set, is the stack's size, and the RAM between the static data and the
 * stack is the receiver's memory (__pool_start to __pool_end). Data or a
 * stack that outgrows RAM fails to link. */
ENTRY(Reset_Handler)

SECTIONS
{
    .text : {
        KEEP(*(.vectors))
        *(.text*)
        *(.rodata*)
        KEEP(*(.init))
        KEEP(*(.fini))
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx : {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .init_array : {
        PROVIDE_HIDDEN(__preinit_array_start = .);
        KEEP(*(.preinit_array))
        PROVIDE_HIDDEN(__preinit_array_end = .);
        PROVIDE_HIDDEN(__init_array_start = .);
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        PROVIDE_HIDDEN(__init_array_end = .);
        PROVIDE_HIDDEN(__fini_array_start = .);
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        PROVIDE_HIDDEN(__fini_array_end = .);
        . = ALIGN(4);
    } > FLASH

    __data_load = LOADADDR(.data);
    .data : {
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM

    .pool (NOLOAD) : {
        . = ALIGN(8);
        __pool_start = .;
        . = DEFINED(STACK) ? ORIGIN(RAM) + LENGTH(RAM) - STACK : .;
        __pool_end = .;
    } > RAM

    /* The stack takes the rest of RAM. */
    .stack (NOLOAD) : {
        __stack_limit = .;
        . = ORIGIN(RAM) + LENGTH(RAM);
        __stack_top = .;
    } > RAM
    ASSERT(__stack_top - __stack_limit >= MIN_STACK, "RAM: static data leave too little room for the stack")

    .harness (NOLOAD) : {
        __harness_start = .;
        *(.harness*)
        . = ALIGN(4);
        __harness_end = .;
    } > HARNESS

    .heap (NOLOAD) : {
        __heap_start = .;
        . = ORIGIN(HEAP) + LENGTH(HEAP);
        __heap_end = .;
    } > HEAP

    __code_end = LOADADDR(.data) + SIZEOF(.data);
}
