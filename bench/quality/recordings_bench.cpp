// The recordings bench: clean excerpts of real recordings (scripts/fetch-recordings.sh),
// damaged by the model in recorded_damage.hpp, repaired by the interpolating method in
// process, by ffmpeg's adeclick (its defaults, and a=4:m=s) and optionally by the plug-in
// method, each measured against the clean excerpt. Per case, rate and method one row: the
// SNR of the damaged input and of the output, the median and worst per-click reduction of
// the residual peak, the clicks made worse, the peaks of input and output, the largest
// change more than 50 ms from any damage, and the wall time. Per programme and rate also a
// clean run: what the interpolating method changes in the undamaged excerpt.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/quality/damaged_material.hpp"
#include "bench/quality/ffmpeg_declick.hpp"
#include "bench/quality/methods.hpp"
#include "bench/quality/quality_metrics.hpp"
#include "bench/quality/recorded_damage.hpp"
#include "bench/quality/recordings.hpp"

using namespace quillmere::quality;

namespace {

// parseCase accepts only these names. The default cases, the help text and the error message spell
// the list out again, so a new programme has to be added there too.
const char* const kProgrammes[] = {"piano", "guitar", "orchestra", "band", "voice"};
// The dense case's programme.
constexpr const char* kDenseProgramme = "piano";

// The defaults describe a run without arguments. The folder is looked up from the environment when
// the struct is created, and --recordings then overwrites it.
struct Options {
    quillmere::interpolation::Settings settings;
    std::vector<std::string> cases = {"piano", "guitar", "orchestra", "band", "voice", "dense"};
    std::vector<int> rates = {44100, 48000, 96000};
    double seconds = 30.0;
    bool adeclick = true;
    // An empty string stands for adeclick with its own defaults. --adeclick-with appends to this
    // list, so these two still run.
    std::vector<std::string> adeclickOptions = {"", "a=4:m=s"};
    bool plugin = false;
    bool csv = false;
    bool kinds = false;
    int worst = 0;
    std::string folder = recordingsFolder();
    std::string saveDamaged;  // a folder for each case's damaged input, when given
};

// Empty items are dropped, so "44100,,48000" gives two items and an empty text gives none.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::stringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

double number(const std::string& option, const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole text has to be a number: an empty text fails the first test, "10x" the second, and
    // "inf" or "nan", which strtod accepts, the third.
    if (end == text || *end != '\0' || !std::isfinite(v)) {
        throw std::invalid_argument(option + ": '" + text + "' is not a number");
    }
    return v;
}

// A number within [lo, hi], the renderer's range for the same setting.
double inRange(const std::string& option, const char* text, double lo, double hi) {
    // NaN is already refused by number, so the two comparisons are enough to catch whatever lies
    // outside the range.
    const double v = number(option, text);
    if (v < lo || v > hi) {
        char range[64];
        std::snprintf(range, sizeof range, "%g ... %g", lo, hi);
        throw std::invalid_argument(option + ": '" + text + "' is not within " + range);
    }
    return v;
}

int whole(const std::string& option, const char* text) {
    const double v = number(option, text);
    // The upper limit is checked before the cast, so the value always fits an int. Forms such as
    // "1e3" pass, as 1000.
    if (v != std::floor(v) || v < 0 || v > 1e7) {
        throw std::invalid_argument(option + ": '" + text + "' is not a whole number");
    }
    return static_cast<int>(v);
}

// A case is a programme with the damage model's clicks, "dense" (the dense crackle on
// kDenseProgramme) or "<programme>-dense".
struct Case {
    // The name is kept as typed for rows, file names and the damage seed; the programme selects
    // the excerpt. So "dense" and "piano-dense" read the same audio but get different damage.
    std::string name, programme;
    Damage damage = Damage::kClicks;
};

Case parseCase(const std::string& name) {
    const std::string suffix = "-dense";
    Case c{name, name, Damage::kClicks};
    if (name == "dense") {
        c.programme = kDenseProgramme, c.damage = Damage::kDense;
    } else if (name.size() > suffix.size() && name.ends_with(suffix)) {
        c.programme = name.substr(0, name.size() - suffix.size()), c.damage = Damage::kDense;
    }
    // Checked after the suffix is removed, so an unknown programme is caught in its dense form
    // too.
    if (std::find(std::begin(kProgrammes), std::end(kProgrammes), c.programme) ==
        std::end(kProgrammes)) {
        throw std::invalid_argument("--cases: unknown case '" + name +
                                    "' (programmes: piano, guitar, orchestra, band, voice; "
                                    "dense, or <programme>-dense)");
    }
    return c;
}

// The one table that drives parsing and --help.
struct OptionSpec {
    const char* name;
    const char* value;  // nullptr for a switch
    const char* help;
    // Receives the text after the option, or nullptr for a switch, and throws
    // std::invalid_argument for a value it refuses.
    std::function<void(Options&, const char*)> apply;
};

// Built on the first call and then shared. The entries capture nothing and write only to the
// Options they are given; their order is the order in the help.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--cases", "LIST",
         "cases, comma-separated (default piano,guitar,orchestra,band,voice,dense)",
         [](Options& o, const char* v) {
             o.cases = split(v);
             // Called only for its exception, so that a wrong name fails while the options are
             // read; main parses the names again to keep the results.
             for (const auto& c : o.cases) parseCase(c);
         }},
        {"--rates", "LIST", "sample rates, comma-separated (default 44100,48000,96000)",
         [](Options& o, const char* v) {
             // The list replaces the default rates, so these are cleared before the first is
             // added.
             o.rates.clear();
             for (const auto& r : split(v)) o.rates.push_back(whole("--rates", r.c_str()));
         }},
        {"--seconds", "N", "excerpt length (default 30; needs a cached excerpt that long)",
         [](Options& o, const char* v) { o.seconds = inRange("--seconds", v, 0.5, 3600.0); }},
        {"--recordings", "DIR", "the cached excerpts (default $QUILLMERE_RECORDINGS or the cache)",
         [](Options& o, const char* v) { o.folder = v; }},
        {"--save-damaged", "DIR",
         "write each damaged input to DIR/<case>-<rate>-damaged.wav and its damage list to "
         "DIR/<case>-<rate>-damage.csv (new files)",
         [](Options& o, const char* v) { o.saveDamaged = v; }},
        {"--no-adeclick", nullptr, "leave out ffmpeg's adeclick",
         [](Options& o, const char*) { o.adeclick = false; }},
        {"--adeclick-with", "OPTS", "also run adeclick=OPTS (e.g. t=3:b=4; may be given again)",
         [](Options& o, const char* v) { o.adeclickOptions.push_back(v); }},
        {"--plugin", nullptr, "also run the plug-in method",
         [](Options& o, const char*) { o.plugin = true; }},
        {"--worst", "N", "detail the N clicks the interpolating method lowered least, per case",
         [](Options& o, const char* v) { o.worst = whole("--worst", v); }},
        {"--kinds", nullptr,
         "per kind of damage: median reduction, share left as it was, damage energy before "
         "and after",
         [](Options& o, const char*) { o.kinds = true; }},
        {"--csv", nullptr, "print comma-separated values instead of the table",
         [](Options& o, const char*) { o.csv = true; }},
        {"--threshold", "X", "interpolating method: detection threshold (default 10; 0 ... 1000)",
         [](Options& o, const char* v) {
             o.settings.threshold = inRange("--threshold", v, 0.0, 1000.0);
         }},
        {"--max-length", "MS",
         "interpolating method: longest run repaired (default 5; 0.05 ... 50)",
         [](Options& o, const char* v) {
             o.settings.maxLengthMs = inRange("--max-length", v, 0.05, 50.0);
         }},
        {"--order", "N", "interpolating method: model order (default 0: from the rate; 0 ... 200)",
         [](Options& o, const char* v) {
             const double order = inRange("--order", v, 0, 200);
             // The range check comes first, so the cast below works on a value from 0 to 200; 12.5
             // passes the range and is refused here.
             if (order != std::floor(order)) {
                 throw std::invalid_argument(std::string("--order: '") + v + "' is not whole");
             }
             o.settings.order = static_cast<int>(order);
         }},
        {"--link", nullptr, "interpolating method: link the channels",
         [](Options& o, const char*) { o.settings.link = true; }},
    };
    return table;
}

