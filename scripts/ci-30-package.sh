#!/bin/bash
# CI step: the amd64 and armhf Debian packages, and the amd64 one installed, run and removed.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/package.sh
