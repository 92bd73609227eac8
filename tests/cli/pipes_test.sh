#!/usr/bin/env bash
# Pipes between quillmere and the tools users chain it with: sox, flac and ffmpeg from Debian.
# Every stream quillmere writes is read by the tool and must hold what the same render
# written to a file holds; every stream a tool writes is read by quillmere and must render
# as the same stream read from a file does, without a warning.
# Usage: pipes_test.sh QUILLMERE SOURCE_DIR
# Exits 77 (skipped) when a case's tool is missing and cannot be installed.
set -uo pipefail
q="$1"
root="$2"

# The tools, installed where they are missing and we run as root.
(source "$root/scripts/deps.sh" && quillmere_ensure_packages sox flac ffmpeg) >/dev/null 2>&1

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1

failed=0
skipped=0

fail() {
    echo "FAILED: $case: $*"
    failed=$((failed + 1))
}

declare -A packages=([sox]=sox [flac]=flac [metaflac]=flac [ffmpeg]=ffmpeg [ffprobe]=ffmpeg)

# True when every tool named is installed; otherwise the case is skipped, saying why.
have() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIPPED: $case: $tool is not installed (Debian package: ${packages[$tool]})"
            skipped=$((skipped + 1))
            return 1
        fi
    done
}

# The samples of an audio file as 32-bit floats, whatever its container.
samples() {
    sox -V1 "$1" -t raw -e floating-point -b 32 -
}

# The rate, the channels and every sample.
same_audio() {
    local a b
    a="$(soxi -r "$1" 2>/dev/null) $(soxi -c "$1" 2>/dev/null)"
    b="$(soxi -r "$2" 2>/dev/null) $(soxi -c "$2" 2>/dev/null)"
    if [ "$a" != "$b" ]; then
        fail "$1 has rate and channels $a, $2 has $b"
        return 1
    fi
    if ! cmp -s <(samples "$1") <(samples "$2"); then
        fail "$1 and $2 hold different samples"
        return 1
    fi
}

sox -V1 -n -r 44100 -c 2 -b 16 in.wav synth 1 sine 440 sine 660 vol 0.5 || exit 1
sox -V1 in.wav in.flac || exit 1
sox -V1 -n -r 44100 -c 6 -b 24 six.wav synth 0.2 sine 440 || exit 1  # extensible, 5.1

# quillmere writes FORMAT to a pipe that CONSUMER reads into consumed.wav; it must hold the
# render written to a file.
writes_stream() {
    case="$1" format="$2" tool="$3" consumer="$4"
    have "$tool" || return 0
    rm -f consumed.wav file.*
    "$q" -q in.wav --format "$format" "file.$format" || { fail "rendering to a file"; return; }
    local status
    "$q" -q in.wav --format "$format" - 2>err.txt | bash -o pipefail -c "$consumer" 2>tool.txt
    status=("${PIPESTATUS[@]}")
    [ "${status[0]}" -eq 0 ] || fail "quillmere exited ${status[0]}: $(cat err.txt)"
    [ "${status[1]}" -eq 0 ] || fail "$tool exited ${status[1]}: $(cat tool.txt)"
    [ -s tool.txt ] && fail "$tool warned: $(cat tool.txt)"
    same_audio consumed.wav "file.$format"
}

# A streamed WAV has its sizes at their maximum, as ffmpeg writes it: sox reads it whole and
# warns that it ended before them (as it does with ffmpeg's); that warning alone is let be.
case=WavToSox
writes_stream "$case" wav sox 'sox -V2 -t wav - consumed.wav 2>&1 | { grep -v "WARN wav: Premature EOF on .wav input file" >&2 || true; }'
case=WavToFfmpeg
writes_stream "$case" wav ffmpeg 'ffmpeg -v error -f wav -i - consumed.wav'
case=WavToQuillmereItself
writes_stream "$case" wav sox "'$q' -q --removed - consumed.wav && '$q' -q --removed file.wav c.wav && mv c.wav file.wav"
case=W64ToQuillmereItself
writes_stream "$case" w64 sox "'$q' -q --removed - consumed.wav && '$q' -q --removed file.w64 c.wav && mv c.wav file.w64"
case=FlacToFlacDecoder
writes_stream "$case" flac flac 'flac -s -d --force -o consumed.wav - 2>&1 | { grep -v "cannot check MD5 signature since it was unset" >&2 || true; }'

