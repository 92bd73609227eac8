// The quality bench: both repair methods on damaged music-like and speech-like material at
// 44.1, 48 and 96 kHz, against the clean originals. Prints one table per rate and
// programme: per method and kind of damage, the median and worst residual-peak reduction
// per click, the share of clicks lowered by 20 dB or more; per method, the change of the
// audio more than 50 ms from any click and the reported regions that lie on no click.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/quality/damaged_material.hpp"
#include "bench/quality/methods.hpp"
#include "bench/quality/quality_metrics.hpp"

using namespace quillmere::quality;

namespace {

std::string db(double v) {
    char text[32];
    if (v >= kFullRepair) return "exact";
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string dbfs(double rms) {
    if (!(rms > 0.0)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(rms));
    return text;
}

void printRow(const char* method, const char* kind, const KindFigures& k) {
    std::printf("  %-12s %-8s %6d %9s %9s %7.0f%%\n", method, kind, k.clicks, db(k.median).c_str(),
                db(k.worst).c_str(), 100.0 * k.share20);
}

void printMethod(const char* method, const Figures& f) {
    for (int k = 0; k < kDamageKinds; ++k) {
        if (f.kinds[k].clicks == 0) continue;
        printRow(method, damageName(static_cast<DamageKind>(k)), f.kinds[k]);
    }
    printRow(method, "all", f.all);
}

void printClean(const char* method, const Figures& f) {
    std::printf(
        "  %-12s click-free: %lld of %lld samples changed, RMS change %s dBFS; "
        "%d regions, %d on no click (%.1f%%)\n",
        method, static_cast<long long>(f.cleanChanged), static_cast<long long>(f.cleanSamples),
        dbfs(f.cleanRmsChange).c_str(), f.regions, f.regionsOnNoClick,
        f.regions ? 100.0 * f.regionsOnNoClick / f.regions : 0.0);
}

// The `count` clicks the method lowered least, with the regions it reported near them.
void printWorst(const Material& m, const Output& out, const Figures& f, int count) {
    for (const ClickFigure& w : leastLowered(f, count)) {
        const Click& c = m.clicks[w.click];
        std::printf(
            "    worst: %-8s ch %d at %lld len %d peak %.3f: residual %.2e -> %.2e (%s dB);",
            damageName(c.kind), c.channel, static_cast<long long>(c.start), c.length, c.peak,
            w.before, w.after, db(w.reduction).c_str());
        for (const ReportedRegion& r : out.regions) {
            if (r.channel == c.channel && r.end > c.start - kClickMargin &&
                r.start < c.start + c.length + kClickMargin) {
                std::printf(" [%lld, %lld)", static_cast<long long>(r.start),
                            static_cast<long long>(r.end));
            }
        }
        std::printf("\n");
    }
}

struct Options {
    quillmere::interpolation::Settings settings;
    int worst = 0;  // clicks to detail per table
};

}  // namespace

// Options for trying other settings of the interpolating method: --threshold X,
// --max-length MS, --order N, --link; and --worst N to detail the N clicks it lowered least.
Options parseOptions(int argc, char** argv) {
    Options o;
    quillmere::interpolation::Settings& s = o.settings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--threshold" && hasValue) {
            s.threshold = std::atof(argv[++i]);
        } else if (arg == "--max-length" && hasValue) {
            s.maxLengthMs = std::atof(argv[++i]);
        } else if (arg == "--order" && hasValue) {
            s.order = std::atoi(argv[++i]);
        } else if (arg == "--link") {
            s.link = true;
        } else if (arg == "--worst" && hasValue) {
            o.worst = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: quality_bench [--threshold X] [--max-length MS] "
                         "[--order N] [--link] [--worst N]\n");
            std::exit(2);
        }
    }
    return o;
}

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const int rates[] = {44100, 48000, 96000};
    const Programme programmes[] = {Programme::kMusic, Programme::kSpeech};
    for (int rate : rates) {
        for (Programme programme : programmes) {
            const Material m = makeMaterial({programme, rate, 8.0, 1});
            const Figures plugin = measure(m, runPluginMethod(m));
            const Output repaired = runInterpolation(m, options.settings);
            const Figures interp = measure(m, repaired);
            std::printf("%s, %.1f kHz, %zu clicks\n", programmeName(programme), rate / 1000.0,
                        m.clicks.size());
            std::printf("  %-12s %-8s %6s %9s %9s %8s\n", "method", "kind", "clicks", "median dB",
                        "worst dB", ">=20 dB");
            printMethod("plugin", plugin);
            printMethod("interpolate", interp);
            printClean("plugin", plugin);
            printClean("interpolate", interp);
            printWorst(m, repaired, interp, options.worst);
        }
    }
    return 0;
}
