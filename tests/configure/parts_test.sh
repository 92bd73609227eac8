#!/usr/bin/env bash
# The optional parts' configure decisions: with a dependency hidden, an AUTO part is left out
# with one line that names it and what to install, an ON part stops the configure with an
# error, and a cross build configures as the README gives it (no options) with the parts it
# cannot have left out. Configures only, each case in a temporary folder of its own.
# Usage: parts_test.sh CASE SOURCE_DIR CMAKE CXX_COMPILER
#   CASE: benchmarks-auto benchmarks-on tests-auto tests-on renderer-auto renderer-on
#         lv2-auto lv2-on cross-aarch64 cross-windows-x64
# Exit status 77: the case cannot run here (no cross compiler for that target).
set -euo pipefail
case_name="$1" source="$2" cmake="$3" cxx="$4"

work="$(mktemp -d "${TMPDIR:-/tmp}/quillmere-parts.XXXXXX")"
trap 'rm -rf "$work"' EXIT
empty="$work/empty"
mkdir "$empty"

fail() {
    echo "FAIL: $*" >&2
    echo "--- configure output:" >&2
    cat "$work/out" >&2
    exit 1
}

# Configures the project in $work/build with the given environment and arguments; the
# status is in $status, stdout and stderr together in $work/out.
configure() {
    set +e
    env "$@" >"$work/out" 2>&1
    status=$?
    set -e
}
# native [VARIABLE=value...] -- [cmake arguments...]: a native configure with the compiler
# of the build that runs this test.
native() {
    local environment=()
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    configure "${environment[@]}" "$cmake" -S "$source" -B "$work/build" -G Ninja \
        -DCMAKE_CXX_COMPILER="$cxx" "$@"
}

# The configure passed and said, on exactly one line, that the part is off for this reason.
expect_one_line() {
    local label="$1" line="$2"
    [ "$status" -eq 0 ] || fail "configure failed (status $status)"
    local said
    said="$(grep -c -- "-- Quillmere: $label off:" "$work/out" || true)"
    [ "$said" -eq 1 ] || fail "expected one line saying '$label off', found $said"
    grep -qxF -- "$line" "$work/out" || fail "expected the line: $line"
}
# The configure stopped with an error that names the part asked for and what it lacks.
expect_error() {
    local text="$1"
    [ "$status" -ne 0 ] || fail "configure succeeded although a part asked for is missing"
    # CMake wraps the message's lines; compare with the wrapping undone.
    tr -s ' \n' '  ' <"$work/out" | grep -qF -- "$text" || fail "expected the error: $text"
}
# The generated build has (or lacks) a target.
expect_target() {
    grep -Eq "^build [^:]*$1(\.exe)?[ :]" "$work/build/build.ninja" ||
        fail "the build has no $1 target"
}
expect_no_target() {
    if grep -Eq "^build [^:]*$1(\.exe)?[ :]" "$work/build/build.ninja"; then
        fail "the build has a $1 target"
    fi
}

case "$case_name" in
    benchmarks-auto)
        native -- -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
        expect_one_line benchmarks \
            "-- Quillmere: benchmarks off: Google Benchmark not found (install libbenchmark-dev)"
        expect_no_target engine_benchmark
        ;;
    benchmarks-on)
        native -- -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DQUILLMERE_BENCHMARKS=ON
        expect_error "benchmarks asked for (QUILLMERE_BENCHMARKS=ON), but Google Benchmark not found"
        ;;
    tests-auto)
        native -- -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
        expect_one_line tests "-- Quillmere: tests off: GoogleTest not found (install libgtest-dev)"
        expect_no_target engine_tests
        ;;
    tests-on)
        native -- -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DQUILLMERE_TESTS=ON
        expect_error "tests asked for (QUILLMERE_TESTS=ON), but GoogleTest not found"
        ;;
    renderer-auto)
        # pkg-config that knows no modules: libsndfile, libFLAC and nettle are missing.
        native PKG_CONFIG_LIBDIR="$empty" PKG_CONFIG_PATH= --
        expect_one_line renderer "-- Quillmere: renderer off: libsndfile, libFLAC, nettle not \
found (install libsndfile1-dev libflac-dev nettle-dev)"
        expect_no_target cli/quillmere
        ;;
    renderer-on)
        native PKG_CONFIG_LIBDIR="$empty" PKG_CONFIG_PATH= -- -DQUILLMERE_CLI=ON
        expect_error "renderer asked for (QUILLMERE_CLI=ON), but libsndfile, libFLAC, nettle not found"
        ;;
    lv2-auto)
        # Headers looked for under an empty root only, as a cross build looks for them.
        native -- -DCMAKE_FIND_ROOT_PATH="$empty" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
        expect_one_line LV2 "-- Quillmere: LV2 off: LV2 headers not found (install lv2-dev)"
        expect_no_target Quillmere.lv2/quillmere.so
        ;;
    lv2-on)
        native -- -DCMAKE_FIND_ROOT_PATH="$empty" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
            -DQUILLMERE_LV2=ON
        expect_error "LV2 asked for (QUILLMERE_LV2=ON), but LV2 headers not found"
        ;;
    cross-aarch64 | cross-windows-x64)
        if [ "$case_name" = cross-aarch64 ]; then
            compiler=aarch64-linux-gnu-g++ toolchain=aarch64-linux-gnu.cmake
            target="Linux aarch64" module=plugin/Quillmere.so
        else
            compiler=x86_64-w64-mingw32-g++-posix toolchain=mingw-w64-x86_64.cmake
            target="Windows AMD64" module=plugin/Quillmere.dll
        fi
        if ! command -v "$compiler" >/dev/null; then
            echo "no $compiler (scripts/deps-cross.sh installs it)"
            exit 77
        fi
        # The cross build as written, with no options: it configures, builds the plug-in and
        # its tests, and says what it leaves out.
        configure "$cmake" -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$toolchain"
        expect_one_line benchmarks \
            "-- Quillmere: benchmarks off: Google Benchmark not found for $target (cross build)"
        expect_one_line renderer "-- Quillmere: renderer off: cross build for $target \
(pkg-config would find the build machine's libraries, not the target's)"
        expect_target "$module"
        expect_target engine_tests
        ;;
    *)
        echo "unknown case: $case_name" >&2
        exit 2
        ;;
esac
echo "$case_name: as expected"
