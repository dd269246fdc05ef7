#!/usr/bin/env bash
# Runs the fault campaigns in full: installs what they need, builds, then
#   1. kills the bootstrapper at random moments of an update (and at chosen system calls),
#   2. fills the disk during the download and during the extraction,
#   3. feeds it a deflate bomb and an archive of 70,000 entries.
# Each prints its table; all tables also go to build/default/faults-report/.
#
#   bash tests/faults/run.sh [--kills N] [--seed N] [--bomb-gib N]
#
# Needs root (a tmpfs is mounted for the disk-full cases; without the right to mount, a
# file-size limit stands in) and port 29443 on 127.0.0.1 free.
set -euo pipefail
cd "$(dirname "$0")/../.."

kills=50
seed=$((RANDOM * 32768 + RANDOM))
bomb_gib=4
while (($#)); do
  case $1 in
    --kills) kills=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --bomb-gib) bomb_gib=$2; shift 2 ;;
    *) sed -n '8p' "$0" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
if ! command -v strace >/dev/null; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends strace
fi
bash scripts/build-deps.sh linux
cmake --preset default
cmake --build --preset default

report=build/default/faults-report
mkdir -p "$report"
status=0
export QT_QPA_PLATFORM=offscreen
python3 tests/faults/kill_campaign.py campaign --kills "$kills" --seed "$seed" \
  --report "$report/kills.md" || status=1
python3 tests/faults/disk_full.py campaign --report "$report/disk-full.md" || status=1
python3 tests/faults/archive_limits.py campaign --bomb-gib "$bomb_gib" \
  --report "$report/archives.md" || status=1

echo
if ((status == 0)); then
  echo "fault campaigns: every expectation held (tables in $report/)"
else
  echo "fault campaigns: some expectations failed (see above and $report/)" >&2
fi
exit "$status"
