# The AVR image's pin-change handler keeps its counts in r2..r17, which the compiler is told
# never to use; code it did not compile (libgcc, avr-libc) knows nothing of that. Reads the
# image's disassembly and fails if any such code names one of them: only the firmware's own
# functions (main, the handler and its mixes, C++ names) and the start-up that runs before
# main sets them may.
/^[0-9a-f]+ <[^>]+>:$/ {
    fn = $2
    gsub(/[<>:]/, "", fn)
    ours = fn == "main" || fn ~ /^__vector_/ || fn ~ /^adapter_/ || fn ~ /^_Z/ ||
           fn == "__do_copy_data" || fn == "__do_clear_bss" || fn == "__vectors" || fn ~ /^__ctors/
    next
}
/^ +[0-9a-f]+:\t/ && !ours {
    n = split($0, field, "\t")
    operands = field[n]
    if (operands ~ /^;/) operands = field[n - 1]  # the disassembler's comment
    if (operands ~ /(^|[^0-9a-z])r([2-9]|1[0-7])([^0-9]|$)/) {
        print "handler register used outside the firmware's code, in " fn ": " $0
        bad = 1
    }
}
END { exit bad }
