#!/bin/bash
# Rebuilds kiv from this tree, with the configuration of src/config.h as it is now, and
# installs it as a Debian package over the kiv installed (also while it runs).
#
#   scripts/install.sh
#
# The package's version is the release's with a local suffix, VERSION+localYYYYMMDDHHMMSS,
# which apt orders after the release and after every earlier local build. Without root it
# builds the package, prints the one command that installs it, and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/package.sh --local --no-lintian --install "$@"