void printHelp(FILE* to) {
    std::fprintf(to, "usage: recordings_bench [options]\n");
    for (const OptionSpec& o : optionTable()) {
        // The name and its placeholder are joined first, so that the padding to 20 characters
        // covers both and the descriptions line up.
        const std::string left = std::string(o.name) + (o.value ? std::string(" ") + o.value : "");
        std::fprintf(to, "  %-20s %s\n", left.c_str(), o.help);
    }
}

// Options apply from left to right, so a repeated one overrides the earlier value, except
// --adeclick-with, which collects them. Errors are thrown for main to report.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help exits at once, so arguments after it are not looked at, while an error in one
        // before it is reported instead.
        if (arg == "--help" || arg == "-h") {
            printHelp(stdout);
            std::exit(0);
        }
        const auto& table = optionTable();
        const auto option = std::find_if(table.begin(), table.end(),
                                         [&](const OptionSpec& s) { return arg == s.name; });
        if (option == table.end()) throw std::invalid_argument(arg + ": unknown option");
        if (option->value && i + 1 >= argc) {
            throw std::invalid_argument(arg + ": needs a value (" + option->value + ")");
        }
        // A valued option takes the next argument whatever it looks like: "--cases --csv" tries
        // "--csv" as a case and is refused there. The increment keeps that argument from being
        // read as an option.
        option->apply(o, option->value ? argv[++i] : nullptr);
    }
    return o;
}

