# shellcheck shell=bash
# Shared by every stand-in: loads the node's answers and writes the journal.
# Sourced as /simnode/lib.sh; a stand-in starts with
#
#   source /simnode/lib.sh
#   simnode_journal "$@"
#
# Journal line, one per call, fields joined by TAB, each field escaped
# (\ -> \\, TAB -> \t, LF -> \n, CR -> \r):
#
#   /pkg/bin/logger<TAB>2<TAB>-s<TAB>a\tb<TAB>PATH=/usr/bin<TAB>AAA_USER=root
#
# that is the stand-in's path, the argument count, the arguments, then
# NAME=value for each of LD_LIBRARY_PATH, PATH, AAA_USER and aaa_user that
# the caller put in the environment.

SIMNODE_JOURNAL=/simnode/journal

# shellcheck source=/dev/null
source /simnode/profile.env

# A test changes the router's node inventory while the node runs (a standby
# route processor promoted) by writing NODES' elements, one per line, into
# this file; the node tools answer from it while it exists.
SIMNODE_NODES_OVERRIDE=/tmp/simnode-nodes
if [[ -f $SIMNODE_NODES_OVERRIDE ]]; then
  mapfile -t NODES <"$SIMNODE_NODES_OVERRIDE"
fi

# Sets REPLY to $1 escaped for a journal field. Parameter expansion only:
# a stand-in must not fork just to log itself.
simnode_escape() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//$'\t'/\\t}
  s=${s//$'\n'/\\n}
  s=${s//$'\r'/\\r}
  REPLY=$s
}

# Sets REPLY to the stand-in's own path in the sandbox, whatever way it was
# called: "/pkg/bin//logger" (a PATH entry with a trailing slash), "./ip" or
# "/bin/logger" (/bin is a link to usr/bin) all name one tool.
simnode_tool_path() {
  local p=$0
  [[ $p == /* ]] || p=$PWD/$p
  while [[ $p == *//* ]]; do p=${p//\/\//\/}; done
  while [[ $p == */./* ]]; do p=${p//\/.\//\/}; done
  [[ $p == /bin/* ]] && p=/usr$p
  REPLY=$p
}

# Appends this call to the journal.
simnode_journal() {
  local line arg name
  simnode_tool_path
  simnode_escape "$REPLY"
  line=$REPLY$'\t'$#
  for arg in "$@"; do
    simnode_escape "$arg"
    line+=$'\t'$REPLY
  done
  for name in LD_LIBRARY_PATH PATH AAA_USER aaa_user; do
    # Only what came in through the environment: bash gives an unset PATH a
    # default value of its own, which is not exported.
    [[ ${!name@a} == *x* ]] || continue
    simnode_escape "$name=${!name}"
    line+=$'\t'$REPLY
  done
  simnode_append "$line"
}

# One write(2) per line, on a file opened with O_APPEND, so that lines of
# concurrent stand-ins never mix. The printf builtin writes through a stdio
# buffer of the file's block size and splits longer lines, so a line that
# might not fit goes through dd, which writes its one block at once (by its
# full path: the caller's PATH may not lead to it).
simnode_append() {
  local LC_ALL=C
  local size=$((${#1} + 1))
  if ((size <= 1024)); then
    printf '%s\n' "$1" >>"$SIMNODE_JOURNAL"
  else
    /bin/dd of="$SIMNODE_JOURNAL" oflag=append conv=notrunc iflag=fullblock \
      bs="$size" count=1 status=none <<<"$1"
  fi
}

# Ends the stand-in with a message on standard error, the way the real tool
# rejects a call it does not understand.
simnode_fail() {
  local status=$1
  shift
  printf '%s\n' "$*" >&2
  exit "$status"
}
