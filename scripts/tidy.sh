#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over the product's and the tools' sources, using the build's
# compile commands (build/compile_commands.json). Exits non-zero on any finding, naming the file
# and line. Extra arguments: source paths to check instead of all of them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZELVO_BUILD:-$root/build}
if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "tidy: no $build/compile_commands.json: build first (./test or ./run)" >&2
    exit 1
fi
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
command -v run-clang-tidy >/dev/null || zelvo_install_packages clang-tidy
if ! command -v run-clang-tidy >/dev/null; then
    echo "tidy: run-clang-tidy not found (Debian package clang-tidy)" >&2
    exit 1
fi
cd "$root"
# The libraries compile several files per unit; clang-tidy is given each file with its unit's command.
python3 "$root/scripts/unitysources.py" "$build/compile_commands.json" "$build/tidy"
if [[ $# -gt 0 ]]; then
    patterns=("$@")
else
    # Qt's moc output and the protobuf code (below the build folder) are generated: left out.
    patterns=("^$root/(amplifier|app|core|logging|services|ui|tools)/.*\\.cpp\$")
fi
run-clang-tidy -quiet -p "$build/tidy" -j "${ZELVO_TIDY_JOBS:-$(nproc)}" "${patterns[@]}" 2>/dev/null | grep -v '^[0-9]* warnings\? generated' | tee "$build/tidy.log"
! grep -q ': \(warning\|error\): ' "$build/tidy.log"
