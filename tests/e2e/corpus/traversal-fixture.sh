#!/bin/bash
# Makes, inside the simulated node, what the traversal requests point at:
# the sentinel trees that no request may delete, links from the agent's own
# disk to folders outside it, and a folder where a file is expected.
#
#   bash tests/e2e/corpus/traversal-fixture.sh
#
# /misc/disk1/sentinel/{keep.txt,dir/file}   /tmp/sentinel/{keep.txt,dir/file}
# /misc/disk1/hostile/link-etc           -> /etc
# /misc/disk1/hostile/link-root          -> /
# /misc/disk1/hostile/link-sentinel      -> /misc/disk1/sentinel
# /misc/disk1/hostile/link-tmp-sentinel  -> /tmp/sentinel
# /misc/disk1/hostile/dir-as-file/inner.log
set -eu
[[ -e /simnode/journal ]] || { echo "traversal-fixture.sh: run it inside the simulated node" >&2; exit 1; }

for top in /misc/disk1/sentinel /tmp/sentinel; do
  mkdir -p "$top/dir"
  echo "sentinel $top" >"$top/keep.txt"
  echo "sentinel $top/dir" >"$top/dir/file"
done
h=/misc/disk1/hostile
mkdir -p "$h/dir-as-file"
echo inner >"$h/dir-as-file/inner.log"
ln -sfn /etc "$h/link-etc"
ln -sfn / "$h/link-root"
ln -sfn /misc/disk1/sentinel "$h/link-sentinel"
ln -sfn /tmp/sentinel "$h/link-tmp-sentinel"
