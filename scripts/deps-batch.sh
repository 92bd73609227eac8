#!/usr/bin/env bash
# Installs the batch engines the archive tests drive (a single-node Slurm with munge, and
# GNU parallel), when they are missing and we run as root. Kept apart from deps.sh so that
# the Quick start stays light. Sourced by .ci/run; does nothing when everything is present.
# Without root the missing engines are named and the tests that need them are skipped.
set -euo pipefail

quillmere_batch_packages=(munge slurmctld slurmd slurm-client parallel)

quillmere_batch_missing=()
for pkg in "${quillmere_batch_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        quillmere_batch_missing+=("$pkg")
    fi
done

if [ ${#quillmere_batch_missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing batch engines: ${quillmere_batch_missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        # The packages' own services are not wanted: the tests start private daemons.
        policy_rc=/usr/sbin/policy-rc.d
        policy_rc_ours=false
        if [ ! -e "$policy_rc" ]; then
            printf '#!/bin/sh\nexit 101\n' >"$policy_rc"
            chmod 755 "$policy_rc"
            policy_rc_ours=true
        fi
        apt-get update -qq -o DPkg::Lock::Timeout=600 || true
        apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${quillmere_batch_missing[@]}" >/dev/null \
            || echo "Could not install ${quillmere_batch_missing[*]}; their tests will be skipped" >&2
        if $policy_rc_ours; then rm -f "$policy_rc"; fi
    else
        echo "Batch engines missing (their tests will be skipped): ${quillmere_batch_missing[*]}" >&2
        echo "Install them with: sudo apt-get install ${quillmere_batch_missing[*]}" >&2
    fi
fi
