# Sourced by every benchmark: runs ours and the reference alternately in pairs, and ends the
# output with the verdict line (see verdict.py for the goal kinds and the spread).
bench_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# bench_verdict LABEL UNIT KIND GOAL < FIGURES: prints the spread and then
# "LABEL: <ours> UNIT[, reference <figure> UNIT, ratio <r>]; goal <kind> <goal>: met|missed".
bench_verdict() {
  python3 "$bench_support/verdict.py" verdict "$@"
}

# bench_pairs FILE MIN MAX KIND GOAL OURS [REFERENCE]: runs the commands OURS and REFERENCE (each
# prints its figure as its last line) alternately, the first of each pair swapping, so that a
# machine growing busier or quieter weighs on both alike. Appends "OURS REFERENCE" per pair to
# FILE and stops after MIN pairs once the median's interval lies on one side of the goal, or at
# MAX pairs. Without REFERENCE it repeats OURS alone.
bench_pairs() {
  local file=$1 min=$2 max=$3 kind=$4 goal=$5 ours=$6 reference=${7:-} pair mine theirs
  for pair in $(seq "$max"); do
    bench_run=$pair
    if [ -z "$reference" ]; then
      mine=$(eval "$ours" | tail -n1)
      echo "run $pair: $mine"
      echo "$mine" >>"$file"
    else
      if [ $((pair % 2)) = 1 ]; then
        mine=$(eval "$ours" | tail -n1)
        theirs=$(eval "$reference" | tail -n1)
      else
        theirs=$(eval "$reference" | tail -n1)
        mine=$(eval "$ours" | tail -n1)
      fi
      echo "pair $pair: ours $mine, reference $theirs"
      echo "$mine $theirs" >>"$file"
    fi
    if [ "$pair" -ge "$min" ] &&
      python3 "$bench_support/verdict.py" settled "$kind" "$goal" <"$file"; then
      break
    fi
  done
}

# bench_result_of COMMAND...: runs a benchmark program that ends with "result: <figure> <unit>"
# and prints the figure alone, as bench_pairs wants it. The program's other lines go to standard
# error on the first run only (later runs show as bench_pairs's lines).
bench_result_of() {
  local out
  out=$("$@")
  [ "${bench_run:-1}" != 1 ] || grep -v '^result: ' <<<"$out" >&2 || true
  sed -n 's/^result: \([^ ]*\).*/\1/p' <<<"$out" | tail -n1
}

# bench_elapsed_ms COMMAND...: runs the command, its output thrown away, and prints its wall time
# in milliseconds.
bench_elapsed_ms() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v now="$EPOCHREALTIME" -v start="$start" 'BEGIN { printf "%.1f\n", (now - start) * 1000 }'
}
