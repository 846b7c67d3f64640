#!/bin/bash
# Rebuilds kiv from this tree, with the configuration of src/config.h as it is now, and
# installs it as a Debian package over the kiv installed (also while it runs).
#
#   scripts/install.sh            a local build of this tree
#   scripts/install.sh --release  the release build of this tree, also over a newer local build
#
# The package's version is the release's with a local suffix, VERSION+localYYYYMMDDHHMMSS,
# which apt orders after the release and after every earlier local build. So neither
# `apt-get install --reinstall kiv` (it reinstalls the local build) nor installing the
# release's package again (apt keeps the newer one) goes back to the release: --release
# builds the release's version and installs it with apt's --allow-downgrades. Without root it
# builds the package, prints the command that installs it, and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
"") exec scripts/package.sh --local --no-lintian --install ;;
--release) exec scripts/package.sh --no-lintian --install --downgrade ;;
*)
    echo "usage: scripts/install.sh [--release]" >&2
    exit 2
    ;;
esac
