#!/usr/bin/env bash
# Compares the calculation rate of two kaldo builds (say, with and without the
# hardening flags) side by side: both run at the same moment, each pinned to a
# core of its own, in a private tmux server; the growth of each one's "Current
# Pass:" over the same 10-second window, 8 calculations a pass, is its rate.
# The two cores swap every round, so a slow core or a busy neighbour hits both.
# Prints each round and the median of B's rate as a share of A's.
# Usage: side_by_side_builds.sh KALDO_A KALDO_B [CORE CORE]...   (default cores: 1 2)
set -euo pipefail

a=$(realpath "${1:?usage: $0 KALDO_A KALDO_B [CORE CORE]...}")
b=$(realpath "${2:?usage: $0 KALDO_A KALDO_B [CORE CORE]...}")
shift 2
cores=("$@")
[[ ${#cores[@]} -gt 0 ]] || cores=(1 2)
(( ${#cores[@]} % 2 == 0 )) || { echo "cores come in pairs" >&2; exit 2; }
command -v tmux >/dev/null || { echo "needs tmux" >&2; exit 1; }

socket="kaldo-side-by-side-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true' EXIT
passes() { tmux -L "$socket" capture-pane -p -t "$1" | sed -n 's/^Current Pass: *\([0-9]*\).*/\1/p'; }
now() { date +%s.%N; }

shares=()
for ((i = 0; i < ${#cores[@]}; i += 2)); do
  for order in straight swapped; do
    core_a=${cores[i]} core_b=${cores[i + 1]}
    [[ $order == straight ]] || { core_a=${cores[i + 1]}; core_b=${cores[i]}; }
    tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 -s bench -n a "TZ=UTC0 taskset -c $core_a $a"
    tmux -L "$socket" new-window -t bench: -n b "TZ=UTC0 taskset -c $core_b $b"
    sleep 3  # both past their start
    t0=$(now) a0=$(passes bench:a) b0=$(passes bench:b)
    sleep 10
    t1=$(now) a1=$(passes bench:a) b1=$(passes bench:b)
    tmux -L "$socket" kill-server
    share=$(python3 -c "print(f'{100 * ($b1 - $b0) / ($a1 - $a0):.2f}')")
    python3 -c "print(f'A on core $core_a: {8 * ($a1 - $a0) / ($t1 - $t0):8.0f} calc/s   B on core $core_b: {8 * ($b1 - $b0) / ($t1 - $t0):8.0f} calc/s   B/A $share %')"
    shares+=("$share")
  done
done
python3 -c "import statistics, sys; s = [float(x) for x in sys.argv[1:]]; print(f'B/A median {statistics.median(s):.2f} % over {len(s)} rounds, {min(s):.2f} to {max(s):.2f} %')" "${shares[@]}"
