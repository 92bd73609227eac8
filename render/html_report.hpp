// The report as one self-contained HTML page: inline CSS and SVG, nothing fetched from
// anywhere, so that it opens offline in any browser. Per file: its summary, a timeline per
// channel of every region (runs left alone marked apart; counts per stretch where there are
// too many to draw one by one), the level of the change over time, and drawings of the input,
// the output and their difference around the largest repairs and the first runs left alone.
// Every figure is the one the CSV and JSON reports give: the same statistics and regions.
//
// The pieces are shared with the merged page of a batch (the page frame, the timeline).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "render/regions.hpp"
#include "render/report.hpp"

namespace quillmere::render {

// The whole page for these files.
std::string htmlReport(const std::vector<FileReport>& files);

namespace html {

// Text for an element or an attribute: & < > " ' escaped; bytes that are not UTF-8 become
// U+FFFD.
std::string escape(std::string_view text);

// "1:02:03.456" (or "2:03.456" under an hour): a time an audio editor takes as typed.
std::string clockTime(double seconds);

// The page up to its <body>, with the shared style sheet (and `extraStyle`), and its end.
std::string pageStart(const std::string& title, std::string_view extraStyle = {});
std::string pageEnd(std::string_view script = {});

// Regions drawn one by one up to this many in a channel; beyond, counts per stretch.
inline constexpr std::size_t kMarksDrawn = 400;
inline constexpr int kDensitySpans = 200;

// One channel's timeline: every region of `channel` along `frames` frames. Each mark (or
// stretch of marks) says in data-n how many regions it stands for.
std::string timeline(const std::vector<Region>& regions, int channel, int64_t frames,
                     int sampleRate);

// The same, small enough for a page of thousands of files: each kind of region (repaired,
// left alone) is one path of marks, or of bars counting them per stretch beyond
// kCompactMarks; each path says in data-n how many regions it stands for.
inline constexpr std::size_t kCompactMarks = 40;
inline constexpr int kCompactSpans = 60;
std::string compactTimeline(const std::vector<Region>& regions, int channel, int64_t frames);

// The time axis under a timeline: a few labelled ticks from 0 to `seconds`.
std::string timeAxis(double seconds);

}  // namespace html

}  // namespace quillmere::render
