#!/bin/bash
# Checks, from inside the simulated node (profile vq-rp0), what the
# end-to-end tests rely on: the private root, the fresh /proc, and that
# every stand-in answers from the profile and journals its call exactly.
#
#   tests/simnode/simnode --setenv HOST_PIDNS "$(readlink /proc/self/ns/pid)" \
#       --setenv HOST_NETNS "$(readlink /proc/self/ns/net)" \
#       --setenv HOST_UTSNS "$(readlink /proc/self/ns/uts)" \
#       -- bash tests/e2e/simnode_selftest.sh
set -u

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# expect NAME GOT WANT
expect() {
  [[ $2 == "$3" ]] || fail "$1: got $(printf %q "$2"), want $(printf %q "$3")"
}

# Sets REPLY to its arguments joined by TAB: the expected journal line, each
# field given in its escaped form.
fields() {
  local IFS=$'\t'
  REPLY="$*"
}

JOURNAL=/simnode/journal
journal_lines() {
  mapfile -t lines <"$JOURNAL"
}

# expect_journal NAME FIELD...: the last journal line is exactly FIELDs.
expect_journal() {
  local name=$1
  shift
  fields "$@"
  journal_lines
  expect "$name: journal" "${lines[${#lines[@]} - 1]-<empty journal>}" "$REPLY"
}

# run CMD...: sets out (standard output) and rc.
run() {
  out=$("$@")
  rc=$?
}

# A clean environment for the stand-ins, so that journal lines are exact.
P=PATH=/usr/bin:/bin

echo "== the private root"
[[ ! -s $JOURNAL ]] || fail "the journal is not empty at the start"
expect "/harddisk: link" "$(readlink /harddisk:)" /misc/disk1
echo through-link >/harddisk:/selftest && expect "/harddisk: write" \
  "$(</misc/disk1/selftest)" through-link
for d in /misc/disk1 /var/run /var/log /tmp /root; do
  { : >"$d/.selftest"; } 2>/dev/null || fail "$d is not writable"
done
for d in /usr/bin /sbin /etc /pkg/bin /opt/norla /usr/lib /simnode; do
  { : >"$d/.selftest"; } 2>/dev/null && fail "$d is writable"
done
[[ -w $JOURNAL ]] || fail "$JOURNAL is not writable"
expect "id" "$(id -un)" root
expect "version file" "$(grep -c QBN-41877 /etc/show_version.txt)" 1
grep -q '^root:' /etc/passwd || fail "/etc/passwd is not the host's"

echo "== /proc"
if [[ -z ${HOST_PIDNS-} ]]; then
  fail "HOST_PIDNS not given: cannot tell the sandbox's pid namespace from the host's"
else
  own=$(readlink /proc/self/ns/pid)
  [[ $own != "$HOST_PIDNS" ]] || fail "the sandbox shares the host's pid namespace"
  expect "pid namespace of /proc/1" "$(readlink /proc/1/ns/pid)" "$own"
fi
expect "cmdline" "$(</proc/cmdline)" \
  "BOOT_IMAGE=/boot/vq platform=gorvit boardtype=RP vmtype=vq-vm _platformtype=fixed quiet"
grep -q '^model name' /proc/cpuinfo || fail "/proc/cpuinfo has no model name"
grep -Eq 'model\s+name\s+:\s+VVQ' /proc/cpuinfo && fail "/proc/cpuinfo is the virtual router's"

echo "== no way out to the host"
# A sysctl or a cache drop from a test must not reach the host's kernel.
for f in /proc/sys/vm/drop_caches /proc/sys/kernel/hostname /proc/sys/net/ipv4/ip_forward; do
  [[ -e $f ]] || continue
  [[ -w $f ]] && fail "$f is writable"
done
grep -Eq '^[0-9]+ [0-9]+ [^ ]+ [^ ]+ /proc/sys ro,' /proc/self/mountinfo ||
  fail "/proc/sys is not mounted read-only"
# Its own network, loopback only: the host's scp or ssh reach no peer.
expect "network interfaces" "$(awk 'NR > 2 { sub(/:$/, "", $1); print $1 }' /proc/net/dev)" lo
# Its own host name, the node's.
expect "uname -n" "$(/usr/bin/uname -n)" node0_RP0_CPU0
for ns in net uts; do
  var=HOST_${ns^^}NS
  if [[ -z ${!var-} ]]; then
    fail "$var not given: cannot tell the sandbox's $ns namespace from the host's"
  else
    [[ $(readlink /proc/self/ns/$ns) != "${!var}" ]] ||
      fail "the sandbox shares the host's $ns namespace"
  fi
done

echo "== /pkg/bin/hostname"
run env -i $P /pkg/bin/hostname -n
expect "hostname -n" "$out:$rc" node0_RP0_CPU0:0
expect_journal "hostname -n" /pkg/bin/hostname 1 -n "$P"
run env -i $P /pkg/bin/hostname
expect "hostname" "$out:$rc" node0_RP0_CPU0:0
expect_journal "hostname" /pkg/bin/hostname 0 "$P"
run env -i $P /pkg/bin/hostname -s 2>/dev/null
expect "hostname -s" "$out:$rc" :1

echo "== /sbin/ip"
run env -i $P /sbin/ip netns identify $$
expect "netns identify" "$out:$rc" :0
expect_journal "netns identify" /sbin/ip 3 netns identify $$ "$P"
run env -i $P /sbin/ip netns exec vqnns printf '%s|' 'a b' '' $'c\td'
expect "netns exec" "$out:$rc" $'a b||c\td|:0'
expect_journal "netns exec" /sbin/ip 8 netns exec vqnns printf '%s|' 'a b' '' 'c\td' "$P"
run env -i $P /sbin/ip netns exec vqnns bash -c 'exit 4'
expect "netns exec status" "$rc" 4
run env -i $P /sbin/ip netns exec other true 2>/dev/null
expect "netns exec other" "$rc" 1

