#!/usr/bin/env bash
# The database service's demo session, run after setup and build:
#
#   bash scripts/demo-session.sh [BUILD_DIR]      (default: build)
#
# Prepares a device root with a media partition, then runs the virtual machine's stand-in
# (jvmsql), which listens on the device channel, starts the service with an epoch, accepts its
# bridge and runs a short session through it: a table created and filled with bound inserts,
# read back in one result-set reply with names, an encrypted database with a plain base area
# created, closed, reopened with its key and read back, ":memory:" attached from SQL, one
# admitted and one ignored pragma. Results are printed as tables; the stand-in then closes the
# bridge and shows the service's exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

tool="$build/vmstub/sqlclient/jvmsql"
service=$(find "$build" -type f -name sqlservice -perm -u+x 2>/dev/null | head -1)
if [ ! -x "$tool" ] || [ -z "$service" ]; then
  echo "demo-session: build first (missing ${tool} or the sqlservice executable under $build)" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/qj-demo.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/media/mmc"

status=0
"$tool" --service "$service" --root "$root" --epoch 42 demo || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo-session: the session failed (status $status); the service's log:" >&2
  cat "$root/service.log" >&2 2>/dev/null || true
fi
exit "$status"