// What one row shows.
struct Row {
    // Filled by makeRow and printed by printRow. Levels and ratios are already in dB; farChange
    // means something only when farSamples is above zero.
    std::string caseName, method;
    int rate = 0;
    int clicks = 0;
    double snrIn = 0, snrOut = 0, median = 0, worst = 0;
    int worse = 0;
    double peakIn = 0, peakOut = 0;
    int64_t farSamples = 0;
    double farChange = 0;
    double seconds = 0;
};

// Full scale is 1.0, so 0.5 gives about -6.0. Zero gives minus infinity, which fixed prints as
// "-inf".
double toDb(double v) {
    return v > 0.0 ? 20.0 * std::log10(v) : -HUGE_VAL;
}

std::string fixed(double v, int decimals = 1) {
    // Infinity has to be tested before the cap, or positive infinity would print as "exact". The
    // cap matches the value that measure and snrDb return for a zero residual.
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    if (v >= kFullRepair) return "exact";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

Row makeRow(const Case& c, const char* method, const Material& m, const Output& out,
            double seconds) {
    // The excerpt's ends are left out of the SNR and the far change: they are cuts from a
    // longer programme, which a method may treat as its start and end (adeclick's defaults
    // fade its first window in).
    const auto edge = static_cast<int64_t>(std::lround(kDamageFreeEdge * m.sampleRate));
    // The edge narrows only the far-change figures in here; the per-click ones cover the whole
    // list. At 48 kHz it is 4800 samples.
    const Figures f = measure(m, out, edge);
    Row r;
    r.caseName = c.name, r.method = method, r.rate = m.sampleRate;
    r.clicks = static_cast<int>(m.clicks.size());
    r.snrIn = snrDb(m, m.damaged, edge), r.snrOut = snrDb(m, out.samples, edge);
    r.median = f.all.median, r.worst = f.all.worst, r.worse = f.worse;
    r.peakIn = toDb(peakOf(m.damaged)), r.peakOut = toDb(peakOf(out.samples));
    // The peak change is zero both when nothing changed and when no sample qualified, so the count
    // travels with it to tell the two apart.
    r.farSamples = f.cleanSamples, r.farChange = toDb(f.cleanPeakChange);
    r.seconds = seconds;
    return r;
}

void printHeader(const Options& o) {
    if (o.csv) {
        // The sixteen columns are shared by the "repair" rows of printRow and the "clean" rows of
        // printClean, which leave unused fields empty. A column added here must be added to both.
        std::printf(
            "row,case,rate,method,clicks,snr_in_db,snr_out_db,median_db,worst_db,worse,"
            "peak_in_dbfs,peak_out_dbfs,far_samples,far_change_dbfs,changed_samples,seconds\n");
        return;
    }
    std::printf("%-14s %5s %-17s %6s %6s %7s %7s %7s %5s %7s %8s %9s %7s\n", "case", "kHz",
                "method", "clicks", "SNRin", "SNRout", "median", "worst", "worse", "pk in",
                "pk out", "far chg", "time s");
}

// A CSV field: quoted when it holds a comma or a quote (an ffmpeg filter chain may).
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"") == std::string::npos) return text;
    std::string quoted = "\"";
    // A quote inside the field is doubled, as CSV readers expect, so a"b becomes "a""b". Text
    // without commas or quotes, such as "adeclick a=4:m=s", has already been returned as it is.
    for (char ch : text) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

