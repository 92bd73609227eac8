#!/usr/bin/env bash
# Prepares the clean excerpts of real recordings that bench/quality/recordings_bench damages
# and repairs: installs the Debian packages they come from (as root, through deps.sh), cuts
# an excerpt of each programme and converts it to 32-bit float stereo WAV at 44.1, 48 and
# 96 kHz. Nothing lands in the source tree: the excerpts are cached in
#   $QUILLMERE_RECORDINGS  (default ${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/recordings)
# as <seconds>s/<programme>-<rate>.wav. What is cached already, made the same way, is kept;
# an excerpt made by another version of this script is made again.
#
# The programmes (sources are Debian packages; each excerpt starts past its piece's intro):
#   piano      a generated piano piece (arpeggios, melody, pedal, wide dynamics) rendered by
#              fluidsynth with the FluidR3 GM sampled piano (fluid-soundfont-gm)
#   guitar     a generated finger-picked and strummed nylon-guitar piece, the same way
#   orchestra  an orchestral-ish recorded score: sustained, layered tones with vibrato and
#              glides, no drum kit (track 8 of drascula-music, Ogg Vorbis, from 15 s)
#   band       recorded band music: drum kit, bass, guitars and keys (track 1 of
#              drascula-music, from 100 s)
#   voice      recorded speech prompts of a female speaker (asterisk-core-sounds-en-g722,
#              16 kHz G.722, so nothing above 8 kHz), mono in stereo: both channels identical
#
# Usage: scripts/fetch-recordings.sh [--seconds N] [--quick] [--programmes a,b,...]
#   --seconds N     excerpt length (default 30)
#   --quick         8-second excerpts, for iterating
#   --programmes    a comma-separated subset of the programmes above
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

all_programmes="piano,guitar,orchestra,band,voice"
rates=(44100 48000 96000)
seconds=30
programmes="$all_programmes"

# The usage lines of the comment above, to standard error; exits with status $1 (2).
usage() {
    sed -n '/^# Usage:/,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --seconds)
            [ $# -ge 2 ] || usage
            seconds="$2"
            shift 2
            ;;
        --quick)
            seconds=8
            shift
            ;;
        --programmes)
            [ $# -ge 2 ] || usage
            programmes="$2"
            shift 2
            ;;
        -h | --help) usage 0 ;;
        *)
            echo "fetch-recordings.sh: unknown option '$1'" >&2
            usage
            ;;
    esac
done
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ] || [ "$seconds" -gt 55 ]; then
    # The orchestral track is 75 s long, and its excerpt starts at 15 s.
    echo "fetch-recordings.sh: --seconds must be a whole number from 1 to 55, not '$seconds'" >&2
    exit 2
fi
seconds=$((10#$seconds))  # "08" names the same folder as "8"
IFS=, read -r -a wanted <<<"$programmes"
for p in "${wanted[@]}"; do
    case ",$all_programmes," in
        *",$p,"*) ;;
        *)
            echo "fetch-recordings.sh: unknown programme '$p' (known: $all_programmes)" >&2
            exit 2
            ;;
    esac
done

cache="${QUILLMERE_RECORDINGS:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/recordings}"
dest="$cache/${seconds}s"
mkdir -p "$dest"
work="$(mktemp -d "$cache/.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# shellcheck source=deps.sh
source "$here/deps.sh"
quillmere_ensure_packages sox ffmpeg perl

# What a programme's excerpts are made by: this script's functions, so that a cached
# excerpt made by another version of them is made again.
recipe() {
    declare -f | sha256sum | cut -c1-16
}

# Whether every rate of a programme is cached, made by the current recipe.
cached() {
    local r
    [ "$(cat "$dest/.$1.recipe" 2>/dev/null)" = "$(recipe)" ] || return 1
    for r in "${rates[@]}"; do [ -s "$dest/$1-$r.wav" ] || return 1; done
}