# The FLAC stream itself: it tests whole (no bytes after the audio) and its STREAMINFO
# leaves the total and the MD5 unset, as `flac -` writes them on a pipe.
case=FlacStreamTestsWholeWithoutTotalOrMd5
if have flac metaflac; then
    "$q" -q in.wav --format flac - | cat >streamed.flac
    flac -s -t streamed.flac 2>test.txt || fail "flac -t: $(cat test.txt)"
    grep -q "LOST_SYNC\|ERROR" test.txt && fail "flac -t: $(cat test.txt)"
    [ "$(metaflac --show-total-samples streamed.flac)" = 0 ] || fail "a total is announced"
    [ "$(metaflac --show-md5sum streamed.flac)" = 00000000000000000000000000000000 ] ||
        fail "an MD5 is announced"
fi

# A WAVE_FORMAT_EXTENSIBLE input's channel mask goes into the streamed header.
case=ChannelMaskOnAPipe
if have ffmpeg ffprobe; then
    layout="$("$q" -q six.wav - | ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 -)"
    [ "$layout" = 5.1 ] || fail "ffprobe reads the layout '$layout', not 5.1"
fi

# An Ogg Vorbis file's comments are carried whole into an Ogg output (keys as written), and
# the rewritten file decodes cleanly in ffmpeg and sox, to the same audio.
case=OggCommentsWhole
if have ffmpeg ffprobe sox; then
    ffmpeg -v error -y -i in.wav -c:a libvorbis -metadata CATALOG=12345 \
        -metadata "REPLAYGAIN_TRACK_GAIN=-3.1 dB" -metadata Title=Mixed tagged.ogg
    tags() { ffprobe -v error -show_entries stream_tags=CATALOG,REPLAYGAIN_TRACK_GAIN,Title \
                 -of compact "$1"; }
    "$q" -q tagged.ogg carried.ogg 2>err.txt || fail "quillmere: $(cat err.txt)"
    [ -s err.txt ] && fail "quillmere warned: $(cat err.txt)"
    [ "$(tags carried.ogg)" = "$(tags tagged.ogg)" ] ||
        fail "the tags are $(tags carried.ogg), not $(tags tagged.ogg)"
    decoded="$(ffmpeg -v error -i carried.ogg -f null - 2>&1)"
    [ -z "$decoded" ] || fail "ffmpeg decodes with errors: $decoded"
    "$q" -q tagged.ogg - 2>/dev/null | cat >streamed.ogg
    same_audio carried.ogg streamed.ogg
fi

# In FLAC, the mask goes into the comment flac(1) writes, from which flac -d restores it.
case=ChannelMaskThroughFlac
if have flac ffprobe; then
    "$q" -q six.wav six.flac
    flac -s -d -f -o restored.wav six.flac
    layout="$(ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 restored.wav)"
    [ "$layout" = 5.1 ] || fail "flac -d restores the layout '$layout', not 5.1"
fi

# PRODUCER writes a stream that quillmere reads from standard input; it must render as the
# same bytes read from a file, with exit status 0 and nothing but the summary on stderr.
reads_stream() {
    case="$1" tool="$2" producer="$3"
    have "$tool" || return 0
    rm -f piped.wav filed.wav stream.bin
    bash -c "$producer" 2>/dev/null | tee stream.bin | "$q" - piped.wav >err.txt 2>&1
    local status=$?
    [ "$status" -eq 0 ] || fail "quillmere exited $status: $(cat err.txt)"
    grep -q "warning\|error" err.txt && fail "quillmere warned: $(cat err.txt)"
    "$q" -q stream.bin --format wav filed.wav 2>/dev/null || fail "reading the stream as a file"
    same_audio piped.wav filed.wav
}

case=FlacFromCat
reads_stream "$case" flac 'cat in.flac'
case=FlacFromSox
reads_stream "$case" sox 'sox in.wav -t flac -'
case=FlacFromFfmpeg
reads_stream "$case" ffmpeg 'ffmpeg -v error -i in.wav -f flac -'
case=OggFromSox
reads_stream "$case" sox 'sox in.wav -t ogg -'
case=OggFromFfmpeg
reads_stream "$case" ffmpeg 'ffmpeg -v error -i in.wav -c:a libvorbis -f ogg -'
case=StreamedWavFromSox
reads_stream "$case" sox 'sox -t raw -r 44100 -c 2 -e signed -b 16 <(sox in.wav -t raw -) -t wav -'
case=StreamedWavFromFfmpeg
reads_stream "$case" ffmpeg 'ffmpeg -v error -i in.wav -f wav -'

echo "$failed failed, $skipped skipped"
[ "$failed" -eq 0 ] || exit 1
[ "$skipped" -eq 0 ] || exit 77
exit 0
