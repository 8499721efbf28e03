@ Flash routine for the KX32F103 (64 KiB flash, 1 KiB pages), run by the
@ ZYN-Link probe from target SRAM at 0x20000000. The probe calls an entry
@ with r0..r2 as arguments, sp at 0x20001000, r9 at 0x20000C00 and lr at the
@ BKPT in the first halfword (0x20000001), and reads the result from r0
@ (0 = success). Data to program is staged at 0x20000400.
@
@ Entry points (offsets fixed by the routine descriptor):
@   0x020 Init(adr, clk, fnc)        unlock the flash controller
@   0x064 UnInit(fnc)                lock it again
@   0x076 EraseChip()                mass erase
@   0x0B2 EraseSector(adr)           erase the 1 KiB page holding adr
@   0x1BA ProgramPage(adr, sz, buf)  program sz bytes, halfword by halfword
@
@ Regenerate the bytes in kx32f103_flash_routine.cpp with
@ linkutility/core/flash_routine/regenerate.sh (needs binutils-arm-none-eabi).

        .syntax unified
        .cpu cortex-m3
        .thumb
        .text

        .equ FLASH_BASE, 0x40022000
        .equ FLASH_KEYR, 0x04
        .equ FLASH_SR,   0x0C
        .equ FLASH_CR,   0x10
        .equ FLASH_AR,   0x14
        .equ KEY1,       0x45670123
        .equ KEY2,       0xCDEF89AB
        .equ SR_BSY,     0x01
        .equ SR_ERRORS,  0x14          @ PGERR | WRPRTERR
        .equ SR_CLEAR,   0x34          @ EOP | WRPRTERR | PGERR
        .equ CR_PG,      0x01
        .equ CR_PER,     0x02
        .equ CR_MER,     0x04
        .equ CR_STRT,    0x40
        .equ CR_LOCK,    0x80
        .equ IWDG_KR,    0x40003000
        .equ IWDG_RELOAD, 0xAAAA

start:
        bkpt    #0                      @ every entry returns here
        b       start

@ wait_ready: waits while the controller is busy, keeping the independent
@ watchdog fed; returns r0 = error flags of SR (cleared afterwards).
@ Uses r0, r1, r3; r2 = FLASH_BASE on entry.
        .org    0x004
wait_ready:
        ldr     r3, =IWDG_KR
        ldr     r1, =IWDG_RELOAD
1:      str     r1, [r3]
        ldr     r0, [r2, #FLASH_SR]
        tst     r0, #SR_BSY
        bne     1b
        and     r0, r0, #SR_ERRORS
        movs    r1, #SR_CLEAR
        str     r1, [r2, #FLASH_SR]
        bx      lr

        .org    0x020
Init:
        ldr     r2, =FLASH_BASE
        ldr     r1, =KEY1
        str     r1, [r2, #FLASH_KEYR]
        ldr     r1, =KEY2
        str     r1, [r2, #FLASH_KEYR]
        movs    r1, #SR_CLEAR
        str     r1, [r2, #FLASH_SR]
        ldr     r0, [r2, #FLASH_CR]
        ands    r0, r0, #CR_LOCK        @ 0 when the unlock took
        bx      lr

        .org    0x064
UnInit:
        ldr     r2, =FLASH_BASE
        ldr     r1, [r2, #FLASH_CR]
        orr     r1, r1, #CR_LOCK
        str     r1, [r2, #FLASH_CR]
        movs    r0, #0
        bx      lr

        .org    0x076
EraseChip:
        push    {r4, lr}
        ldr     r2, =FLASH_BASE
        ldr     r1, [r2, #FLASH_CR]
        orr     r1, r1, #CR_MER
        str     r1, [r2, #FLASH_CR]
        orr     r1, r1, #CR_STRT
        str     r1, [r2, #FLASH_CR]
        bl      wait_ready
        ldr     r1, [r2, #FLASH_CR]
        bic     r1, r1, #CR_MER
        str     r1, [r2, #FLASH_CR]
        pop     {r4, pc}

        .org    0x0B2
EraseSector:
        push    {r4, lr}
        mov     r4, r0
        ldr     r2, =FLASH_BASE
        ldr     r1, [r2, #FLASH_CR]
        orr     r1, r1, #CR_PER
        str     r1, [r2, #FLASH_CR]
        str     r4, [r2, #FLASH_AR]
        orr     r1, r1, #CR_STRT
        str     r1, [r2, #FLASH_CR]
        bl      wait_ready
        ldr     r1, [r2, #FLASH_CR]
        bic     r1, r1, #CR_PER
        str     r1, [r2, #FLASH_CR]
        pop     {r4, pc}
        .ltorg

        .org    0x1BA
ProgramPage:
        push    {r4, r5, r6, lr}
        mov     r4, r0                  @ flash address
        adds    r5, r1, #1
        bic     r5, r5, #1              @ size rounded up to halfwords
        mov     r6, r2                  @ source buffer
        ldr     r2, =FLASH_BASE
1:      cbz     r5, 2f
        ldr     r1, [r2, #FLASH_CR]
        orr     r1, r1, #CR_PG
        str     r1, [r2, #FLASH_CR]
        ldrh    r1, [r6], #2
        strh    r1, [r4], #2
        bl      wait_ready
        ldr     r1, [r2, #FLASH_CR]
        bic     r1, r1, #CR_PG
        str     r1, [r2, #FLASH_CR]
        cbnz    r0, 3f                  @ programming or protection error
        subs    r5, r5, #2
        b       1b
2:      movs    r0, #0
3:      pop     {r4, r5, r6, pc}
        .ltorg

        .org    0x234
