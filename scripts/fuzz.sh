#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET ...]
#
# SECONDS per target (default 60); 0 only replays the seeds and the inputs of
# former findings once. Without TARGET names every fuzz/<wing>/<name>/ is run.
# FUZZ_PARALLEL=n runs n targets at a time (default 1: the machine is shared).
#
# Each run starts from the committed seeds (fuzz/<wing>/<name>/korpus) and the
# inputs of former findings (fuzz/<wing>/<name>/regression), and keeps what it learns in
# build/fuzz/arbeit/<name>, so a later run goes on from there. Its output is
# in build/fuzz/protokoll/<name>.log. A finding ends that target's run; its
# input lies in build/fuzz/funde/ and the script fails. The table at the end
# gives runs, executions per second, coverage (cov: edges, ft: features) and
# the corpus size per target.
set -euo pipefail
cd "$(dirname "$0")/.."

sekunden=${1:-60}
shift || true
parallel=${FUZZ_PARALLEL:-1}

if [ $# -gt 0 ]; then
  ziele=("$@")
else
  ziele=()
  for d in fuzz/*/*/; do
    name=$(basename "$d")
    ls "$d"*.cpp >/dev/null 2>&1 && ziele+=("$name")
  done
fi

cmake --preset fuzz >/dev/null
cmake --build build/fuzz --target $(printf 'fuzz_%s ' "${ziele[@]}") -j 2

mkdir -p build/fuzz/arbeit build/fuzz/protokoll build/fuzz/funde

lauf() {
  local name=$1
  local arbeit=build/fuzz/arbeit/$name
  local protokoll=build/fuzz/protokoll/$name.log
  local quellen=("$arbeit")
  mkdir -p "$arbeit"
  local ordner
  ordner=$(ls -d fuzz/*/"$name")
  for extra in "$ordner"/korpus "$ordner"/regression; do
    [ -d "$extra" ] && quellen+=("$extra")
  done
  local optionen=(-print_final_stats=1 -artifact_prefix="build/fuzz/funde/$name-")
  if [ "$sekunden" -eq 0 ]; then
    optionen+=(-runs=0)
  else
    optionen+=(-max_total_time="$sekunden" -timeout=10 -rss_limit_mb=2048)
  fi
  if build/fuzz/fuzz_"$name" "${optionen[@]}" "${quellen[@]}" >"$protokoll" 2>&1; then
    echo ok >"$protokoll.ergebnis"
  else
    echo FUND >"$protokoll.ergebnis"
  fi
}

laufend=0
for name in "${ziele[@]}"; do
  echo "== fuzz_$name: ${sekunden} s"
  lauf "$name" &
  laufend=$((laufend + 1))
  if [ "$laufend" -ge "$parallel" ]; then
    wait -n || true
    laufend=$((laufend - 1))
  fi
done
wait || true

status=0
printf '\n%-14s %8s %10s %8s %8s %8s %8s  %s\n' Ziel Sekunden Läufe 'exec/s' cov ft Korpus Ergebnis
for name in "${ziele[@]}"; do
  protokoll=build/fuzz/protokoll/$name.log
  ergebnis=$(cat "$protokoll.ergebnis" 2>/dev/null || echo '?')
  [ "$ergebnis" = ok ] || status=1
  laeufe=$(sed -n 's/^stat::number_of_executed_units: *//p' "$protokoll" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$protokoll" | tail -1)
  zeile=$(grep -E '^#[0-9]+.*cov: ' "$protokoll" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$zeile")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$zeile")
  korpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$zeile")
  printf '%-14s %8s %10s %8s %8s %8s %8s  %s\n' "$name" "$sekunden" "${laeufe:--}" "${rate:--}" \
    "${cov:--}" "${ft:--}" "${korpus:--}" "$ergebnis"
  if [ "$ergebnis" != ok ]; then
    grep -E 'ERROR|Eigenschaft|runtime error|Test unit written' "$protokoll" | head -5 | sed 's/^/    /'
  fi
done
exit $status
