/*
 * Linker script of the S6E1A1 images (Cortex-M0+, 88 KiB flash, 6 KiB RAM).
 *
 * Memory map
 *   flash 0x00000000-0x00015FFF. The first 16 KiB belong to whatever starts
 *         the image; the image begins with its vector table at 0x00004000,
 *         followed by code, constant data and the flash image (LMA) of the
 *         initialised statics.
 *   RAM   0x20000000-0x200017FF. Initialised statics at 0x20000000, then the
 *         zero-initialised ones, ending with line_buffer and _heap, then the
 *         512-byte stack whose top is __initial_sp. A zero-initialised static
 *         aligned to more than 4 bytes (a uint64_t, a double) may leave a gap
 *         of alignment padding between the two kinds. __main zero-fills every
 *         word from the end of the initialised statics (__data_end) up to
 *         __initial_sp: the padding, the zero-initialised statics, the free
 *         RAM below the stack and the stack itself.
 *
 * STACK_TOP and STACK_SIZE are the layout parameters. Their defaults,
 * 0x20000348 and 0x200, give the map of the demo image glowtrix.elf: stack
 * [0x20000148, 0x20000348), every static below 0x20000148. An image that
 * needs more room passes other values with --defsym=STACK_TOP=... and
 * --defsym=STACK_SIZE=...; the same rules and checks hold:
 *   console.elf: STACK_TOP = 0x20001800 (end of RAM), STACK_SIZE = 0x800,
 *                stack [0x20001000, 0x20001800), statics (its own and
 *                newlib-nano's) below 0x20001000. newlib's printf needs about
 *                400 bytes of stack and its scanf about 1 KiB.
 */

FLASH_START  = 0x00000000;
FLASH_SIZE   = 88K;
IMAGE_START  = 0x00004000;
RAM_START    = 0x20000000;
RAM_SIZE     = 6K;
VECTORS_SIZE = 0xC0;                /* 48 words */
PROVIDE(STACK_TOP = 0x20000348);
PROVIDE(STACK_SIZE = 0x200);

MEMORY
{
    FLASH (rx)  : ORIGIN = IMAGE_START, LENGTH = FLASH_START + FLASH_SIZE - IMAGE_START
    RAM   (rwx) : ORIGIN = RAM_START, LENGTH = RAM_SIZE
}

ENTRY(Reset_Handler)

SECTIONS
{
    .vectors IMAGE_START :
    {
        KEEP(*(.vectors))
        __Vectors_End = .;
    } > FLASH

    .text :
    {
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    } > FLASH

    .rodata :
    {
        . = ALIGN(4);
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > FLASH

    /* Unwinding tables of library code; exceptions are off, but newlib objects may carry them. */
    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* Static constructors would never run: __main calls none. Collected here
       only so that the check below can see them. */
    .init_array :
    {
        KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
    } > FLASH
    .fini_array :
    {
        KEEP(*(.fini_array .fini_array.* .dtors .dtors.*))
    } > FLASH

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(.bss .bss.* .gnu.linkonce.b.* COMMON)
        /* The console's line buffer and heap come last, in this order. */
        *(.bss_tail.line_buffer)
        . = ALIGN(4);
        *(.bss_tail.heap)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    .stack STACK_TOP - STACK_SIZE (NOLOAD) :
    {
        __stack_limit = .;
        . += STACK_SIZE;
        __initial_sp = .;
    } > RAM
}

__Vectors_Size = __Vectors_End - __Vectors;

/* The C library's heap (newlib's _sbrk, e.g. with --specs=rdimon.specs)
   starts at `end`: the first byte after the statics. Defined only for an
   image that asks for it. */
PROVIDE(end = __bss_end);
PROVIDE(_end = __bss_end);

/* Each check says what it refuses and how to fix it. */
ASSERT(__Vectors == IMAGE_START,
       "vector table __Vectors is not at 0x4000: keep .vectors the first flash section and link startup_s6e1a1.cpp")
ASSERT(__Vectors_Size == VECTORS_SIZE,
       "vector table is not 48 words (0xC0 bytes): give __Vectors in startup_s6e1a1.cpp exactly 48 entries")
ASSERT(ADDR(.text) >= IMAGE_START,
       "image starts below 0x4000: place every flash section after .vectors in this script")
ASSERT(__data_load + SIZEOF(.data) <= FLASH_START + FLASH_SIZE,
       "image does not fit in the 88 KiB flash: make code and constants smaller (-Os, drop unused routines and tables)")
ASSERT(SIZEOF(.init_array) == 0,
       "static constructors present: __main never runs them; give each static a constant initialiser (constexpr) or set it up in main")
ASSERT(SIZEOF(.fini_array) == 0,
       "static destructors present: the image never exits; remove them (no destructor attribute, statics with trivial destructors)")
ASSERT(__data_start == RAM_START,
       "initialised statics do not start at 0x20000000: keep .data the first RAM section in this script")
ASSERT(__bss_start >= __data_end && __bss_start - __data_end < ALIGNOF(.bss),
       "zero-initialised statics do not follow the initialised ones: place no RAM section between .data and .bss")
ASSERT(__bss_end <= __stack_limit,
       "statics overlap the stack: they must lie below STACK_TOP - STACK_SIZE; make them smaller, or link with a higher --defsym=STACK_TOP (at most 0x20001800) or a smaller --defsym=STACK_SIZE")
ASSERT(__stack_limit >= RAM_START,
       "stack reaches below the start of RAM: pass a --defsym=STACK_SIZE of at most STACK_TOP - 0x20000000")
ASSERT(STACK_SIZE % 8 == 0,
       "stack size is not a multiple of 8 bytes: pass a --defsym=STACK_SIZE that is a multiple of 8")
ASSERT(__initial_sp == STACK_TOP,
       "stack top __initial_sp is not STACK_TOP: place nothing but the stack in .stack")
ASSERT(STACK_TOP % 8 == 0,
       "stack top is not 8-byte aligned: pass a --defsym=STACK_TOP that is a multiple of 8")
ASSERT(STACK_TOP <= RAM_START + RAM_SIZE,
       "stack top lies beyond the 6 KiB RAM: pass a --defsym=STACK_TOP of at most 0x20001800")
ASSERT(__data_load % 4 == 0,
       "flash image of the initialised statics is not word aligned: keep the ALIGN(4) of .data in this script")
ASSERT(__data_start % 4 == 0 && __data_end % 4 == 0,
       "bounds of the copied statics are not word aligned: keep the ALIGN(4) of .data and the one at its end")
ASSERT(__data_end % 4 == 0 && __initial_sp % 4 == 0,
       "bounds of the zero-filled area are not word aligned: keep the ALIGN(4) at the end of .data and a STACK_TOP that is a multiple of 8")
