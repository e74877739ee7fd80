#!/bin/bash
# Checks of tests/simnode/simnode made from the host, one case per ctest
# entry:
#
#   tests/e2e/simnode_host_test.sh CASE
#
# CASE: cmdline selftest pollution status keep bind env absent usage nsfail
#       disksize
set -u

e2e=$(cd "${BASH_SOURCE[0]%/*}" && pwd -P)
simnode=$e2e/../simnode/simnode
profiles=$e2e/../simnode/profiles
work=$(mktemp -d "${TMPDIR:-/tmp}/simnode_host_test.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}
expect() {
  [[ $2 == "$3" ]] || fail "$1: got $(printf %q "$2"), want $(printf %q "$3")"
}
expect_contains() {
  [[ $2 == *"$3"* ]] || fail "$1: $(printf %q "$2") does not contain $(printf %q "$3")"
}

# sim ARG...: runs simnode; sets out, err and rc.
sim() {
  out=$("$simnode" "$@" 2>"$work/stderr")
  rc=$?
  err=$(<"$work/stderr")
  # 125 is simnode's own failure; show why, since most cases do not expect it.
  if ((rc == 125)) && [[ ${expect_failure-} != 1 ]]; then
    fail "simnode $*: $err"
  fi
}

case_cmdline() {
  "$simnode" -- cat /proc/cmdline >"$work/cmdline" || fail "simnode -- cat /proc/cmdline: status $?"
  cmp -s "$work/cmdline" "$profiles/vq-rp0/cmdline" ||
    fail "/proc/cmdline is $(printf %q "$(<"$work/cmdline")"), not the profile's"
  "$simnode" -- cat /proc/cpuinfo >"$work/cpuinfo"
  cmp -s "$work/cpuinfo" "$profiles/vq-rp0/cpuinfo" || fail "/proc/cpuinfo is not the profile's"
}

case_selftest() {
  "$simnode" --setenv HOST_PIDNS "$(readlink /proc/self/ns/pid)" \
    --setenv HOST_NETNS "$(readlink /proc/self/ns/net)" \
    --setenv HOST_UTSNS "$(readlink /proc/self/ns/uts)" \
    -- bash "$e2e/simnode_selftest.sh" || fail "self-test in the sandbox: status $?"
}

# The sandbox's own paths must never appear on the host. Only paths that
# did not exist before are checked, so a developer machine that has /opt
# or /misc of its own does not fail.
case_pollution() {
  local paths=(/misc /misc/disk1 /pkg /opt/norla /simnode /harddisk: /.host /var/run/x)
  local before=() p
  for p in "${paths[@]}"; do
    [[ -e $p || -L $p ]] || before+=("$p")
  done
  export TMPDIR=$work/tmp
  mkdir -p "$TMPDIR"
  local writes='echo x >/harddisk:/a; echo y >/misc/disk1/b; : >/tmp/c; : >/root/d
    : >/var/log/e; : >/var/run/x; /pkg/bin/logger m; /sbin/ip netns exec vqnns true'
  sim -- bash -c "$writes"
  expect "plain run" "$rc" 0
  sim --keep "$work/keep" -- bash -c "$writes"
  expect "run with --keep" "$rc" 0
  sim --profile vq-rp0 -- bash -c "$writes; exit 3"
  expect "failing run" "$rc" 3

  # A sandbox ended by TERM still removes its staging folder.
  "$simnode" -- sleep 30 &
  local pid=$! i
  for ((i = 0; i < 100; i++)); do
    [[ -n $(compgen -G "$TMPDIR/simnode.*/bwrap-status") ]] && break
    sleep 0.05
  done
  sleep 0.2
  kill -TERM "$pid"
  wait "$pid"
  expect "status after TERM" "$?" 143

  for p in "${before[@]}"; do
    [[ ! -e $p && ! -L $p ]] || fail "$p was created on the host"
  done
  local left=("$TMPDIR"/*)
  [[ ! -e ${left[0]} ]] || fail "staging folders left behind: ${left[*]}"
}

case_status() {
  sim -- true
  expect "true" "$rc" 0
  sim -- bash -c 'exit 7'
  expect "exit 7" "$rc" 7
  sim -- bash -c 'kill -KILL $$'
  expect "killed" "$rc" 137
  sim -- /no/such/program
  expect "missing program" "$rc" 1
  out=$(printf 'in\n' | "$simnode" -- cat)
  expect "standard input" "$out" in
}

case_keep() {
  local keep=$work/keep
  sim --keep "$keep" -- bash -c 'echo kept >/harddisk:/f; /pkg/bin/logger first'
  expect "first run" "$rc" 0
  expect "disk1 file" "$(<"$keep/disk1/f")" kept
  expect "journal" "$(<"$keep/journal")" \
    "/pkg/bin/logger"$'\t'1$'\t'"first"$'\t'"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
  [[ -f $keep/stage/.simnode-stage && -x $keep/stage/pkg/bin/logger ]] ||
    fail "staging folder not kept in $keep/stage"

  # The next run starts with the kept disk and a fresh journal.
  sim --keep "$keep" -- bash -c 'cat /misc/disk1/f; env -i /usr/bin/logger second'
  expect "second run" "$out:$rc" kept:0
  expect "fresh journal" "$(<"$keep/journal")" "/usr/bin/logger"$'\t'1$'\t'second

  # A stage folder that simnode did not make is never removed.
  mkdir -p "$work/other/stage"
  : >"$work/other/stage/precious"
  expect_failure=1 sim --keep "$work/other" -- true
  expect "foreign stage folder" "$rc" 125
  expect_contains "foreign stage message" "$err" "was not made by simnode"
  [[ -e $work/other/stage/precious ]] || fail "a foreign stage folder was removed"
}

case_bind() {
  mkdir -p "$work/b1" "$work/b2"
  echo host >"$work/b2/in"
  sim --bind "$work/b1" --bind "$work/b2" -- bash -c \
    "cat '$work/b2/in' >'$work/b1/out'; : >'$work/b2/new'"
  expect "bind run" "$rc" 0
  expect "written through --bind" "$(<"$work/b1/out")" host
  [[ -e $work/b2/new ]] || fail "second --bind folder not writable"
  (cd "$work" && "$simnode" --bind b1 -- touch "$work/b1/relative") ||
    fail "relative --bind: status $?"
  [[ -e $work/b1/relative ]] || fail "relative --bind folder not bound"
  expect_failure=1 sim --bind "$work/missing" -- true
  expect "missing --bind folder" "$rc" 125
  expect_failure=1 sim --bind / -- true
  expect "--bind /" "$rc" 125
}

case_env() {
  # Started in a folder that the sandbox has (the repository's), the
  # command stays there and PWD says so.
  out=$(cd "$e2e" && SECRET=leak HOME=/elsewhere "$simnode" --setenv FOO 'a b' \
    --setenv EMPTY '' -- /usr/bin/env | LC_ALL=C sort)
  expect "environment" "$out" "EMPTY=
FOO=a b
HOME=/root
LANG=C.UTF-8
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
PWD=$e2e"
  expect_failure=1 sim --setenv 'BAD NAME' x -- true
  expect "bad variable name" "$rc" 125
}

case_absent() {
  local profile=$work/profile
  cp -R "$profiles/vq-rp0" "$profile"
  printf '%s\n' '# a host-OS node' '' /pkg/bin/hostname /usr/bin/logger \
    /opt/norla/dorimane >"$profile/absent"
  sim --profile "$profile" -- bash -c '
    for p in /pkg/bin/hostname /usr/bin/logger /opt/norla/dorimane; do
      [[ -e $p ]] && echo "present: $p"
    done
    for p in /pkg/bin/logger /sbin/ip /usr/bin/env; do
      [[ -x $p ]] || echo "missing: $p"
    done'
  expect "absent tools" "$out:$rc" :0

  # Paths outside the simulated folders, and paths inside a folder that is
  # a link to the host's (removing them would reach the host).
  local bad host_dirs=(/etc/*/)
  for bad in /usr/lib/x /pkg/../etc/passwd relative "${host_dirs[0]%/}/x"; do
    printf '%s\n' "$bad" >"$profile/absent"
    expect_failure=1 sim --profile "$profile" -- true
    expect "absent $bad" "$rc" 125
  done
  expect_contains "absent path in a host folder" "$err" "lies in a host folder"
}

case_usage() {
  local args
  for args in "" "--bogus -- true" "--profile" "--profile nope -- true" \
    "--keep" "--setenv A -- true"; do
    # shellcheck disable=SC2086
    expect_failure=1 sim $args
    expect "simnode $args" "$rc" 125
    [[ $err == simnode:* ]] || fail "simnode $args: no message, stderr $(printf %q "$err")"
  done
  out=$("$simnode" --help 2>&1)
  expect_contains "--help" "$out" "--profile NAME"
}

# --disk-size: /misc/disk1 (and /harddisk:) holds exactly that much; a
# write beyond it fails with no space left, and freeing space lets the next
# write through.
case_disksize() {
  local fill='
    df -B1 --output=size /misc/disk1 | tail -n 1 | tr -d " "
    head -c 300000 /dev/zero >/harddisk:/big 2>/tmp/err; echo "big:$?"
    grep -c "No space left on device" /tmp/err
    stat -c %s /misc/disk1/big
    rm /misc/disk1/big
    head -c 100000 /dev/zero >/misc/disk1/small; echo "small:$?"
    df -B1 --output=size /tmp | tail -n 1 | tr -d " "'
  local size want
  for size in 262144:262144 256K:262144 1M:1048576; do
    want=${size#*:}
    sim --disk-size "${size%%:*}" -- bash -c "$fill"
    mapfile -t lines <<<"$out"
    expect "$size: status" "$rc" 0
    expect "$size: disk size" "${lines[0]-}" "$want"
    if ((want < 300000)); then
      expect "$size: overfilling write" "${lines[1]-}:${lines[2]-}:${lines[3]-}" "big:1:1:$want"
    else
      expect "$size: write that fits" "${lines[1]-}:${lines[3]-}" "big:0:300000"
    fi
    expect "$size: write after freeing" "${lines[4]-}" small:0
    ((${lines[5]-0} > want)) || fail "$size: /tmp is no bigger than the disk: ${lines[5]-}"
  done

  local bad
  for bad in 0 -1 1T 1.5M 10k '' 1000000000 abc; do
    expect_failure=1 sim --disk-size "$bad" -- true
    expect "--disk-size '$bad'" "$rc" 125
    expect_contains "--disk-size '$bad' message" "$err" "bad --disk-size"
  done
  expect_failure=1 sim --keep "$work/keep" --disk-size 1M -- true
  expect "--disk-size with --keep" "$rc" 125
  expect_contains "--disk-size with --keep message" "$err" "cannot be combined"
}

# A bwrap that cannot create namespaces (as in a container that forbids
# them) gives a message that says so, not a bare status.
case_nsfail() {
  mkdir -p "$work/bin"
  printf '%s\n' '#!/bin/bash' \
    'echo "bwrap: Creating new namespace failed: Operation not permitted" >&2' \
    'exit 1' >"$work/bin/bwrap"
  chmod +x "$work/bin/bwrap"
  expect_failure=1 PATH=$work/bin:$PATH sim -- true
  expect "status" "$rc" 125
  expect_contains "message" "$err" "could not create the sandbox's namespaces"
  expect_contains "bwrap's own message" "$err" "Creating new namespace failed"
}

case ${1-} in
  cmdline | selftest | pollution | status | keep | bind | env | absent | usage | nsfail | disksize)
    "case_$1"
    ;;
  *)
    echo "usage: $0 cmdline|selftest|pollution|status|keep|bind|env|absent|usage|nsfail|disksize" >&2
    exit 2
    ;;
esac
if ((failures)); then
  echo "simnode $1: $failures check(s) failed" >&2
  exit 1
fi
echo "simnode $1: passed"
