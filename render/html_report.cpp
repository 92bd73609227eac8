/*
 * Builds the repair report as one HTML page in a string, with its style and its SVG drawings
 * inline, so that the page refers to no other file. htmlReport opens the page, writes the totals
 * and, for several files, a list of links, then adds a section for each file and closes the page.
 * A section goes from the whole to the detail: a summary, a timeline for each channel, the change
 * level where it was measured, and drawings of single regions. Paths, settings and repair names
 * pass through escape before they enter the markup. The functions keep no state between calls.
 */
#include "render/html_report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "identity/quillmere_identity.hpp"
#include "render/report_views.hpp"

namespace quillmere::render {

namespace html {

namespace {

// The length of the UTF-8 sequence starting at `i`, or 0 when it is not one.
std::size_t utf8Length(std::string_view text, std::size_t i) {
    // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and fail the
    // comparisons below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    // The first byte gives the length. 0xc0 and 0xc1 could only begin overlong forms, 0xf5 and up
    // lie past the last code point, and 0x80 to 0xbf only continue a sequence, so all of these
    // keep length 0.
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    if (lead >= 0xe0 && lead <= 0xef) length = 3;
    if (lead >= 0xf0 && lead <= 0xf4) length = 4;
    // A sequence cut off by the end of the text is refused here, before the loop reads its further
    // bytes.
    if (length == 0 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if (lead == 0xe0 && byte(i + 1) < 0xa0) return 0;
    // For example ed a0 80 would be the surrogate U+D800: its second byte is above 0x9f.
    if (lead == 0xed && byte(i + 1) > 0x9f) return 0;
    if (lead == 0xf0 && byte(i + 1) < 0x90) return 0;
    if (lead == 0xf4 && byte(i + 1) > 0x8f) return 0;
    return length;
}

}  // namespace

// Makes text fit for element content and for attributes in either kind of quotes. The length from
// utf8Length decides each step: 0 replaces a single byte and tries again at the next, more than 1
// copies the sequence whole, and 1 is ASCII and goes through the switch. The result is valid UTF-8
// whatever bytes a file name holds: c3 followed by an opening bracket gives a replacement
// character and then the bracket.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            // These three bytes are U+FFFD, the replacement character, in UTF-8.
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        const char c = text[i++];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Control characters other than tab and line breaks are not allowed in HTML.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += "\xef\xbf\xbd";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Rounds to whole milliseconds before splitting, so that a carry reaches the minutes: 59.9996 s
// becomes 60000 ms and reads 1:00.000, not 0:60.000. Negative times count as 0. The hours appear
// only when there are some: 65.25 s reads 1:05.250, and 3725.5 s reads 1:02:05.500.
std::string clockTime(double seconds) {
    const auto millis = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000.0));
    const long long h = millis / 3600000, m = millis / 60000 % 60, s = millis / 1000 % 60;
    char text[48];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", h, m, s, millis % 1000);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", m, s, millis % 1000);
    }
    return text;
}

namespace {

// clang-format off
constexpr std::string_view kStyle =
    ":root{--repair:#1565c0;--alone:#c62828;--in:#455a64;--out:#2e7d32;--diff:#ad1457}"
    "*{box-sizing:border-box}"
    "body{font:15px/1.45 system-ui,sans-serif;margin:0 auto;padding:12px;max-width:1280px;"
    "color:#1b1b1b;background:#fff;overflow-wrap:anywhere}"
    "h1{font-size:1.45em;margin:.2em 0}h2{font-size:1.2em;margin:1.6em 0 .4em;"
    "border-bottom:1px solid #bbb}h3{font-size:1em;margin:1em 0 .3em}"
    "p{margin:.3em 0}code{font-size:.9em;white-space:normal}"
    ".summary{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,14em),1fr));"
    "gap:2px 16px;margin:.4em 0}"
    ".summary div{min-width:0}.summary dt{color:#555;font-size:.8em}.summary dd{margin:0;"
    "font-variant-numeric:tabular-nums}.summary .wide{grid-column:1/-1}"
    ".channel{margin:.2em 0 .6em}.channel figcaption{font-size:.85em}"
    ".track{display:block;width:100%;height:36px;background:#eef1f4;border:1px solid #c8ced6}"
    ".level{display:block;width:100%;height:72px;background:#f6f7f9;border:1px solid #c8ced6}"
    ".mark.repaired,.density.repaired,.span.repaired{fill:var(--repair)}"
    ".mark.alone,.density.alone,.span.alone{fill:var(--alone)}.span{opacity:.13}"
    ".peakline{fill:none;stroke:var(--diff);stroke-width:1.2}.rmsline{fill:none;"
    "stroke:#7b1fa2;stroke-width:1;stroke-dasharray:3 2}"
    ".axis{position:relative;height:1.3em;font-size:.72em;color:#555}"
    ".axis span{position:absolute;top:0;white-space:nowrap;transform:translateX(-50%)}"
    ".axis span:first-child{transform:none}.axis span:last-child{transform:translateX(-100%)}"
    ".key{font-size:.8em;color:#444}.key i{display:inline-block;width:.9em;height:.9em;"
    "vertical-align:-.1em;margin:0 .3em 0 .8em}"
    ".excerpts{display:grid;grid-template-columns:repeat(auto-fill,minmax(min(100%,300px),1fr));"
    "gap:10px}"
    ".excerpt{margin:0;border:1px solid #d4d8de;padding:6px;min-width:0}"
    ".excerpt figcaption{font-size:.8em}.excerpt svg{display:block;width:100%;height:auto}"
    ".trace{fill:none;stroke-width:1}.trace.input{stroke:var(--in)}.trace.output{stroke:var(--out)}"
    ".trace.difference{stroke:var(--diff)}.mid{stroke:#ccd;stroke-width:.5}"
    ".excerpt text{font:9px system-ui,sans-serif;fill:#444}"
    "section.file{content-visibility:auto;contain-intrinsic-size:auto 420px}";
// clang-format on

}  // namespace