void printRow(const Options& o, const Row& r) {
    // Dense damage can leave no sample more than 50 ms from a click; "n/a" then differs from
    // "-inf", which means such samples exist and none changed.
    const std::string far = r.farSamples ? fixed(r.farChange) : "n/a";
    if (o.csv) {
        // The empty field before the time is changed_samples, which only the clean rows fill.
        std::printf("repair,%s,%d,%s,%d,%.2f,%.2f,%.2f,%.2f,%d,%.2f,%.2f,%lld,%s,,%.3f\n",
                    r.caseName.c_str(), r.rate, csvField(r.method).c_str(), r.clicks, r.snrIn,
                    r.snrOut, r.median, r.worst, r.worse, r.peakIn, r.peakOut,
                    static_cast<long long>(r.farSamples), far.c_str(), r.seconds);
        return;
    }
    // Output figures that can reach the full-repair cap go through fixed, so they print as "exact"
    // rather than 200.0; their columns are therefore strings.
    std::printf("%-14s %5.1f %-17s %6d %6.1f %7s %7s %7s %5d %7.2f %8.2f %9s %7.2f\n",
                r.caseName.c_str(), r.rate / 1000.0, r.method.c_str(), r.clicks, r.snrIn,
                fixed(r.snrOut).c_str(), fixed(r.median).c_str(), fixed(r.worst).c_str(), r.worse,
                r.peakIn, r.peakOut, far.c_str(), r.seconds);
}

// What the interpolating method changes in the undamaged excerpt.
void printClean(const Options& o, const std::string& programme, int rate, const Change& change,
                int64_t samples, double seconds) {
    if (o.csv) {
        // The run of commas leaves seven fields empty, from snr_in_db to peak_out_dbfs, so that
        // the sample count lands under far_samples.
        std::printf("clean,%s,%d,interpolate,0,,,,,,,,%lld,%s,%lld,%.3f\n", programme.c_str(), rate,
                    static_cast<long long>(samples), fixed(toDb(change.peak)).c_str(),
                    static_cast<long long>(change.changed), seconds);
        return;
    }
    std::printf("%-14s %5.1f %-17s undamaged: %lld of %lld samples changed, peak change %s dBFS",
                programme.c_str(), rate / 1000.0, "interpolate",
                static_cast<long long>(change.changed), static_cast<long long>(samples),
                fixed(toDb(change.peak)).c_str());
    // Without a change the channel and position are only the defaults of Change, so they are not
    // printed.
    if (change.changed) {
        std::printf(" (ch %d at %.4f s)", change.channel, static_cast<double>(change.at) / rate);
    }
    std::printf(", %.2f s\n", seconds);
}

// Where the output differs most from the damaged input, and the nearest click.
void printLargestChange(const Material& m, const Output& out) {
    // The reference is the damaged input, not the clean audio, so this shows where the method
    // stepped in hardest, whether or not that helped.
    const Change change = changeBetween(out.samples, m.damaged);
    if (!change.changed) return;
    std::printf("    largest change: ch %d at %lld (%.4f s) by %s dBFS", change.channel,
                static_cast<long long>(change.at), static_cast<double>(change.at) / m.sampleRate,
                fixed(toDb(change.peak)).c_str());
    const Click* nearest = nullptr;
    int64_t distance = 0;
    for (const Click& c : m.clicks) {
        // Zero inside the click, else the distance to its nearer end. For a click at 1000 of
        // length 3, position 995 is 5 off, 1001 is 0 and 1005 is 3.
        const int64_t d =
            std::max<int64_t>({0, c.start - change.at, change.at - (c.start + c.length - 1)});
        // Clicks of both channels compete, so the nearest may lie in the other one, which is why
        // its channel is printed. On a tie the earlier in the list stays.
        if (!nearest || d < distance) nearest = &c, distance = d;
    }
    if (nearest) {
        std::printf("; nearest damage: %s ch %d at %lld len %d, %lld samples off",
                    damageName(nearest->kind), nearest->channel,
                    static_cast<long long>(nearest->start), nearest->length,
                    static_cast<long long>(distance));
    }
    std::printf("\n");
}

