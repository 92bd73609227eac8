#!/usr/bin/env bash
# Installs the Debian packages of the other editions and targets, when they are missing and
# we run as root: the mingw-w64 cross compilers and wine (Windows x64 and i686; wine32 is an
# i386 package), the aarch64 cross compiler and qemu-user (Linux on ARM), and the LV2
# headers, lilv, lv2apply and the Turtle validator (LV2). GoogleTest for the cross targets is
# built from Debian's googletest sources. Sourced by .ci/run and scripts/test-target.sh, or
# run on its own; does nothing when everything is present.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

quillmere_ensure_packages googletest \
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 wine32:i386 \
    g++-aarch64-linux-gnu qemu-user \
    lv2-dev liblilv-dev lilv-utils sordi
