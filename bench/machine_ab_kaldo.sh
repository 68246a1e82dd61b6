#!/bin/sh
# Two builds of kaldo side by side in one run of kaldo_machine_bench: the
# launcher starts this as its kaldo, and it starts KALDO_AB_EVEN on the even
# CPUs and KALDO_AB_ODD on the odd ones, each with the command line the
# launcher gave. Each instance is still measured against the bare loop on its
# own CPU in the same phases, so the two builds' ratios come from the same
# minutes of the same machine; a second run with the two swapped takes the
# CPUs' own differences out.
#   KALDO_MACHINE_KALDO=bench/machine_ab_kaldo.sh KALDO_AB_EVEN=old/kaldo \
#     KALDO_AB_ODD=new/kaldo KALDO_MACHINE_DEBUG=1 build/bench/bench/kaldo_machine_bench
case "$1" in
  --help|-h|--version|-V) exec "${KALDO_AB_EVEN:?}" "$@" ;;
esac
cpu=
previous=
for argument in "$@"; do
  case "$previous" in --cpu) cpu=$argument ;; esac
  previous=$argument
done
[ -n "$cpu" ] || cpu=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
case "$cpu" in
  *[!0-9]*|'') echo "machine_ab_kaldo.sh: no one CPU in '$cpu'" >&2; exit 2 ;;
esac
if [ $((cpu % 2)) -eq 0 ]; then exec "${KALDO_AB_EVEN:?}" "$@"; else exec "${KALDO_AB_ODD:?}" "$@"; fi