// Per kind of damage: how many, the median reduction, the share left as it was, and the
// energy of output - clean over the kind's clicks (+-kClickMargin) before and after, in dB
// against the energy of the clean programme.
void printKinds(const Material& m, const Output& out, const Figures& f) {
    // Summed over both channels and the full length, as one common reference for the energies of
    // the different kinds.
    double programme = 0.0;
    for (const auto& channel : m.clean)
        for (double v : channel) programme += v * v;
    struct Sums {
        int clicks = 0, untouched = 0;
        double before = 0.0, after = 0.0;
    } sums[kDamageKinds];
    for (const ClickFigure& figure : f.perClick) {
        const Click& c = m.clicks[figure.click];
        Sums& s = sums[static_cast<int>(c.kind)];
        ++s.clicks;
        // Judged by the residual peak alone, compared exactly: a click whose other samples changed
        // while its peak stayed the same still counts as untouched.
        if (figure.after == figure.before) ++s.untouched;
        const int64_t lo = std::max<int64_t>(0, c.start - kClickMargin);
        const int64_t hi = std::min<int64_t>(m.frames(), c.start + c.length + kClickMargin);
        // Only the click's own channel is summed. Where clicks lie close together, their ranges
        // overlap and the shared samples count once for each of them.
        for (int64_t i = lo; i < hi; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double d = m.damaged[c.channel][k] - m.clean[c.channel][k];
            const double e = out.samples[c.channel][k] - m.clean[c.channel][k];
            s.before += d * d, s.after += e * e;
        }
    }
    for (int k = 0; k < kDamageKinds; ++k) {
        const Sums& s = sums[k];
        // Kinds without clicks are left out, which also keeps the share below from dividing by
        // zero; the dense case lists only micro-clicks.
        if (!s.clicks) continue;
        std::printf(
            "    %-8s %5d clicks, median %6s dB, %5.1f %% as they were, energy %6s -> "
            "%6s dB\n",
            damageName(static_cast<DamageKind>(k)), s.clicks, fixed(f.kinds[k].median).c_str(),
            100.0 * s.untouched / s.clicks, fixed(10.0 * std::log10(s.before / programme)).c_str(),
            fixed(10.0 * std::log10(s.after / programme)).c_str());
    }
}

// The `count` clicks the interpolating method lowered least, with the runs it reported near
// them.
void printWorst(const Material& m, const Output& out, const Figures& f, int count) {
    for (const ClickFigure& w : leastLowered(f, count)) {
        // The index refers to the list that measure saw, so the clicks must not be reordered
        // between measuring and printing.
        const Click& c = m.clicks[w.click];
        std::printf(
            "    worst: %-8s ch %d at %lld (%.3f s) len %d peak %.4f: residual %.2e -> %.2e "
            "(%s dB);",
            damageName(c.kind), c.channel, static_cast<long long>(c.start),
            static_cast<double>(c.start) / m.sampleRate, c.length, c.peak, w.before, w.after,
            fixed(w.reduction).c_str());
        for (const ReportedRegion& r : out.regions) {
            // The same half-open overlap test as in onAnyClick, with the same margin. A line
            // without a run means that the method reported none near this click.
            if (r.channel == c.channel && r.end > c.start - kClickMargin &&
                r.start < c.start + c.length + kClickMargin) {
                std::printf(" run [%lld, %lld)", static_cast<long long>(r.start),
                            static_cast<long long>(r.end));
            }
        }
        std::printf("\n");
    }
}

// The damage events beside a saved damaged input, one line each: kind, channel, first
// sample, length, peak.
void writeDamageList(const std::string& path, const Material& m) {
    // Mode "wx" fails when the file exists, so an earlier list is not overwritten, in keeping with
    // writeFloatWav. The pointer closes the file on leaving.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wx"), &std::fclose);
    if (!file) throw std::runtime_error(path + ": " + std::strerror(errno));
    std::fprintf(file.get(), "kind,channel,start,length,peak\n");
    for (const Click& c : m.clicks) {
        std::fprintf(file.get(), "%s,%d,%lld,%d,%.9g\n", damageName(c.kind), c.channel,
                     static_cast<long long>(c.start), c.length, c.peak);
    }
}

template <typename Run>
std::pair<Output, double> timed(Run&& run) {
    // A steady clock is not moved by changes to the system time. The figure covers the whole call,
    // including any preparation the runner does around the repair itself.
    const auto start = std::chrono::steady_clock::now();
    Output out = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {std::move(out), took.count()};
}

// The damage's seed: fixed per case and rate.
uint64_t seedOf(const std::string& caseName, int rate) {
    uint64_t h = 1469598103934665603ull;
    // Each character is mixed in by hand because the result of std::hash may differ between
    // standard libraries. The unsigned cast makes it independent of whether char is signed.
    // Renaming a case changes its damage.
    for (char ch : caseName) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    return h ^ static_cast<uint64_t>(rate);
}

