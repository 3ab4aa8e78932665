#!/usr/bin/env bash
# Sourced: zelvo_install_packages [package...] installs the Debian packages that are missing, from
# the arguments, or from packages.txt when none are given; apt-get update runs only when one is.
zelvo_install_packages() {
    local wanted=("$@") missing=() pkg
    if [[ ${#wanted[@]} -eq 0 ]]; then
        while read -r pkg; do
            [[ -z "$pkg" || "$pkg" == \#* ]] && continue
            wanted+=("$pkg")
        done < "$(dirname "${BASH_SOURCE[0]}")/../packages.txt"
    fi
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
