/*
 * Builds the merged HTML page: a ranked table of files followed by a section with channel
 * timelines for each finished job. Finished and missing jobs both become rows, which hold pointers
 * into the caller's lists and counts taken from the report's regions. The table is drawn from a
 * sorted list of pointers to those rows, the sections from the rows themselves in job order, and
 * links join the two. Missing jobs are found beforehand by reading again the manifests that the
 * records name. Cells can carry a separate sort key, which the page's script uses when a heading
 * is clicked.
 */
#include "cli/merged_html.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "batch/manifest.hpp"
#include "render/html_report.hpp"
#include "render/report.hpp"
#include "render/report_views.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;
namespace html = render::html;

std::vector<MissingJob> missingJobs(const std::vector<batch::FinishedJob>& jobs,
                                    std::vector<std::string>& problems) {
    // Manifests are known only through the records that name them, so one whose jobs left no
    // record at all cannot show up here. The map also sets the order of the result: by manifest
    // path, then in the order of the parsed entries.
    std::map<std::string, std::set<int>> done;  // manifest -> lines with a record
    for (const auto& job : jobs) {
        // A job without a manifest name has no list to be checked against.
        if (!job.record.manifest.empty()) done[job.record.manifest].insert(job.record.line);
    }
    std::vector<MissingJob> missing;
    for (const auto& [manifest, lines] : done) {
        std::ifstream in(manifest, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set without the end-of-file bit. The
        // other manifests are still looked at.
        if (!in.good() && !in.eof()) {
            problems.push_back(manifest +
                               ": cannot read the manifest, so jobs without a record "
                               "are not listed");
            continue;
        }
        std::vector<std::string> unused;
        for (const auto& entry : batch::parseManifest(
                 text, fs::path(manifest).parent_path().string(), manifest, unused)) {
            if (!lines.contains(entry.line)) {
                missing.push_back({manifest, entry.line, entry.input, entry.output});
            }
        }
    }
    return missing;
}

namespace {

// One row of the table, a finished job or a missing one.
struct Row {
    // Exactly one of the two pointers is set. Both point into the vectors given to mergedHtml,
    // which must outlive the row.
    const batch::FinishedJob* job = nullptr;  // null for a missing job
    const MissingJob* missing = nullptr;
    // The job's index, from which both the link in the table and the id of the section are made.
    // It stays 0 for a missing job, which has neither.
    std::size_t order = 0;  // in the manifest's order
    // Their repair texts point into the Texts set, so the set must outlive the row.
    std::vector<render::Region> regions;
    int64_t leftAlone = 0;
    int64_t repaired = 0;
    double seconds = 0.0;
    // Kept as the record gives it, for ranking and sort keys; formatDbfs makes the dBFS text that
    // is shown.
    double changePeak = 0.0;
};

// The texts of the repair column, kept so that regions can point at them.
using Texts = std::set<std::string>;

// Turns a job's CSV rows back into regions, reading the columns by position. Rows with fewer than
// eight fields are skipped, and a ninth field, the repair, is optional. A number that cannot be
// parsed reads as 0.
std::vector<render::Region> regionsOf(const batch::FinishedJob& job, Texts& texts) {
    std::vector<render::Region> regions;
    for (const auto& row : job.rows) {
        const std::vector<std::string> f = batch::splitCsvLine(row);
        if (f.size() < 8) continue;
        render::Region r;
        r.channel = std::atoi(f[1].c_str());
        r.start = std::atoll(f[4].c_str());
        r.end = std::atoll(f[5].c_str());
        r.peak = std::strtod(f[6].c_str(), nullptr);
        // The nodes of a std::set do not move when others are inserted, so the pointer stays valid
        // as the set grows. Repeated texts are stored once.
        if (f.size() > 8 && !f[8].empty()) r.repair = texts.insert(f[8]).first->c_str();
        regions.push_back(r);
    }
    return regions;
}

template <typename T>
T summaryValue(const batch::FinishedJob& job, const char* key, T fallback) {
    // Falls back when the key is absent or its value is not a number, null included. The order
    // matters: `s` is const, so indexing it with an absent key would not add one and is not
    // allowed.
    const auto& s = job.record.summary;
    return s.contains(key) && s[key].is_number() ? s[key].get<T>() : fallback;
}

std::string fixed(double value, int decimals) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A sort key for the script: the number as text.
std::string key(double value) {
    char text[48];
    // Nine significant digits keep apart values that look the same once rounded for display, and
    // the script can read them with parseFloat.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A cell; its sort key is its text unless given apart.
std::string cell(const std::string& sortKey, const std::string& text, const std::string& cls = "") {
    std::string td = "<td";
    if (!cls.empty()) td += " class=\"" + cls + "\"";
    // The key is escaped here, but `text` goes in as it is because it may hold markup: callers
    // must escape names themselves. Without data-v the script sorts by the cell's text.
    if (sortKey != text) td += " data-v=\"" + html::escape(sortKey) + "\"";
    return td + ">" + text + "</td>";
}

std::string shownName(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    // A path that ends in a slash has an empty file name and is shown whole: "music/a.wav" gives
    // "a.wav", "music/" stays "music/".
    return name.empty() ? path : name;
}

// Every row must have ten cells in the order of the headings in mergedHtml, because the script and
// the style sheet both address columns by position.
std::string tableRow(const Row& r, std::size_t rank) {
    std::string text = "<tr>" + cell(std::to_string(rank), std::to_string(rank));
    if (r.missing != nullptr) {
        const MissingJob& m = *r.missing;
        text += cell(m.input, "<span title=\"" + html::escape(m.input) + "\">" +
                                  html::escape(shownName(m.input)) + "</span>");
        text += cell(std::to_string(m.line), std::to_string(m.line));
        // Blanks for the six columns from Length to Clipped. The key -1 sorts them below a real 0,
        // and the narrow layout hides empty cells.
        for (int i = 0; i < 6; ++i) text += cell("-1", "");
        // The state sorts as a number: 0 for missing, 1 for done.
        return text + cell("0", "missing: no record", "state-missing") + "</tr>\n";
    }
    const batch::FinishedJob& job = *r.job;
    const double minutes = r.seconds / 60.0;
    // 30 repairs in 90 seconds are 30 / 1.5 = 20 a minute. A length of zero gives 0 instead of a
    // division by zero.
    const double perMinute = minutes > 0.0 ? static_cast<double>(r.repaired) / minutes : 0.0;
    const int64_t clipped = summaryValue<int64_t>(job, "clipped", 0);
    // Sorted by the full path though only the file name is shown. The link target must match the
    // id that section() writes, order + 1 in both.
    text += cell(job.record.input, "<a href=\"#job-" + std::to_string(r.order + 1) + "\" title=\"" +
                                       html::escape(job.record.input) + "\">" +
                                       html::escape(shownName(job.record.input)) + "</a>");
    text += cell(std::to_string(job.record.line), std::to_string(job.record.line));
    text += cell(key(r.seconds), html::clockTime(r.seconds));
    text += cell(std::to_string(r.repaired), std::to_string(r.repaired));
    text += cell(key(perMinute), fixed(perMinute, 1));
    text += cell(key(r.changePeak), render::formatDbfs(r.changePeak));
    text += cell(std::to_string(r.leftAlone), std::to_string(r.leftAlone));
    text += cell(std::to_string(clipped), std::to_string(clipped));
    return text + cell("1", "done") + "</tr>\n";
}

// Only for rows with a finished job: `job` is dereferenced without a test.
std::string section(const Row& r) {
    const batch::FinishedJob& job = *r.job;
    const int channels = summaryValue<int>(job, "channels", 0);
    const int rate = summaryValue<int>(job, "sample_rate", 0);
    // The record's own frame count stands in when the summary has none.
    const int64_t frames = summaryValue<int64_t>(job, "frames", job.record.frames);
    std::string text = "<section class=\"file\" id=\"job-" + std::to_string(r.order + 1) +
                       "\"><h2>" + html::escape(shownName(job.record.input)) + "</h2><p>" +
                       html::escape(job.record.input) + " &#8594; " +
                       html::escape(job.record.output);
    if (!job.record.manifest.empty()) text += " (line " + std::to_string(job.record.line) + ")";
    text += "</p><p>" + html::clockTime(r.seconds) + " (" + std::to_string(frames) + " frames), " +
            std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels; " +
            std::to_string(r.repaired) + " repaired, " + std::to_string(r.leftAlone) +
            " left alone; change peak " + render::formatDbfs(r.changePeak) + " dBFS, RMS " +
            render::formatDbfs(summaryValue<double>(job, "change_rms", 0.0)) + " dBFS; " +
            std::to_string(summaryValue<int64_t>(job, "clipped", 0)) + " samples clipped</p>";
    if (!job.record.report) {
        text += "<p>No region report was written for this job.</p>";
    } else if (rate > 0) {
        for (int c = 1; c <= channels; ++c) {
            int64_t count = 0;
            // Channels count from 1. Each match adds 1, and runs left alone are included, so this
            // can exceed the repaired count above.
            for (const auto& region : r.regions) count += region.channel == c;
            text += "<figure class=\"channel\" data-channel=\"" + std::to_string(c) +
                    "\" data-regions=\"" + std::to_string(count) + "\"><figcaption>Channel " +
                    std::to_string(c) + ": " + std::to_string(count) + " regions</figcaption>" +
                    html::compactTimeline(r.regions, c, frames) + "</figure>";
        }
        // The cast keeps fractions of a second: 66150 frames at 44100 Hz are 1.5 s, where integer
        // division would give 1.
        text += html::timeAxis(static_cast<double>(frames) / rate);
    }
    return text + "<p class=\"key\"><a href=\"#files\">back to the table</a></p></section>\n";
}

// The table of files; on a narrow screen each row becomes a card whose figures say what
// they are, so that nothing needs scrolling sideways.
// clang-format off
constexpr std::string_view kTableStyle =
    ".scroll{overflow-x:auto;max-width:100%}"
    "#files{border-collapse:collapse;font-size:.85em;font-variant-numeric:tabular-nums}"
    "#files th,#files td{padding:3px 6px;border-bottom:1px solid #e0e0e0;text-align:right;"
    "vertical-align:top;white-space:nowrap}"
    "#files th:nth-child(2),#files td:nth-child(2){text-align:left;white-space:normal}"
    "#files th{position:sticky;top:0;background:#f0f2f5;cursor:pointer}"
    "#files .state-missing{color:#b71c1c;font-weight:600}"
    "@media (max-width:900px){"
    "#files,#files thead,#files tbody,#files tr{display:block}"
    "#files thead tr{display:flex;flex-wrap:wrap;gap:4px;margin-bottom:6px}"
    "#files th{position:static;border:1px solid #c8ced6;border-radius:3px}"
    "#files tr{border-bottom:1px solid #d4d8de;padding:4px 0}"
    "#files td{display:inline-block;border:0;padding:1px 6px 1px 0;text-align:left}"
    "#files td:nth-child(2){display:block;font-weight:600}#files td:empty{display:none}"
    "#files td:nth-child(1)::before{content:'#'}#files td:nth-child(3)::before{content:'line '}"
    "#files td:nth-child(5)::after{content:' repairs'}"
    "#files td:nth-child(6)::after{content:' a minute'}"
    "#files td:nth-child(7)::after{content:' dBFS largest change'}"
    "#files td:nth-child(8)::after{content:' left alone'}"
    "#files td:nth-child(9)::after{content:' clipped'}}";
// clang-format on

// Sorts the table by the column whose heading is clicked (again: the other way round).
constexpr std::string_view kSortScript =
    "document.querySelectorAll('#files th').forEach(function(th){th.addEventListener('click',"
    "function(){var body=th.closest('table').tBodies[0],k=th.cellIndex,"
    "num=th.dataset.sort==='n',dir=th.dataset.dir==='d'?1:-1;"
    "document.querySelectorAll('#files th').forEach(function(h){delete h.dataset.dir});"
    "th.dataset.dir=dir>0?'a':'d';var rows=Array.prototype.slice.call(body.rows);"
    "function v(c){return c.dataset.v===undefined?c.textContent:c.dataset.v}"
    "rows.sort(function(a,b){var x=v(a.cells[k]),y=v(b.cells[k]);"
    "return dir*(num?parseFloat(x)-parseFloat(y):x.localeCompare(y))});"
    "var f=document.createDocumentFragment();rows.forEach(function(r){f.appendChild(r)});"
    "body.appendChild(f)})});";

}  // namespace

std::string mergedHtml(const std::vector<batch::FinishedJob>& jobs,
                       const std::vector<MissingJob>& missing,
                       const std::vector<std::string>& problems) {
    // Declared before `rows`, so it is destroyed after the regions that point into it.
    Texts texts;
    std::vector<Row> rows;
    rows.reserve(jobs.size() + missing.size());
    int64_t regions = 0, alone = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Row r;
        r.job = &jobs[i];
        r.order = i;
        r.regions = regionsOf(jobs[i], texts);
        // Each region adds to one of the two counts, which feed the ranking, the table and the
        // totals in the header.
        for (const auto& region : r.regions)
            ++(render::isLeftAlone(region) ? r.leftAlone : r.repaired);
        r.seconds = summaryValue<double>(jobs[i], "seconds", 0.0);
        r.changePeak = summaryValue<double>(jobs[i], "change_peak", 0.0);
        regions += r.repaired;
        alone += r.leftAlone;
        rows.push_back(std::move(r));
    }
    for (const auto& m : missing) {
        Row r;
        // Its counts stay 0; tableRow takes what it shows from the MissingJob.
        r.missing = &m;
        rows.push_back(std::move(r));
    }
    // The order of the table: what most needs attention first.
    std::vector<const Row*> ranked;
    // Taken only once `rows` is complete, since adding a row could move the others and leave these
    // pointers dangling.
    for (const auto& r : rows) ranked.push_back(&r);
    std::stable_sort(ranked.begin(), ranked.end(), [](const Row* a, const Row* b) {
        const bool am = a->missing != nullptr, bm = b->missing != nullptr;
        // False sorts before true, so missing jobs lead, and the negated figures put large values
        // first. A missing job gives (0, 0, 0), a job with 3 runs left alone (1, -3, ...) and one
        // with 1 run (1, -1, ...), in that order. The sort is stable, so ties keep the order of
        // `rows`.
        return std::make_tuple(!am, -a->leftAlone, -a->changePeak) <
               std::make_tuple(!bm, -b->leftAlone, -b->changePeak);
    });

    std::string text = html::pageStart(
        "Quillmere merged report: " + std::to_string(jobs.size()) + " files", kTableStyle);
    text += "<header><h1>Merged repair report</h1><p>" + std::to_string(jobs.size()) +
            " files done, " + std::to_string(missing.size()) +
            (missing.size() == 1 ? " job" : " jobs") + " without a record, " +
            std::to_string(regions) + " repaired regions, " + std::to_string(alone) +
            (alone == 1 ? " run" : " runs") + " left alone.</p>";
    if (!problems.empty()) {
        text += "<h3>Not read</h3><ul class=\"problems\">";
        // Problems can quote paths, so they are escaped before they go into the page.
        for (const auto& p : problems) text += "<li>" + html::escape(p) + "</li>";
        text += "</ul>";
    }
    text +=
        "</header>\n<h2>Files, those that most need a listen first</h2>"
        "<p class=\"key\">Jobs without a record first, then the most runs left alone, then "
        "the largest change. Click a heading to sort by it.</p>"
        "<div class=\"scroll\"><table id=\"files\"><thead><tr>"
        "<th data-sort=\"n\">#</th><th data-sort=\"t\">File</th>"
        "<th data-sort=\"n\">Line</th><th data-sort=\"n\">Length</th>"
        "<th data-sort=\"n\">Repairs</th><th data-sort=\"n\">Per minute</th>"
        "<th data-sort=\"n\">Largest change (dBFS)</th><th data-sort=\"n\">Left alone</th>"
        "<th data-sort=\"n\">Clipped</th><th data-sort=\"n\">State</th></tr></thead><tbody>\n";
    // The rank starts at 1 and is stored in the row, so clicking the # heading brings back this
    // first order.
    for (std::size_t i = 0; i < ranked.size(); ++i) text += tableRow(*ranked[i], i + 1);
    text += "</tbody></table></div>\n";
    // The sections follow the order of the jobs, not the ranking. Missing jobs have nothing to
    // draw and are passed over.
    for (const auto& r : rows) {
        if (r.job != nullptr) text += section(r);
    }
    return text + html::pageEnd(kSortScript);
}

}  // namespace quillmere::cli
