#!/usr/bin/env bash
# Checks that the project's own C++ files are formatted as .clang-format says.
# A file that is not fails the check, named with its first differing lines.
# With --fix, formats them in place instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if ! command -v clang-format >/dev/null; then
    echo "format-check: clang-format is not installed" >&2
    exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^tests/data/' | while read -r f; do [[ -f $f ]] && echo "$f"; done)
else
    mapfile -t files < <(find amplifier app bench core logging services tests tools ui -name '*.cpp' -o -name '*.h' | grep -v '^tests/data/')
fi
if [[ "${1:-}" == --fix ]]; then
    clang-format -i "${files[@]}"
    exit 0
fi
clang-format --dry-run --Werror "${files[@]}" 2>&1 | head -60
exit "${PIPESTATUS[0]}"