echo "== /sbin/invrf"
run env -i $P /sbin/invrf 0 printf '%s|' x 'y z'
expect "invrf" "$out:$rc" 'x|y z|:0'
expect_journal "invrf" /sbin/invrf 5 0 printf '%s|' x 'y z' "$P"
run env -i $P /sbin/invrf 2 bash -c 'exit 5'
expect "invrf status" "$rc" 5

echo "== /sbin/ifconfig"
run env -i $P /sbin/ifconfig eth-vf1.3073
expect "ifconfig status" "$rc" 0
expect "ifconfig first line" "${out%%$'\n'*}" \
  "eth-vf1.3073 Link encap:Ethernet  HWaddr 00:00:00:00:00:01  "
expect_journal "ifconfig" /sbin/ifconfig 1 eth-vf1.3073 "$P"
# The agent's own query: the address between "inet addr:" and "Bcast".
for iface in eth-vf1 eth-vf1.3073; do
  line=$(/sbin/ifconfig "$iface" | grep "inet addr")
  expect "$iface inet line" "$line" \
    "          inet addr:192.0.2.11  Bcast:192.0.2.255  Mask:255.255.255.0"
done
run env -i $P /sbin/ifconfig eth-vf1.3074 2>/dev/null
expect "unknown interface" "$out:$rc" :1

echo "== syslog tools"
for tool in /pkg/bin/logger /usr/bin/logger /opt/norla/dorimane/bin/dor_logger; do
  run env -i $P "$tool" -s warning 'KEL "done" $(x)'
  expect "$tool" "$out:$rc" :0
  expect_journal "$tool" "$tool" 3 -s warning 'KEL "done" $(x)' "$P"
done

echo "== journal fields"
# Escapes, empty and hostile arguments.
run env -i $P /usr/bin/logger $'a\tb' $'c\nd' $'e\rf' 'g\h' '\t' '' ' -n' $'\\\n'
expect_journal "escapes" /usr/bin/logger 8 'a\tb' 'c\nd' 'e\rf' 'g\\h' '\\t' '' ' -n' \
  '\\\n' "$P"
raw=$'\x01\x02\x1b[0m\x7f\x80\xff \xc3\xa9'
run env -i $P /usr/bin/logger "$raw"
expect_journal "raw bytes" /usr/bin/logger 1 "$raw" "$P"
# The four variables, in their fixed order, only those that are set.
run env -i aaa_user=$'u\tv' AAA_USER=root LD_LIBRARY_PATH=/pkg/lib:/x PATH=/bin \
  OTHER=x /pkg/bin/logger m
expect_journal "all variables" /pkg/bin/logger 1 m LD_LIBRARY_PATH=/pkg/lib:/x \
  PATH=/bin AAA_USER=root 'aaa_user=u\tv'
run env -i AAA_USER= /pkg/bin/logger
expect_journal "empty variable, PATH unset" /pkg/bin/logger 0 AAA_USER=
# The tool's own path whichever way it was reached.
run env -i PATH=/pkg/bin/ logger m
expect_journal "PATH entry with a trailing slash" /pkg/bin/logger 1 m PATH=/pkg/bin/
run env -i $P /bin/logger m
expect_journal "through the /bin link" /usr/bin/logger 1 m "$P"
run bash -c "cd /sbin && env -i $P ./ip netns identify"
expect_journal "relative path" /sbin/ip 2 netns identify "$P"

echo "== concurrent stand-ins"
# Lines short and long (past the stdio buffer) from many writers at once:
# each must come out whole.
declare -A want=()
pids=()
for i in $(seq 1 40); do
  arg=$(printf "w$i-%0$(((i % 4) * 3000 + 100))d" 0)
  fields /usr/bin/logger 1 "$arg" "$P"
  want[$REPLY]=1
  env -i $P /usr/bin/logger "$arg" &
  pids+=($!)
done
wait "${pids[@]}"
journal_lines
got=0
for line in "${lines[@]}"; do
  [[ $line == /usr/bin/logger$'\t'1$'\t'w* ]] || continue
  got=$((got + 1))
  [[ -n ${want[$line]-} ]] || fail "concurrent: mixed line of ${#line} bytes: ${line:0:60}..."
  unset "want[$line]"
done
expect "concurrent lines" "$got" 40
expect "concurrent lines missing" "${#want[@]}" 0

echo "== one write per journal line"
# What keeps concurrent lines whole; the check above rarely hits the window.
if command -v strace >/dev/null; then
  for size in 100 5000 100000; do
    arg=$(printf "%0${size}d" 0)
    strace -f -qq -e trace=write -e signal=none -o /tmp/writes \
      env -i $P /usr/bin/logger "$arg" >/dev/null
    fields /usr/bin/logger 1 "$arg" "$P"
    mapfile -t writes < <(grep -E '^[0-9]+ +write\(1,' /tmp/writes)
    expect "writes of a $size-byte argument" "${#writes[@]}:${writes[0]##*= }" \
      "1:$((${#REPLY} + 1))"
  done
else
  echo "(strace not installed: not checked)"
fi

if ((failures)); then
  echo "simnode self-test: $failures check(s) failed" >&2
  exit 1
fi
echo "simnode self-test: all checks passed"