// Escapes the title itself, so it is given as plain text; extraStyle goes in as it is and must be
// CSS. It follows kStyle, so that its rules win over equally specific ones there. The body is left
// open for pageEnd to close.
std::string pageStart(const std::string& title, std::string_view extraStyle) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           escape(title) + "</title>\n<style>" + std::string(kStyle) + std::string(extraStyle) +
           "</style>\n</head>\n<body>\n";
}

// The script is not escaped, so it must not contain a closing script tag. It stands last in the
// body: the elements before it exist when it runs.
std::string pageEnd(std::string_view script) {
    std::string text;
    if (!script.empty()) text += "<script>" + std::string(script) + "</script>\n";
    return text + "</body>\n</html>\n";
}

namespace {

// A coordinate with one decimal, without a trailing ".0".
std::string coordinate(double value) {
    // 12.04 becomes 12 and 12.06 becomes 12.1. A small negative value such as -0.04 prints as
    // -0.0, loses its ending and would be left as -0, hence the last test.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s = text;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    if (s == "-0") s = "0";
    return s;
}

// The width of a timeline's drawing, in its own units.
constexpr double kTrackWidth = 1000.0;

// The tooltip of one mark. What it returns is escaped already, so the caller puts it into the
// markup unchanged. A region without a repair name just ends after its peak.
std::string regionTitle(const Region& region, int sampleRate) {
    const double start = static_cast<double>(region.start) / sampleRate;
    std::string text = clockTime(start) + ", " + std::to_string(region.end - region.start) +
                       " samples, peak " + formatDbfs(region.peak) + " dBFS";
    if (region.repair != nullptr) text += std::string(", ") + region.repair;
    return escape(text);
}

}  // namespace

