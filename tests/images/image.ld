/* Small test images: a 48-word vector table at 0x4000 (where the board's boot
   code starts an image), code after it, data and stack in RAM. */
MEMORY {
    FLASH (rx) : ORIGIN = 0x00004000, LENGTH = 72K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 6K
}
SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > FLASH
    .bss (NOLOAD) : { *(.bss*) } > RAM
    __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