// Runs one case at one rate, from reading the excerpt to the last detail line. Exceptions pass
// through to main, which skips the rest of the case; rows already printed remain.
void runCase(const Options& o, const Case& c, int rate, std::map<std::string, bool>& cleanDone) {
    Material m = readRecording(o.folder, c.programme, rate, o.seconds);
    if (!o.csv) std::printf("\n");
    if (!cleanDone[c.programme]) {
        // Marked before the run, so that a failure in it is not repeated by the next case on the
        // same programme, such as "dense" after "piano".
        cleanDone[c.programme] = true;
        // Has to come before damage is called, while the damaged copy still equals the clean one.
        const auto [out, seconds] = timed([&] { return runInterpolation(m, o.settings); });
        // Twice the frames, because changeBetween counts samples over both channels.
        printClean(o, c.programme, rate, changeBetween(out.samples, m.clean), 2 * m.frames(),
                   seconds);
    }
    damage(m, c.damage, seedOf(c.name, rate));
    if (!o.saveDamaged.empty()) {
        const std::string path =
            o.saveDamaged + "/" + c.name + "-" + std::to_string(rate) + "-damaged.wav";
        // Throws when the file exists, so a second run into the same folder skips the case before
        // any method is run on the damaged input.
        writeFloatWav(path, m.damaged, rate);
        writeDamageList(o.saveDamaged + "/" + c.name + "-" + std::to_string(rate) + "-damage.csv",
                        m);
    }

    // Kept until the end of the function, because the details by kind and the worst clicks below
    // are about this output only.
    const auto [ours, oursSeconds] = timed([&] { return runInterpolation(m, o.settings); });
    printRow(o, makeRow(c, "interpolate", m, ours, oursSeconds));
    if (o.adeclick) {
        for (const std::string& options : o.adeclickOptions) {
            // Declared outside the lambda because timed hands back only the output, while the lag
            // and the frame count are needed after it.
            FfmpegRun run;
            const auto [out, seconds] = timed([&] {
                run = runAdeclick(m, options);
                return run.output;
            });
            const std::string method = options.empty() ? "adeclick" : "adeclick " + options;
            printRow(o, makeRow(c, method.c_str(), m, out, seconds));
            // A note for the reader of the table when the output had to be shifted or differs in
            // length; left out of CSV, where it would break the rows.
            if (!o.csv && (run.lag != 0 || run.outputFrames != m.frames())) {
                std::printf("    %s wrote %lld frames for %lld; lined up at lag %lld\n",
                            method.c_str(), static_cast<long long>(run.outputFrames),
                            static_cast<long long>(m.frames()), static_cast<long long>(run.lag));
            }
        }
    }
    if (o.plugin) {
        const auto [out, seconds] = timed([&] { return runPluginMethod(m); });
        printRow(o, makeRow(c, "plugin", m, out, seconds));
    }
    // Measured again without an edge. That changes only the click-free figures, which the detail
    // printers do not use.
    if (o.kinds && !o.csv) printKinds(m, ours, measure(m, ours));
    if (o.worst > 0 && !o.csv) {
        printWorst(m, ours, measure(m, ours), o.worst);
        printLargestChange(m, ours);
    }
}

}  // namespace

// Reads the options and cases completely before running anything. Exits with 2 for a wrong command
// line, 1 when at least one case was skipped and 0 otherwise.
int main(int argc, char** argv) {
    Options options;
    std::vector<Case> cases;
    try {
        options = parseOptions(argc, argv);
        for (const auto& name : options.cases) cases.push_back(parseCase(name));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recordings_bench: %s (see --help)\n", e.what());
        return 2;
    }
    // Called once, ahead of the first case, and only when ffmpeg's adeclick is going to run.
    if (options.adeclick) removeTemporariesOnInterrupt();
    // A case whose excerpt is missing (or that fails) is named and skipped; the others run.
    int failed = 0;
    printHeader(options);
    for (int rate : options.rates) {
        // A new map for each rate, so the undamaged run is made once per programme and rate, not
        // once per programme.
        std::map<std::string, bool> cleanDone;
        for (const Case& c : cases) {
            try {
                runCase(options, c, rate, cleanDone);
            } catch (const std::exception& e) {
                // Flushed first so that the message follows the rows printed before it when both
                // streams go to the same place.
                std::fflush(stdout);
                std::fprintf(stderr, "recordings_bench: %s, %d Hz skipped: %s\n", c.name.c_str(),
                             rate, e.what());
                ++failed;
            }
            // Shows each case's rows as soon as it is done, even when the output is piped and
            // would otherwise be held in a buffer.
            std::fflush(stdout);
        }
    }
    return failed ? 1 : 0;
}
