#!/bin/bash
# CI step: the armhf build and the whole test suite under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/armhf.sh