# A standard MIDI file (format 0, 1 ms per tick) from lines "ms status data1 data2" on
# standard input, written to $1.
write_midi() {
    perl -e '
        use strict;
        my @ev;
        while (<STDIN>) { my @f = split; push @ev, [@f] if @f == 4; }
        @ev = map { $_->[0] } sort { $a->[0][0] <=> $b->[0][0] || $a->[1] <=> $b->[1] }
              map { [$ev[$_], $_] } 0..$#ev;
        sub vlq { my $v = shift; my @b = ($v & 0x7f); $v >>= 7;
                  while ($v) { unshift @b, ($v & 0x7f) | 0x80; $v >>= 7; } pack("C*", @b) }
        # Tempo: 1 s per quarter at 1000 ticks per quarter.
        my $track = vlq(0) . pack("C*", 0xff, 0x51, 3, 0x0f, 0x42, 0x40);
        my $now = 0;
        for my $e (@ev) {
            # Programme and channel-pressure messages have one data byte, the rest two.
            my @data = ($e->[1] & 0xe0) == 0xc0 ? ($e->[2]) : ($e->[2], $e->[3]);
            $track .= vlq($e->[0] - $now) . pack("C*", $e->[1], @data);
            $now = $e->[0];
        }
        $track .= vlq(1000) . pack("C*", 0xff, 0x2f, 0);
        open my $out, ">:raw", $ARGV[0] or die "cannot write $ARGV[0]: $!\n";
        print $out "MThd", pack("Nnnn", 6, 0, 1, 1000);
        print $out "MTrk", pack("N", length $track), $track;
        close $out or die "cannot write $ARGV[0]: $!\n";
    ' "$1"
}

# Piano: 90 bpm bars of a I-vi-IV-V-iii-ii-V-I cycle in C, left hand broken chords over an
# octave bass, right hand a melody of chord and passing tones, the pedal changed each bar,
# the loudness following phrases from pp to ff. A fixed linear congruential sequence picks
# the notes, so the piece is the same on every machine.
piano_events() {
    perl -e '
        use strict;
        my $len = $ARGV[0] * 1000;
        my $seed = 12345;
        sub rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed / 2147483648 }
        my @chords = ([48,52,55], [45,48,52], [41,45,48], [43,47,50],
                      [40,43,47], [38,41,45], [43,47,53], [48,52,55]);
        my @scale = (60,62,64,65,67,69,71,72,74,76,77,79,81,83,84);
        print "0 192 0 0\n";  # programme 0: acoustic grand
        my $bar = 2667; my $t = 0; my $n = 0;
        while ($t < $len) {
            my $c = $chords[$n % 8];
            my $phrase = 0.5 + 0.5 * sin($n * 0.7);
            my $vel = int(30 + 80 * $phrase);
            print "$t 176 64 0\n"; print $t + 30, " 176 64 127\n";
            # Bass octave and broken chord in eighths.
            my $bass = $c->[0] - 12;
            print "$t 144 $bass $vel\n"; print $t + $bar - 40, " 128 $bass 0\n";
            my @pat = ($c->[0], $c->[2], $c->[1], $c->[2], $c->[0] + 12, $c->[2], $c->[1], $c->[2]);
            for my $i (0..7) {
                my $at = $t + int($i * $bar / 8);
                my $v = int($vel * (0.6 + 0.2 * rnd()));
                print "$at 144 $pat[$i] $v\n"; print $at + 300, " 128 $pat[$i] 0\n";
            }
            # Melody: quarters, eighths or a held half note; now and then a loud chord.
            my $at = $t; my $k = 4 + int(rnd() * 8);
            while ($at < $t + $bar) {
                my $d = (rnd() < 0.5) ? $bar / 8 : (rnd() < 0.8 ? $bar / 4 : $bar / 2);
                $k += int(rnd() * 5) - 2; $k = 0 if $k < 0; $k = $#scale if $k > $#scale;
                my $v = int($vel * (0.9 + 0.3 * rnd())); $v = 127 if $v > 127;
                my $s = int($at);
                print "$s 144 $scale[$k] $v\n"; print $s + int($d * 0.9), " 128 $scale[$k] 0\n";
                if (rnd() < 0.12) {
                    for my $o (3, 7) { my $q = $scale[$k] - 12 + $o;
                        print $s + 8, " 144 $q ", ($v > 110 ? 127 : $v + 17), "\n";
                        print $s + int($d * 0.9), " 128 $q 0\n"; }
                }
                $at += $d;
            }
            $t += $bar; $n++;
        }
    ' "$1"
}