// Draws one channel's regions on a track 1000 units wide, which the page stretches to the width it
// has. The channel counts from 1, as in Region. Repairs and runs left alone are listed apart, and
// each list chooses for itself between one mark per region and bars of how many there are. Either
// way the data-n values of a kind add up to its number of regions.
std::string timeline(const std::vector<Region>& regions, int channel, int64_t frames,
                     int sampleRate) {
    // The max keeps an empty render from dividing by zero. With 441000 frames, a region starting
    // at 110250 lies at x = 250.
    const double scale = kTrackWidth / static_cast<double>(std::max<int64_t>(frames, 1));
    std::vector<const Region*> repaired, alone;
    for (const auto& region : regions) {
        if (region.channel != channel) continue;
        (isLeftAlone(region) ? alone : repaired).push_back(&region);
    }
    std::string svg =
        "<svg class=\"track\" viewBox=\"0 0 1000 36\" preserveAspectRatio=\"none\" "
        "role=\"img\" aria-label=\"timeline of channel " +
        std::to_string(channel) + "\">";
    // Runs left alone stand taller, in the lower half red; repairs in the upper part.
    const auto draw = [&](const std::vector<const Region*>& list, const char* kind, double y,
                          double height) {
        // Up to kMarksDrawn regions get a mark with a tooltip each; an empty list also ends here,
        // so the code after it can count on at least one region.
        if (list.size() <= kMarksDrawn) {
            for (const Region* r : list) {
                const double x = static_cast<double>(r->start) * scale;
                // A run of a few samples in a long file would be too thin to see, so a mark is at
                // least 1.5 units wide. Near the end it is moved left to stay inside the track:
                // one at 999.8 is drawn from 998.5.
                const double w = std::max(1.5, static_cast<double>(r->end - r->start) * scale);
                svg += "<rect class=\"mark " + std::string(kind) + "\" data-n=\"1\" x=\"" +
                       coordinate(std::min(x, kTrackWidth - w)) + "\" y=\"" + coordinate(y) +
                       "\" width=\"" + coordinate(w) + "\" height=\"" + coordinate(height) +
                       "\"><title>" + regionTitle(*r, sampleRate) + "</title></rect>";
            }
            return;
        }
        // Too many to draw one by one: how many fall in each stretch, as the bar's height.
        std::vector<int64_t> counts(kDensitySpans, 0);
        for (const Region* r : list) {
            // A region counts in the stretch where it starts, however far it reaches. A start
            // equal to the frame count would give the index kDensitySpans, one past the last, so
            // the index is held to the range at both ends.
            const auto span = std::min<int64_t>(
                kDensitySpans - 1, r->start * kDensitySpans / std::max<int64_t>(frames, 1));
            ++counts[static_cast<std::size_t>(std::max<int64_t>(0, span))];
        }
        // At least 1, as every region of the list was counted; the heights below can be divided by
        // it.
        const int64_t most = *std::max_element(counts.begin(), counts.end());
        const double w = kTrackWidth / kDensitySpans;
        const double spanSeconds = static_cast<double>(frames) / sampleRate / kDensitySpans;
        for (int s = 0; s < kDensitySpans; ++s) {
            if (counts[s] == 0) continue;
            // The fullest stretch takes the whole band and the others their share, standing on its
            // lower edge. If the most is 40, a stretch with 10 repairs is 20 * 10 / 40 = 5 units
            // high and starts at y = 2 + 20 - 5 = 17. The minimum keeps a nearly empty stretch
            // visible.
            const double h = std::max(1.5, height * static_cast<double>(counts[s]) / most);
            svg += "<rect class=\"density " + std::string(kind) + "\" data-n=\"" +
                   std::to_string(counts[s]) + "\" x=\"" + coordinate(s * w) + "\" y=\"" +
                   coordinate(y + height - h) + "\" width=\"" + coordinate(w) + "\" height=\"" +
                   coordinate(h) + "\"><title>" + std::to_string(counts[s]) + " from " +
                   clockTime(s * spanSeconds) + " to " + clockTime((s + 1) * spanSeconds) +
                   "</title></rect>";
        }
    };
    // Repairs take y from 2 to 22 and runs left alone from 20 to 34. The bands overlap by 2 units,
    // and the second call draws on top, so that damage still in the output is not covered.
    draw(repaired, "repaired", 2.0, 20.0);
    draw(alone, "alone", 20.0, 14.0);
    return svg + "</svg>";
}

// The same bands as in timeline, with less markup: each kind is a single path holding all its
// marks or bars, without tooltips, so a track has at most two elements inside it however many
// regions there are. A kind with no regions adds none. data-n is the number of regions, not of
// shapes.
std::string compactTimeline(const std::vector<Region>& regions, int channel, int64_t frames) {
    constexpr int kWidth = 600;
    const double scale = kWidth / static_cast<double>(std::max<int64_t>(frames, 1));
    std::string svg = "<svg class=\"track\" viewBox=\"0 0 600 36\" preserveAspectRatio=\"none\">";
    for (const bool alone : {false, true}) {
        std::vector<const Region*> list;
        for (const auto& region : regions) {
            if (region.channel == channel && isLeftAlone(region) == alone) list.push_back(&region);
        }
        if (list.empty()) continue;
        const int top = alone ? 20 : 2, height = alone ? 14 : 20;
        std::string d;
        if (list.size() <= kCompactMarks) {
            for (const Region* r : list) {
                const double w = std::max(1.0, static_cast<double>(r->end - r->start) * scale);
                const double x = std::min(static_cast<double>(r->start) * scale, kWidth - w);
                // Each mark is a closed rectangle, drawn right, down and back left. A repair at x
                // = 30 that is 2 wide gives M30 2h2v20h-2z.
                d.append("M").append(coordinate(x)).append(" ").append(std::to_string(top));
                d.append("h").append(coordinate(w)).append("v").append(std::to_string(height));
                d.append("h-").append(coordinate(w)).append("z");
            }
        } else {
            std::vector<int64_t> counts(kCompactSpans, 0);
            for (const Region* r : list) {
                // As in timeline, the start alone decides the stretch, and the index is clamped so
                // that a start at the very end falls in the last one.
                ++counts[static_cast<std::size_t>(
                    std::clamp<int64_t>(r->start * kCompactSpans / std::max<int64_t>(frames, 1), 0,
                                        kCompactSpans - 1))];
            }
            const int64_t most = *std::max_element(counts.begin(), counts.end());
            // An integer division: the bars reach the right edge only if kCompactSpans divides
            // kWidth, so the two constants belong together.
            const int w = kWidth / kCompactSpans;
            for (int s = 0; s < kCompactSpans; ++s) {
                if (counts[s] == 0) continue;
                // Whole units, rounded down, but at least 1: in the lower band, 1 region where the
                // most is 50 gives 14 * 1 / 50 = 0, which would leave no bar. The path then starts
                // at the foot of the band and goes up by h.
                const int64_t h = std::max<int64_t>(1, height * counts[s] / most);
                char bar[96];
                std::snprintf(bar, sizeof bar, "M%d %dv-%lldh%dv%lldz", s * w, top + height,
                              static_cast<long long>(h), w, static_cast<long long>(h));
                d += bar;
            }
        }
        svg += std::string("<path class=\"") +
               (list.size() <= kCompactMarks ? "mark " : "density ") +
               (alone ? "alone" : "repaired") + "\" data-n=\"" + std::to_string(list.size()) +
               "\" d=\"" + d + "\"/>";
    }
    return svg + "</svg>";
}

