#!/usr/bin/env bash
# Shared by ./run and ./test: install missing Debian packages, configure once.
# Sourced, so it sets ZELVO_ROOT and ZELVO_BUILD for the caller.
set -euo pipefail
ZELVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ZELVO_BUILD=${ZELVO_BUILD:-$ZELVO_ROOT/build}

# shellcheck source=scripts/packages.sh
source "$ZELVO_ROOT/scripts/packages.sh"

zelvo_configure() {
    if [[ ! -f "$ZELVO_BUILD/CMakeCache.txt" ]]; then
        # ZELVO_CMAKE_ARGS: extra configure options (CI turns warnings into errors with it).
        # shellcheck disable=SC2086
        cmake -S "$ZELVO_ROOT" -B "$ZELVO_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZELVO_CMAKE_ARGS:-} "$@"
    fi
}

# The API pages' files (Swagger UI, ReDoc) and the OpenAPI validator, from the npm registry into
# the build tree, pinned, only when missing.
# Without them only the API page tests fail, so the build and the other tests still go on.
zelvo_install_webui() {
    if ! command -v npm >/dev/null; then
        echo "Installing: npm (for the API pages' files)"
        local sudo=""
        [[ $(id -u) -ne 0 ]] && sudo="sudo"
        { $sudo apt-get update -qq &&
            DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm; } ||
            echo "setup: npm could not be installed" >&2
    fi
    bash "$ZELVO_ROOT/scripts/webui.sh" "$ZELVO_BUILD/webui" ||
        echo "setup: the API page files could not be installed (npm); the API page tests will fail" >&2
}

zelvo_build() {
    # ZELVO_JOBS: compile jobs (default: one per core), for several builds side by side.
    cmake --build "$ZELVO_BUILD" -- -j"${ZELVO_JOBS:-$(nproc)}"
}

zelvo_install_packages
zelvo_configure
zelvo_install_webui
zelvo_build
