#!/usr/bin/env bash
# Whole-process figures of kel_cli_agent, run inside the simulated node:
#
#   tests/simnode/simnode -- bench/agent_idle_scale.sh build/agent/kel_cli_agent \
#       [--idle SECONDS] [--scale N]...
#
# Idle: on the active route processor, after one request, over SECONDS
# (default 120): CPU ticks and context switches summed over every thread,
# resident size and thread count. Goals: 0 ticks, 0 switches, at most
# 3 MiB, 2 threads.
#
# Scale: N requests of one router CLI command placed in the request folder
# before start (default N = 10 and 1000); the cost per request is the time
# from the first to the N-th execution-log entry over N - 1. The command
# has a " -n " option, which the shell-command test does not search the
# file system for. Goal: the cost at the largest N at most 1.2 times the
# cost at the smallest.
set -uo pipefail

agent=${1:?usage: $0 AGENT [--idle SECONDS] [--scale N]...}
shift
idle_seconds=120
sizes=()
while (($#)); do
  case $1 in
    --idle) idle_seconds=$2; shift 2 ;;
    --scale) sizes+=("$2"); shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
((${#sizes[@]})) || sizes=(10 1000)

request_dir=/misc/disk1/norla_support/tqrs
exec_log=/var/log/kel-tqrs-execution.log
clk_tck=$(getconf CLK_TCK)
rc=0

wipe() {
  rm -rf /misc/disk1/* /misc/disk1/.[!.]* "$exec_log" /var/run/kel_cli_agent.pid
}

# The agent's pids start past the single-instance guard's bound of 200.
while (($(sh -c 'echo $$') < 300)); do :; done

log_entries() {
  if [[ -f $exec_log ]]; then wc -l <"$exec_log"; else echo 0; fi
}

now_ms() { date +%s%3N; }

# "TICKS SWITCHES RSS_KIB THREADS" of process $1, summed over its threads.
usage_of() {
  local pid=$1 ticks switches=0 rss threads task v n
  read -r -a stat <"/proc/$pid/stat"
  # Fields after the command name: utime and stime are fields 14 and 15.
  ticks=$((stat[13] + stat[14]))
  for task in /proc/"$pid"/task/*; do
    while read -r n v; do
      case $n in
        voluntary_ctxt_switches: | nonvoluntary_ctxt_switches:)
          switches=$((switches + v)) ;;
      esac
    done <"$task/status"
  done
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
  echo "$ticks $switches $rss $threads"
}

drop() {  # drop NAME ID
  printf '{"%s": {"commands": "show controllers -n all"}}' "$2" \
    >"/misc/disk1/.$1"
  mv "/misc/disk1/.$1" "$request_dir/$1"
}

# ---------------------------------------------------------------------------
echo "== idle: active node, after one request, ${idle_seconds} s"
wipe
"$agent" >/tmp/idle.out 2>&1 &
pid=$!
for _ in $(seq 100); do [[ -d $request_dir ]] && break; sleep 0.1; done
sleep 1
drop idle.json IDLE
for _ in $(seq 600); do (($(log_entries) >= 1)) && break; sleep 0.1; done
if (($(log_entries) < 1)); then
  echo "the request was not served"; rc=1
else
  sleep 5  # the request's last children end
  read -r t0 s0 _ _ < <(usage_of "$pid")
  sleep "$idle_seconds"
  read -r t1 s1 rss threads < <(usage_of "$pid")
  ticks=$((t1 - t0))
  switches=$((s1 - s0))
  echo "cpu ticks: $ticks (1 tick = 1/$clk_tck s; goal 0)"
  echo "context switches: $switches (goal 0)"
  echo "resident size: $rss KiB (goal <= 3072)"
  echo "threads: $threads (goal 2)"
  ((ticks == 0 && switches == 0 && rss <= 3072 && threads == 2)) ||
    echo "idle goal missed"
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

# ---------------------------------------------------------------------------
declare -A cost_us
for n in "${sizes[@]}"; do
  echo "== scale: $n requests placed before start"
  wipe
  mkdir -p "$request_dir"
  for ((i = 1; i <= n; i++)); do
    printf -v name 'r%05d.json' "$i"
    printf '{"R%05d": {"commands": "show controllers -n all"}}' "$i" \
      >"$request_dir/$name"
  done
  "$agent" >/tmp/scale.out 2>&1 &
  pid=$!
  first=
  last=
  deadline=$(($(date +%s) + 60 + n * 5))
  while (($(date +%s) < deadline)); do
    count=$(log_entries)
    if [[ -z $first ]] && ((count >= 1)); then first=$(now_ms); fi
    if ((count >= n)); then last=$(now_ms); break; fi
    sleep 0.02
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [[ -z $last ]]; then
    echo "only $(log_entries) of $n requests served in time"; rc=1
    continue
  fi
  cost_us[$n]=$(((last - first) * 1000 / (n - 1)))
  printf 'per-request cost: %d.%03d ms\n' $((cost_us[$n] / 1000)) \
    $((cost_us[$n] % 1000))
done
small=${sizes[0]}
large=${sizes[-1]}
if [[ -n ${cost_us[$small]:-} && -n ${cost_us[$large]:-} && $small != "$large" ]]; then
  ratio=$((cost_us[$large] * 100 / cost_us[$small]))
  printf 'cost at %d / cost at %d: %d.%02d (goal <= 1.20)\n' "$large" "$small" \
    $((ratio / 100)) $((ratio % 100))
fi
exit "$rc"