// Five labels a quarter apart: 10 s gives 0:00.000, 0:02.500, 0:05.000, 0:07.500 and 0:10.000. The
// style centres the inner ones on their places and keeps the first and last within the ends of the
// track.
std::string timeAxis(double seconds) {
    std::string text = "<div class=\"axis\" aria-hidden=\"true\">";
    for (int k = 0; k <= 4; ++k) {
        text += "<span style=\"left:" + std::to_string(25 * k) + "%\">" +
                clockTime(seconds * k / 4.0) + "</span>";
    }
    return text + "</div>";
}

}  // namespace html

namespace {

using html::coordinate;
using html::escape;

// A sample rate of 0 gives 0 s instead of a division by zero.
double secondsOf(int64_t frames, int sampleRate) {
    return sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.0;
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Term and value go in as they are, which lets summary pass markup such as the counted spans. Text
// from outside must therefore be escaped by the caller.
std::string item(const std::string& term, const std::string& value, bool wide = false) {
    return std::string(wide ? "<div class=\"wide\">" : "<div>") + "<dt>" + term + "</dt><dd>" +
           value + "</dd></div>";
}

// The counts here come from file.stats, while timelines and excerpts go by file.regions, so both
// must describe the same render. The length is that of the frames written, which for an excerpt is
// not the input's length.
std::string summary(const FileReport& file) {
    const RenderStats& s = file.stats;
    const double seconds = secondsOf(s.written, s.sampleRate);
    const double minutes = seconds / 60.0;
    std::string text = "<dl class=\"summary\">";
    text += item("Input", escape(file.input), true);
    text += item("Output", escape(file.output), true);
    text += item("Length", html::clockTime(seconds) + " (" + fixed(seconds, 3) + " s, " +
                               std::to_string(s.written) + " frames)");
    text += item("Sample rate", std::to_string(s.sampleRate) + " Hz");
    text += item("Channels", std::to_string(s.channels));
    text += item("Method", file.method != nullptr ? file.method : "plugin");
    text += item("Repaired regions",
                 "<span class=\"count-repaired\">" + std::to_string(s.regions) + "</span>");
    text += item("Runs left alone",
                 "<span class=\"count-alone\">" + std::to_string(s.leftAlone) + "</span>");
    // Per minute of output: 30 repairs in 90 s are 20.0. With nothing written there is no rate to
    // give, and 0 avoids the division.
    text += item("Repairs per minute", minutes > 0.0 ? fixed(s.regions / minutes, 1) : "0");
    text += item("Change peak", formatDbfs(s.changePeak) + " dBFS");
    text += item("Change RMS", formatDbfs(s.changeRms()) + " dBFS");
    text += item("Samples clipped", std::to_string(s.clipped));
    text += item("Non-finite input samples", std::to_string(s.nonFinite));
    if (s.delay > 0) text += item("Effect delay", std::to_string(s.delay) + " samples");
    text += item("Settings", "<code>" + escape(file.settings) + "</code>", true);
    return text + "</dl>";
}

std::string timelines(const FileReport& file) {
    const RenderStats& s = file.stats;
    std::string text =
        "<h3>Timeline</h3><p class=\"key\"><i style=\"background:var(--repair)\"></i>repaired"
        "<i style=\"background:var(--alone)\"></i>left alone (lower band)</p>";
    // From 1, because the channel is compared with that of each region.
    for (int c = 1; c <= s.channels; ++c) {
        int64_t repaired = 0, alone = 0;
        for (const auto& region : file.regions) {
            if (region.channel == c) ++(isLeftAlone(region) ? alone : repaired);
        }
        text += "<figure class=\"channel\" data-channel=\"" + std::to_string(c) +
                "\" data-regions=\"" + std::to_string(repaired + alone) +
                "\"><figcaption>Channel " + std::to_string(c) + ": " + std::to_string(repaired) +
                " repaired";
        if (alone > 0) text += ", " + std::to_string(alone) + " left alone";
        if (repaired + alone > static_cast<int64_t>(html::kMarksDrawn)) {
            text += " (bars: how many in each stretch)";
        }
        // The track and its axis are given the same length, so a mark stands above its time. This
        // needs region positions that count from the first frame written.
        text += "</figcaption>" + html::timeline(file.regions, c, s.written, s.sampleRate) +
                html::timeAxis(secondsOf(s.written, s.sampleRate)) + "</figure>";
    }
    return text;
}

// One channel's change level: the peak (line) and RMS (dashed) of each span, 0 dBFS at the
// top, -120 dBFS at the bottom.
std::string levelChart(const ChangeLevel& level, int channel, int sampleRate) {
    // The channel is an index from 0 here, unlike in timeline, so the caption and label add 1.
    const auto& peak = level.peak[static_cast<std::size_t>(channel)];
    const auto& squares = level.squares[static_cast<std::size_t>(channel)];
    const double width = 1000.0 / static_cast<double>(std::max<std::size_t>(peak.size(), 1));
    // Maps a magnitude to the chart's 100 units: 1.0 is at y = 0, 0.001 is -60 dBFS and lies at
    // 50, and -120 dBFS or less is at 100. Zero has no logarithm and is put at the bottom;
    // anything above full scale is held at the top.
    const auto y = [](double magnitude) {
        const double db = magnitude > 0.0 ? 20.0 * std::log10(magnitude) : -120.0;
        return coordinate(std::clamp(-db, 0.0, 120.0) * 100.0 / 120.0);
    };
    std::string peaks, rms;
    for (std::size_t s = 0; s < peak.size(); ++s) {
        const int64_t from = static_cast<int64_t>(s) * level.spanFrames;
        // The last span may be shorter, and its squares must be divided by the frames it really
        // has, or its RMS would come out too low. 10000 frames in spans of 4096 leave 10000 - 8192
        // = 1808 for the third.
        const int64_t count = std::min(level.spanFrames, level.frames - from);
        // A span's value is placed at its middle, so the lines begin and end half a span inside
        // the chart.
        const std::string x = coordinate((static_cast<double>(s) + 0.5) * width);
        peaks += x + "," + y(peak[s]) + " ";
        rms += x + "," +
               y(std::sqrt(squares[s] / static_cast<double>(std::max<int64_t>(count, 1)))) + " ";
    }
    return "<figure class=\"channel\"><figcaption>Channel " + std::to_string(channel + 1) +
           ": change per " + fixed(secondsOf(level.spanFrames, sampleRate), 3) +
           " s, 0 dBFS at the top, −120 dBFS at the bottom</figcaption>"
           "<svg class=\"level\" viewBox=\"0 0 1000 100\" preserveAspectRatio=\"none\" "
           "role=\"img\" aria-label=\"change level of channel " +
           std::to_string(channel + 1) +
           "\"><polyline class=\"peakline\" vector-effect=\"non-scaling-stroke\" points=\"" +
           peaks +
           "\"/><polyline class=\"rmsline\" vector-effect=\"non-scaling-stroke\" points=\"" + rms +
           "\"/></svg>" + html::timeAxis(secondsOf(level.frames, sampleRate)) + "</figure>";
}

// The drawing's size in its own units: three panels and a time axis.
constexpr double kDrawWidth = 320.0;
constexpr double kPanelHalf = 24.0;
// Each panel is twice kPanelHalf, 48 units, high, which leaves 16 units between panels for the
// label above the next one. The last panel ends at 140 + 48 = 188, just above the axis.
constexpr double kPanelTop[3] = {12.0, 76.0, 140.0};
// The lowest line of text is set at 192 + 26 = 218, within the 224 units of the drawing's viewBox.
// Moving the axis or a panel means changing that height too.
constexpr double kAxisTop = 192.0;
constexpr int kColumns = 320;  // beyond twice this many samples, a low and high per column

// A trace of `values` in a panel whose middle line is `mid`, `scale` at its edge.
std::string trace(const std::vector<double>& values, const char* kind, double mid, double scale) {
    const std::size_t n = values.size();
    const auto yOf = [&](double v) {
        // Values beyond the scale stay at the panel's edge, and a non-finite one is drawn on the
        // middle line, since the points may hold only numbers. SVG's y grows downwards, so the
        // share is subtracted: with mid 36 and scale 0.5, the value 0.25 lies at 36 - 0.5 * 24 =
        // 24.
        const double share = std::isfinite(v) ? std::clamp(v / scale, -1.0, 1.0) : 0.0;
        return coordinate(mid - share * kPanelHalf);
    };
    // The first sample lies at 0 and the last at the full width, hence n - 1. A single sample has
    // no spacing and is put at 0.
    const auto xOf = [&](double i) { return coordinate(n > 1 ? i * kDrawWidth / (n - 1) : 0.0); };
    std::string points;
    if (n <= 2 * static_cast<std::size_t>(kColumns)) {
        for (std::size_t i = 0; i < n; ++i) points += xOf(i) + "," + yOf(values[i]) + " ";
    } else {
        for (int col = 0; col < kColumns; ++col) {
            // With more than 640 samples, each column holds at least two, so the range is never
            // empty and both iterators below can be read. Of 1000 samples, column 0 takes 0 to 2
            // and column 1 takes 3 to 5; a short click thus still shows as its column's high or
            // low.
            const std::size_t from = col * n / kColumns, to = (col + 1) * n / kColumns;
            const auto [lo, hi] = std::minmax_element(values.begin() + from, values.begin() + to);
            // This compares positions, not values: the two extremes are joined in the order they
            // occur, so the line follows the signal from one column to the next.
            const bool lowFirst = lo < hi;
            // The middle of the column's samples: for 3 to 5, from is 3 and to is 6, which gives
            // (3 + 6 - 1) / 2 = 4.
            const double x = (from + to - 1) / 2.0;
            points += xOf(x) + "," + yOf(lowFirst ? *lo : *hi) + " " + xOf(x) + "," +
                      yOf(lowFirst ? *hi : *lo) + " ";
        }
    }
    if (!points.empty()) points.pop_back();
    return "<polyline class=\"trace " + std::string(kind) + "\" data-mid=\"" + coordinate(mid) +
           "\" data-half=\"" + coordinate(kPanelHalf) + "\" points=\"" + points + "\"/>";
}

// Draws a window's input, output and their difference one above the other, over a time axis. Input
// and output share a scale, so that their heights can be compared; the difference has its own, as
// a small repair would look flat on theirs. The output must hold at least as many samples as the
// input, whose size sets how far both are read.
std::string drawing(const SampleWindow& w, int sampleRate) {
    const std::size_t n = w.input.size();
    std::vector<double> in(w.input.begin(), w.input.end()), out(w.output.begin(), w.output.end()),
        diff(n);
    double scale = 0.0, diffScale = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        diff[i] = out[i] - in[i];
        scale = std::max({scale, std::fabs(in[i]), std::fabs(out[i])});
        diffScale = std::max(diffScale, std::fabs(diff[i]));
    }
    scale = std::max(scale, 1e-9);
    // Kept for the label before the floor is applied: the floor only keeps trace from dividing by
    // zero, and an unchanged window should be labelled with its true peak of 0.
    const double diffPeak = diffScale;
    diffScale = std::max(diffScale, 1e-9);
    // The spacing trace uses too, so that the shading lies under the right samples.
    const double step = n > 1 ? kDrawWidth / static_cast<double>(n - 1) : kDrawWidth;
    // The region's own samples, shaded in each panel.
    const double from = std::clamp<double>(static_cast<double>(w.region.start - w.first), 0, n);
    // Positions count from the window's first sample, and the end is one past the region: in a
    // window from 1000, a region from 1040 to 1050 runs from 40 to 50. A region that reaches
    // beyond the window is cut at its edges.
    const double to = std::clamp<double>(static_cast<double>(w.region.end - w.first), 0, n);
    const char* kind = isLeftAlone(w.region) ? "alone" : "repaired";
    std::string svg = "<svg viewBox=\"0 0 320 224\" role=\"img\" data-first=\"" +
                      std::to_string(w.first) + "\" data-samples=\"" + std::to_string(n) +
                      "\" data-width=\"320\" aria-label=\"input, output and difference\">";
    const char* names[3] = {"input", "output", "difference"};
    for (int p = 0; p < 3; ++p) {
        const double top = kPanelTop[p];
        const double mid = top + kPanelHalf;
        // The shading starts half a unit early and is at least 1 unit wide, so that a region of
        // one sample stays visible in a long window. It is written before the trace, which is
        // therefore drawn over it.
        svg += "<rect class=\"span " + std::string(kind) + "\" x=\"" +
               coordinate(std::max(0.0, from * step - 0.5)) + "\" y=\"" + coordinate(top) +
               "\" width=\"" + coordinate(std::max(1.0, (to - from) * step)) + "\" height=\"" +
               coordinate(2 * kPanelHalf) + "\"/>";
        svg += "<line class=\"mid\" x1=\"0\" x2=\"320\" y1=\"" + coordinate(mid) + "\" y2=\"" +
               coordinate(mid) + "\"/>";
        std::string label = names[p];
        if (p < 2) label += " (full height " + formatDbfs(scale) + " dBFS)";
        if (p == 2) label += " (full height " + formatDbfs(diffPeak) + " dBFS)";
        svg += "<text x=\"1\" y=\"" + coordinate(top - 2) + "\">" + label + "</text>";
        const std::vector<double>& values = p == 0 ? in : p == 1 ? out : diff;
        svg += trace(values, names[p], mid, p < 2 ? scale : diffScale);
    }
    // The time axis: the first, middle and last sample, in seconds and as positions.
    const int64_t last = w.first + static_cast<int64_t>(n) - (n > 0 ? 1 : 0);
    // The same n / 2 sets the middle tick's x below, so mark and number agree: 101 samples from
    // 5000 give ticks at 5000, 5050 and 5100.
    const int64_t middle = w.first + static_cast<int64_t>(n / 2);
    const int64_t ticks[3] = {w.first, middle, last};
    // The outer labels extend inwards from their ticks; centred there, they would be cut off at
    // the drawing's sides.
    const char* anchors[3] = {"start", "middle", "end"};
    for (int t = 0; t < 3; ++t) {
        const double x = t == 0 ? 0.0 : t == 2 ? kDrawWidth : (n / 2) * step;
        svg += "<line class=\"mid\" x1=\"" + coordinate(x) + "\" x2=\"" + coordinate(x) +
               "\" y1=\"" + coordinate(kAxisTop) + "\" y2=\"" + coordinate(kAxisTop + 4) + "\"/>";
        const std::string anchor = std::string(" text-anchor=\"") + anchors[t] + "\"";
        svg += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(kAxisTop + 14) + "\"" +
               anchor + ">" + fixed(secondsOf(ticks[t], sampleRate), 4) + " s</text>";
        svg += "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(kAxisTop + 26) + "\"" +
               anchor + ">sample " + std::to_string(ticks[t]) + "</text>";
    }
    return svg + "</svg>";
}

// One region's caption and drawing. The views may be null, and they may have no window for the
// region; the figure then still gives its numbers, with a sentence in place of the drawing. The
// data attributes give the range in whole samples, the end being one past the last.
std::string excerpt(const Region& region, const ReportViews* views, int sampleRate) {
    const double start = secondsOf(region.start, sampleRate);
    const int64_t length = region.end - region.start;
    std::string text =
        "<figure class=\"excerpt\" data-channel=\"" + std::to_string(region.channel) +
        "\" data-start=\"" + std::to_string(region.start) + "\" data-end=\"" +
        std::to_string(region.end) + "\"><figcaption><b>Channel " + std::to_string(region.channel) +
        " at " + html::clockTime(start) + "</b> (" + fixed(start, 6) + " s, sample " +
        std::to_string(region.start) + "); " + fixed(secondsOf(length, sampleRate) * 1000.0, 2) +
        " ms (" + std::to_string(length) + (length == 1 ? " sample); peak " : " samples); peak ") +
        formatDbfs(region.peak) + " dBFS; " +
        escape(region.repair != nullptr ? region.repair : "repaired") + "</figcaption>";
    const SampleWindow* window = views != nullptr ? views->windowFor(region) : nullptr;
    if (window != nullptr && !window->input.empty()) {
        text += drawing(*window, sampleRate);
    } else {
        text += "<p>(no samples kept for this region)</p>";
    }
    return text + "</figure>";
}

// Shows the largest repairs by rank and the runs left alone by place, each up to a limit of its
// own. The lists hold pointers into file.regions, so sorting them copies no region and leaves the
// file's own order as it is.
std::string excerpts(const FileReport& file) {
    std::vector<const Region*> repaired, alone;
    for (const auto& region : file.regions) {
        (isLeftAlone(region) ? alone : repaired).push_back(&region);
    }
    const auto byRank = [](const Region* a, const Region* b) { return largerRepair(*a, *b); };
    const auto byPlace = [](const Region* a, const Region* b) { return earlierRegion(*a, *b); };
    const std::size_t largest = std::min<std::size_t>(repaired.size(), kLargestDrawn);
    // Only the regions to be shown are put in order; the rest stay in no set order, which is
    // cheaper than sorting a long list in full. The count was held to the list's size, so the
    // middle iterator is valid even for an empty list.
    std::partial_sort(repaired.begin(), repaired.begin() + largest, repaired.end(), byRank);
    std::sort(alone.begin(), alone.end(), byPlace);
    const int rate = file.stats.sampleRate;
    const ReportViews* views = file.views.get();
    std::string text;
    if (largest > 0) {
        text += "<h3>The largest repairs</h3><p class=\"key\">";
        text += largest < repaired.size()
                    ? "The " + std::to_string(largest) + " of " + std::to_string(repaired.size()) +
                          " regions with the largest change"
                    : std::string("Every region");
        text +=
            ", largest first; shaded: the region's samples.</p>"
            "<div class=\"excerpts largest\">";
        for (std::size_t i = 0; i < largest; ++i) text += excerpt(*repaired[i], views, rate);
        text += "</div>";
    }
    if (!alone.empty()) {
        const std::size_t shown = std::min<std::size_t>(alone.size(), kLeftAloneDrawn);
        text += "<h3>Runs left alone</h3><p class=\"key\">";
        text += shown < alone.size() ? "The first " + std::to_string(shown) + " of "
                                     : std::string("All ");
        text += std::to_string(alone.size()) +
                ", in file order: damage still in the output.</p><div class=\"excerpts alone\">";
        for (std::size_t i = 0; i < shown; ++i) text += excerpt(*alone[i], views, rate);
        text += "</div>";
    }
    // Empty only when both lists are, as each adds at least its heading.
    if (text.empty()) text = "<h3>Repairs</h3><p>No region reaches the report's level.</p>";
    return text;
}

// The index counts from 0 and the id from 1. htmlReport builds its links by the same rule, file-1
// for the first file, so the two must be changed together.
std::string fileSection(const FileReport& file, std::size_t index) {
    std::string name = std::filesystem::path(file.input).filename().string();
    // A path that ends in a separator has no file name part; the heading then shows the whole
    // input.
    if (name.empty()) name = file.input;
    std::string text = "<section class=\"file\" id=\"file-" + std::to_string(index + 1) +
                       "\"><h2>" + escape(name) + "</h2>" + summary(file) + timelines(file);
    const ReportViews* views = file.views.get();
    // The pointer is tested first, as a file may have no views. Once there is a level, its peak
    // and squares must have an entry for each channel in the stats, since levelChart looks them up
    // by index.
    if (views != nullptr && !views->change.peak.empty() && views->change.frames > 0) {
        text +=
            "<h3>Change level over time</h3><p class=\"key\">|output − input| per stretch: "
            "peak (line) and RMS (dashed).</p>";
        for (int c = 0; c < file.stats.channels; ++c) {
            text += levelChart(views->change, c, file.stats.sampleRate);
        }
    }
    return text + excerpts(file) + "</section>\n";
}

}  // namespace

