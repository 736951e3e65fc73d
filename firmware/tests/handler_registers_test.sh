#!/bin/sh
# The check that keeps library code off the AVR handler's registers (handler_registers.awk):
# it passes the real image, and fails a disassembly where code the firmware did not compile
# names one of r2..r17, as libgcc or avr-libc code would if it ever came to use them.
set -u
awk_script=$1
image=$2
objdump=$3
fail() { echo "FAIL: $*"; exit 1; }

"$objdump" -d "$image" | awk -f "$awk_script" || fail "the real image"

clean='00005780 <__mulsi3>:
    5780:	db 01       	movw	r26, r22
    5782:	8f 93       	push	r24
00005790 <main>:
    5790:	1f 01       	movw	r2, r30'
printf '%s\n' "$clean" | awk -f "$awk_script" >/dev/null || fail "library code on r18..r31 and main on r2"

for line in '    5782:	0f 93       	push	r16' '    5782:	fe 2d       	mov	r31, r14' \
    '    5782:	11 e0       	ldi	r17, 0x01	; 1' '    5782:	1f 01       	movw	r2, r30'; do
    planted=$(printf '%s\n%s\n' '000057f4 <eeprom_read_dword>:' "$line")
    printf '%s\n' "$planted" | awk -f "$awk_script" >/dev/null && fail "missed: $line"
done
echo "ok"
