#!/usr/bin/env bash
# Installs the API pages' browser files (Swagger UI, ReDoc) and the OpenAPI validator the tests
# run with node, from the npm registry, into <dir>/node_modules: pinned versions, only when the
# folder does not hold exactly these yet. The service host serves the pages from there; nothing
# is fetched from a CDN at run time.
# Usage: scripts/webui.sh <dir>
set -euo pipefail
dir=${1:?usage: webui.sh <dir>}
packages=(swagger-ui-dist@5.36.0 redoc@2.5.4 oas-validator@5.0.8)
stamp="$dir/node_modules/.zelvo-webui"
want="${packages[*]}"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
    echo "webui: npm is missing; the API pages cannot be installed" >&2
    exit 1
fi
mkdir -p "$dir"
echo "webui: installing ${packages[*]} into $dir"
# Peer packages (React and the like) are left out: only the prebuilt standalone bundles are
# served. No install scripts run.
npm install --prefix "$dir" --no-save --no-package-lock --ignore-scripts --legacy-peer-deps \
    --no-audit --no-fund --loglevel=error "${packages[@]}"
printf '%s' "$want" >"$stamp"