std::string htmlReport(const std::vector<FileReport>& files) {
    // The title is passed as plain text because pageStart escapes it; escaping it here as well
    // would show the entities to the reader. No files at all take the second form and give a page
    // with totals of 0 and no sections.
    std::string text = html::pageStart(
        files.size() == 1 ? "Quillmere report: " + files.front().input
                          : "Quillmere report: " + std::to_string(files.size()) + " files");
    int64_t regions = 0, alone = 0;
    for (const auto& file : files) {
        regions += file.stats.regions;
        alone += file.stats.leftAlone;
    }
    text += "<header><h1>Repair report</h1><p>quillmere " + std::string(identity::kVersionText) +
            ": " + std::to_string(files.size()) + (files.size() == 1 ? " file, " : " files, ") +
            std::to_string(regions) + " repaired regions, " + std::to_string(alone) +
            (alone == 1 ? " run" : " runs") + " left alone.</p>";
    if (files.size() > 1) {
        text += "<nav><ol>";
        for (std::size_t i = 0; i < files.size(); ++i) {
            text += "<li><a href=\"#file-" + std::to_string(i + 1) + "\">" +
                    escape(files[i].input) + "</a></li>";
        }
        text += "</ol></nav>";
    }
    text += "</header>\n";
    for (std::size_t i = 0; i < files.size(); ++i) text += fileSection(files[i], i);
    return text + html::pageEnd();
}

}  // namespace quillmere::render