# Nylon guitar: a finger-picked pattern (thumb on the bass, fingers on three strings) over
# Am-Dm-E7-Am-C-G-F-E at 100 bpm, every fourth bar strummed; strings ring until played again.
guitar_events() {
    perl -e '
        use strict;
        my $len = $ARGV[0] * 1000;
        my $seed = 777;
        sub rnd { $seed = ($seed * 1103515245 + 12345) % 2147483648; $seed / 2147483648 }
        my @chords = ([45,52,57,60,64], [50,57,62,65,69], [40,52,56,59,62], [45,52,57,60,64],
                      [48,52,55,60,64], [43,50,55,59,67], [41,48,53,57,60], [40,47,52,56,59]);
        print "0 192 24 0\n";  # programme 24: nylon-string guitar
        my $bar = 2400; my $t = 0; my $n = 0;
        my %on;
        my $play = sub { my ($at, $note, $v) = @_;
            print "$at 128 $note 0\n" if $on{$note};
            print "$at 144 $note $v\n"; $on{$note} = 1; };
        while ($t < $len) {
            my $c = $chords[$n % 8];
            my $vel = int(55 + 40 * (0.5 + 0.5 * sin($n * 0.9)));
            if ($n % 4 == 3) {
                for my $beat (0, 1, 2, 3) {
                    my $at = $t + $beat * $bar / 4;
                    my @s = $beat % 2 ? reverse(@$c) : @$c;
                    for my $i (0..$#s) {
                        $play->(int($at + 14 * $i), $s[$i], int($vel * (0.8 + 0.3 * rnd())));
                    }
                }
            } else {
                my @pick = (1, 2, 3, 4, 2, 3, 4, 3);
                for my $i (0..7) {
                    my $at = int($t + $i * $bar / 8);
                    $play->($at, $c->[0], $vel + 10) if $i % 4 == 0;
                    $play->($at + 3, $c->[$pick[$i]], int($vel * (0.7 + 0.3 * rnd())));
                }
            }
            $t += $bar; $n++;
        }
        print "$t 128 $_ 0\n" for keys %on;
    ' "$1"
}

# A sampled programme: MIDI through fluidsynth at 44.1 kHz, float, to $2.
render_midi() {
    local events="$1" out="$2"
    quillmere_ensure_packages fluidsynth fluid-soundfont-gm
    "$events" $((seconds + 3)) | write_midi "$work/piece.mid"
    fluidsynth -q -n -i -g 0.25 -r 44100 -O float -T wav -F "$work/render.wav" \
        /usr/share/sounds/sf2/FluidR3_GM.sf2 "$work/piece.mid" >/dev/null
    sox -V1 -q "$work/render.wav" -e floating-point -b 32 "$out" trim 0.5 "$seconds"
}

source_piano() { render_midi piano_events "$1"; }
source_guitar() { render_midi guitar_events "$1"; }

# A stretch of a recorded track of drascula-music, decoded by ffmpeg (3 dB down, so that no
# decoded peak passes full scale before the level is set).
source_drascula() {
    local track="$1" start="$2" out="$3"
    quillmere_ensure_packages drascula-music
    ffmpeg -nostdin -v error -ss "$start" -t "$seconds" \
        -i "/usr/share/scummvm/drascula/audio/track$track.ogg" -af volume=-3dB -c:a pcm_f32le \
        "$work/drascula-$track.wav"
    sox -V1 -q "$work/drascula-$track.wav" -e floating-point -b 32 "$out"
}

source_orchestra() { source_drascula 8 15 "$1"; }
source_band() { source_drascula 1 100 "$1"; }

source_voice() {
    quillmere_ensure_packages asterisk-core-sounds-en-g722
    local dir=/usr/share/asterisk/sounds/en_US_f_Allison f
    # Long prompts one after the other, until there is enough speech.
    : >"$work/voice.list"
    for f in demo-instruct demo-congrats priv-callee-options basic-pbx-ivr-main demo-echotest \
        vm-options vm-intro; do
        [ -f "$dir/$f.g722" ] || continue
        ffmpeg -nostdin -v error -f g722 -i "$dir/$f.g722" -c:a pcm_f32le "$work/$f.wav"
        echo "file '$work/$f.wav'" >>"$work/voice.list"
    done
    ffmpeg -nostdin -v error -f concat -safe 0 -i "$work/voice.list" -c:a pcm_f32le \
        "$work/voice-all.wav"
    sox -V1 -q "$work/voice-all.wav" -e floating-point -b 32 "$1" remix 1 1 trim 0 "$seconds"
}

# One programme: its source excerpt, then each rate (high-quality resampling, peak at
# -1 dBFS), each file made in the work folder and moved into place when complete; then the
# recipe's stamp.
prepare() {
    local p="$1" r
    if cached "$p"; then
        echo "$p: cached"
        return
    fi
    echo "$p: preparing ${seconds} s"
    "source_$p" "$work/$p-source.wav"
    for r in "${rates[@]}"; do
        sox -V1 -q "$work/$p-source.wav" -e floating-point -b 32 "$work/$p-$r.wav" \
            rate -v "$r" norm -1
        mv "$work/$p-$r.wav" "$dest/$p-$r.wav"
    done
    recipe >"$work/$p.recipe"
    mv "$work/$p.recipe" "$dest/.$p.recipe"
}

for p in "${wanted[@]}"; do prepare "$p"; done
echo "recordings in $dest"
