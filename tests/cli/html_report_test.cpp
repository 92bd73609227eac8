// The HTML reports in a real browser (Debian's chromium, headless; scripts/test.sh installs
// it, and these tests are skipped where it is missing). Each page is loaded into a frame of
// the width under test, beside a probe script that reads its DOM once the page has loaded:
// the marks of each timeline against the report's regions, the drawings' traces, whatever
// reaches past the page's width or is clipped, and every reference to anything outside the
// page (attributes, style sheets, scripts, and what the browser fetched).
//
// The kept pages tests/cli/html/damaged.html and clean.html are checked as they are; to write
// them again from the current renderer, run this program with QUILLMERE_WRITE_FIXTURES set to
// that folder. With QUILLMERE_SCREENSHOT_DIR set, the screenshots taken are kept there.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/cli/test_support.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kRate = 44100;
constexpr int64_t kClick = 30000;  // the known click, channel 1: the largest of the file

// Reads the page's DOM from inside it; the result goes to the frame's parent as JSON.
constexpr const char* kProbe = R"JS(
(function(){
  var r={};
  document.querySelectorAll('section.file').forEach(function(s){s.style.contentVisibility='visible'});
  r.width=innerWidth; r.scrollWidth=document.documentElement.scrollWidth;
  function name(e){return e.tagName.toLowerCase()+(e.id?'#'+e.id:'')+(e.getAttribute('class')?'.'+e.getAttribute('class'):'')}
  r.outside=[]; r.clipped=[];
  document.querySelectorAll('body *').forEach(function(e){
    if(e.id==='probe-script')return;
    var b=e.getBoundingClientRect(); if(b.width===0&&b.height===0)return;
    if(b.left<-0.5||b.right>innerWidth+0.5)r.outside.push(name(e)+' '+Math.round(b.left)+'..'+Math.round(b.right));
    var cs=getComputedStyle(e);
    if(!(e instanceof SVGElement)&&(cs.overflowX==='hidden'||cs.overflowX==='clip')&&e.scrollWidth>e.clientWidth+1)r.clipped.push(name(e));
  });
  document.querySelectorAll('svg text').forEach(function(t){
    var b=t.getBoundingClientRect(),o=t.ownerSVGElement.getBoundingClientRect();
    if(b.left<o.left-0.5||b.right>o.right+0.5||b.top<o.top-0.5||b.bottom>o.bottom+0.5)r.clipped.push('svg text '+t.textContent);
  });
  r.external=[];
  var linking=['src','href','xlink:href','srcset','action','formaction','poster','data','background','ping','manifest','codebase','cite','longdesc','usemap','lowsrc','archive','classid','imagesrcset'];
  var fetching=/\b(fetch|XMLHttpRequest|WebSocket|EventSource|importScripts|sendBeacon|Worker)\b|import\s*\(/;
  document.querySelectorAll('*').forEach(function(e){
    if(e.id==='probe-script')return;
    var t=e.tagName.toLowerCase();
    if(['link','iframe','frame','object','embed','base','img','image','audio','video','source','track','picture','portal','applet','form','use','feimage'].indexOf(t)>=0)r.external.push('element '+t);
    if(t==='meta'&&e.hasAttribute('http-equiv'))r.external.push('meta http-equiv');
    if(t==='script'&&fetching.test(e.textContent))r.external.push('script that fetches');
    if(t==='style'&&/url\s*\(|@import/i.test(e.textContent))r.external.push('style sheet with url or import');
    for(var i=0;i<e.attributes.length;i++){var a=e.attributes[i],n=a.name.toLowerCase();
      if((linking.indexOf(n)>=0||/:href$/.test(n))&&!/^#[\w-]*$/.test(a.value.trim()))r.external.push(t+' '+n+'='+a.value);
      if(n==='style'&&/url\s*\(|@import/i.test(a.value))r.external.push(t+' style='+a.value);
      if(/^on/.test(n))r.external.push(t+' '+n);}
  });
  r.fetched=performance.getEntriesByType('resource').map(function(x){return x.name});
  r.brokenLinks=[];
  document.querySelectorAll('a[href^="#"]').forEach(function(a){if(!document.getElementById(a.getAttribute('href').slice(1)))r.brokenLinks.push(a.getAttribute('href'))});
  function num(e,sel){var x=e.querySelector(sel);return x?Number(x.textContent):null}
  r.files=[];
  document.querySelectorAll('section.file').forEach(function(s){
    var f={id:s.id,repaired:num(s,'.count-repaired'),alone:num(s,'.count-alone'),channels:[],excerpts:[],text:s.textContent};
    s.querySelectorAll('figure.channel[data-regions]').forEach(function(c){
      var n=0;c.querySelectorAll('.mark,.density').forEach(function(m){n+=Number(m.getAttribute('data-n'))});
      f.channels.push({channel:Number(c.dataset.channel),declared:Number(c.dataset.regions),marks:n});
    });
    s.querySelectorAll('figure.excerpt').forEach(function(x){
      var e={channel:Number(x.dataset.channel),start:Number(x.dataset.start),end:Number(x.dataset.end),
             alone:x.parentElement.classList.contains('alone'),traces:{}};
      var svg=x.querySelector('svg');
      if(svg){e.first=Number(svg.dataset.first);e.samples=Number(svg.dataset.samples);e.width=Number(svg.dataset.width);}
      x.querySelectorAll('polyline.trace').forEach(function(p){
        var k=p.classList[1];e.traces[k]={mid:Number(p.dataset.mid),half:Number(p.dataset.half),
          points:p.getAttribute('points').trim().split(/[\s,]+/).map(Number)};
      });
      f.excerpts.push(e);
    });
    r.files.push(f);
  });
  var table=document.getElementById('files');
  if(table){
    r.rows=[].map.call(table.tBodies[0].rows,function(t){return [].map.call(t.cells,function(c){return c.textContent})});
    var th=table.tHead.rows[0].cells[4]; th.click();
    r.sortedByRepairs=[].map.call(table.tBodies[0].rows,function(t){var c=t.cells[4];return Number(c.dataset.v===undefined?c.textContent:c.dataset.v)});
  }
  parent.document.getElementById('probe').textContent=encodeURIComponent(JSON.stringify(r));
})();
)JS";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Chromium as found on the PATH; empty when it is not there.
std::string chromium() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string program = folder + "/chromium";
        if (!folder.empty() && ::access(program.c_str(), X_OK) == 0) return program;
    }
    return "";
}

// Headless chromium with a fresh profile in the test's own folder.
std::vector<std::string> chromiumArgs(const TempDir& dir, int width, int height) {
    static int profiles = 0;
    std::vector<std::string> args = {
        "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--hide-scrollbars",
        // The frame and the page it holds are both files: the probe writes into the frame.
        "--allow-file-access-from-files",
        "--user-data-dir=" + dir.path("profile-" + std::to_string(++profiles)),
        // Chromium's window is at least 500 px wide; the frame sets the width under test.
        "--window-size=" + std::to_string(std::max(width, 500)) + "," + std::to_string(height)};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    return args;
}

// The page `page` in a frame `width` px wide, as seen by the probe.
json probe(const TempDir& dir, const std::string& page, int width) {
    const std::string html = readFile(page);
    const auto end = html.rfind("</body>");
    EXPECT_NE(end, std::string::npos) << page;
    const std::string probed = dir.path("probed.html");
    writeFile(probed, html.substr(0, end) + "<script id=\"probe-script\">" + kProbe +
                          "</script>\n" + html.substr(end));
    const std::string frame = dir.path("frame.html");
    writeFile(frame,
              "<!DOCTYPE html><html><body style=\"margin:0\"><pre id=\"probe\"></pre>"
              "<iframe src=\"probed.html\" style=\"border:0;width:" +
                  std::to_string(width) + "px;height:900px\"></iframe></body></html>");
    std::vector<std::string> args = chromiumArgs(dir, width, 900);
    args.push_back("--dump-dom");
    args.push_back("file://" + frame);
    const RunResult r = runProgram(chromium(), args, dir.dir());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string open = "<pre id=\"probe\">";
    const auto at = r.out.find(open);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no probe result for " << page << ": " << r.err.substr(0, 2000);
        return json{{"files", json::array()}};
    }
    const auto close = r.out.find('<', at + open.size());
    return json::parse(percentDecoded(r.out.substr(at + open.size(), close - at - open.size())));
}

// A screenshot of the page at `width`, in the frame as probed; kept when asked.
void screenshot(const TempDir& dir, const std::string& page, int width, const std::string& name) {
    const std::string frame = dir.path("shot-frame.html");
    writeFile(frame, "<!DOCTYPE html><html><body style=\"margin:0\"><iframe src=\"file://" + page +
                         "\" style=\"border:0;width:" + std::to_string(width) +
                         "px;height:2400px\"></iframe></body></html>");
    const std::string png = dir.path(name);
    std::vector<std::string> args = chromiumArgs(dir, width, 2400);
    args.push_back("--screenshot=" + png);
    args.push_back("file://" + frame);
    const RunResult r = runProgram(chromium(), args, dir.dir());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(pathExists(png));
    if (const char* keep = std::getenv("QUILLMERE_SCREENSHOT_DIR")) {
        fs::copy_file(png, fs::path(keep) / name, fs::copy_options::overwrite_existing);
    }
}

// What holds for every page: it fits its width, and it refers to nothing outside itself.
void expectSelfContainedAndUncut(const json& r, int width) {
    EXPECT_EQ(r.value("width", 0), width);
    EXPECT_LE(r.value("scrollWidth", 0), width);
    EXPECT_EQ(r["outside"], json::array()) << r["outside"].dump();
    EXPECT_EQ(r["clipped"], json::array()) << r["clipped"].dump();
    EXPECT_EQ(r["external"], json::array()) << r["external"].dump();
    EXPECT_EQ(r["fetched"], json::array()) << r["fetched"].dump();
    EXPECT_EQ(r["brokenLinks"], json::array()) << r["brokenLinks"].dump();
}

// Each channel's timeline holds as many marks as it says, and they add up to the summary's.
void expectMarksAsCounted(const json& file) {
    int64_t marks = 0;
    for (const auto& c : file["channels"]) {
        EXPECT_EQ(c["marks"], c["declared"]) << file["id"] << " channel " << c["channel"];
        marks += c["marks"].get<int64_t>();
    }
    EXPECT_EQ(marks, file["repaired"].get<int64_t>() + file["alone"].get<int64_t>()) << file["id"];
}

// How far a trace strays from its middle line at sample `at`, in its half-heights.
double deviationAt(const json& excerpt, const std::string& trace, int64_t at) {
    const json& t = excerpt["traces"][trace];
    const double step = excerpt["width"].get<double>() / (excerpt["samples"].get<double>() - 1);
    const double x = static_cast<double>(at - excerpt["first"].get<int64_t>()) * step;
    const auto& p = t["points"];
    double most = 0.0;
    for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
        if (std::fabs(p[i].get<double>() - x) <= step / 2) {
            most = std::max(most, std::fabs(p[i + 1].get<double>() - t["mid"].get<double>()));
        }
    }
    return most / t["half"].get<double>();
}

// A quiet tone with clicks of several sizes, the largest (kClick) on channel 1, and on
// channel 2 a burst of noise too long for the interpolating repair.
Audio damagedSignal() {
    Audio a{2, kRate, kWavFloat, std::vector<double>(2 * 2 * kRate, 0.0)};
    for (int64_t i = 0; i < a.frames(); ++i) {
        for (int c = 0; c < 2; ++c) a.samples[2 * i + c] = 0.05 * std::sin(0.03 * (c + 1) * i);
    }
    const auto add = [&](int64_t at, int c, double v) { a.samples[2 * at + c] += v; };
    add(kClick, 0, 0.8);
    add(kClick + 1, 0, -0.5);
    add(kClick + 2, 0, 0.3);
    const int64_t smaller[] = {9000, 21000, 45000, 52000, 70000, 81000};
    for (int k = 0; k < 6; ++k) add(smaller[k], k % 2, (k % 2 ? -1 : 1) * (0.15 + 0.05 * k));
    Xorshift gen(99);
    for (int64_t i = 60000; i < 60500; ++i) add(i, 1, 0.4 * (gen.uniform() - 0.5));
    return a;
}

Audio cleanSignal() {
    Audio a{2, kRate, kWavFloat, std::vector<double>(2 * kRate, 0.0)};
    for (int64_t i = 0; i < a.frames(); ++i) {
        for (int c = 0; c < 2; ++c) a.samples[2 * i + c] = 0.05 * std::sin(0.03 * (c + 1) * i);
    }
    return a;
}

// The region rows of a JSON report, as the page must rank them.
struct Listed {
    int channel;
    int64_t start;
    double peak;
    bool alone;
};

std::vector<Listed> regionsOf(const json& report) {
    std::vector<Listed> regions;
    for (const auto& r : report["files"][0]["regions"]) {
        const std::string repair = r.value("repair", std::string());
        regions.push_back({r["channel"].get<int>(), r["start_sample"].get<int64_t>(),
                           r["peak"].get<double>(), repair.rfind("left alone", 0) == 0});
    }
    return regions;
}

class BrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (chromium().empty())
            GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it)";
    }
    TempDir dir{"quillmere-html"};

    // Renders `audio` with the method `options`, once with a JSON report and once with the
    // page.
    std::pair<json, std::string> render(const Audio& audio, const std::vector<std::string>& options,
                                        const std::string& name) {
        const std::string input = dir.path(name + ".wav");
        writeAudio(input, audio);
        const std::string page = dir.path(name + ".html");
        for (const std::string& report : {dir.path(name + ".json"), page}) {
            std::vector<std::string> args = {"-q", "-f", "--report", report};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back(input);
            args.push_back(dir.path(name + "-out.wav"));
            const RunResult r = runQuillmere(dir, args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        return {json::parse(readFile(dir.path(name + ".json"))), page};
    }
};

struct KeptPage {
    const char* file;
    int width;
};

class KeptPages : public BrowserTest, public ::testing::WithParamInterface<KeptPage> {};

TEST_P(KeptPages, FitTheirWidthReferToNothingOutsideAndMarkEveryRegion) {
    const std::string page =
        std::string(QUILLMERE_SOURCE_DIR) + "/tests/cli/html/" + GetParam().file;
    ASSERT_TRUE(pathExists(page));
    const json r = probe(dir, page, GetParam().width);
    expectSelfContainedAndUncut(r, GetParam().width);
    ASSERT_EQ(r["files"].size(), 1u);
    expectMarksAsCounted(r["files"][0]);
    EXPECT_EQ(r["files"][0]["channels"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Html, KeptPages,
                         ::testing::Values(KeptPage{"damaged.html", 400},
                                           KeptPage{"damaged.html", 1600},
                                           KeptPage{"clean.html", 400},
                                           KeptPage{"clean.html", 1600}),
                         [](const auto& info) {
                             return std::string(info.param.file[0] == 'd' ? "Damaged" : "Clean") +
                                    std::to_string(info.param.width);
                         });

struct MethodCase {
    std::string method;
    std::vector<std::string> options;
    double outputLeft;  // the most of the click the output may keep, in half-heights
};

void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.method;
}

class RenderedPages : public BrowserTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(RenderedPages, ShowTheReportsRegionsAndTheKnownClickOnlyInTheInput) {
    const std::string method = GetParam().method;
    const auto [report, page] = render(damagedSignal(), GetParam().options, "damaged-" + method);
    const std::vector<Listed> regions = regionsOf(report);
    const json narrow = probe(dir, page, 400);
    expectSelfContainedAndUncut(narrow, 400);
    const json r = probe(dir, page, 1600);
    expectSelfContainedAndUncut(r, 1600);
    ASSERT_EQ(r["files"].size(), 1u);
    EXPECT_EQ(narrow["files"], r["files"]);  // the same page, whatever the width
    const json& file = r["files"][0];
    expectMarksAsCounted(file);
    // Each channel's marks are the report's regions of that channel.
    for (const auto& c : file["channels"]) {
        const auto n = std::count_if(regions.begin(), regions.end(), [&](const Listed& l) {
            return l.channel == c["channel"].get<int>();
        });
        EXPECT_EQ(c["marks"].get<int64_t>(), n) << "channel " << c["channel"];
    }
    // The drawings: the report's 12 largest repairs, largest first, then its runs left alone.
    std::vector<Listed> repaired, alone;
    for (const auto& l : regions) (l.alone ? alone : repaired).push_back(l);
    std::stable_sort(repaired.begin(), repaired.end(), [](const Listed& a, const Listed& b) {
        return a.peak != b.peak ? a.peak > b.peak
                                : std::tie(a.start, a.channel) < std::tie(b.start, b.channel);
    });
    std::stable_sort(alone.begin(), alone.end(), [](const Listed& a, const Listed& b) {
        return std::tie(a.start, a.channel) < std::tie(b.start, b.channel);
    });
    repaired.resize(std::min<std::size_t>(repaired.size(), 12));
    std::vector<std::pair<int, int64_t>> expected, drawn;
    for (const auto* list : {&repaired, &alone}) {
        for (const auto& l : *list) expected.emplace_back(l.channel, l.start);
    }
    for (const auto& e : file["excerpts"]) {
        drawn.emplace_back(e["channel"].get<int>(), e["start"].get<int64_t>());
        EXPECT_TRUE(e.contains("first")) << "no drawing for " << e["start"];
    }
    EXPECT_EQ(drawn, expected);
    if (method == "interpolate") {
        EXPECT_FALSE(alone.empty()) << "the burst is left alone";
    }
    // The known click: in the largest drawing, on channel 1, plain in the input and the
    // difference, gone from the output.
    ASSERT_FALSE(file["excerpts"].empty());
    const json& largest = file["excerpts"][0];
    EXPECT_EQ(largest["channel"], 1);
    EXPECT_LE(largest["first"].get<int64_t>(), kClick);
    EXPECT_GT(largest["first"].get<int64_t>() + largest["samples"].get<int64_t>(), kClick);
    EXPECT_GT(deviationAt(largest, "input", kClick), 0.8);
    EXPECT_GT(deviationAt(largest, "difference", kClick), 0.5);
    EXPECT_LT(deviationAt(largest, "output", kClick), GetParam().outputLeft);

    screenshot(dir, page, 400, "report-" + method + "-400.png");
    screenshot(dir, page, 1600, "report-" + method + "-1600.png");
    if (const char* keep = std::getenv("QUILLMERE_WRITE_FIXTURES");
        keep && method == "interpolate") {
        fs::copy_file(page, fs::path(keep) / "damaged.html", fs::copy_options::overwrite_existing);
    }
}

// The plug-in takes the click down by about 12 dB here, on a tone 6 % of the drawing's
// height; the interpolating method leaves only the tone. Its length limit is lowered so
// that the burst (78 samples found) is too long while the click (3 samples) is not.
INSTANTIATE_TEST_SUITE_P(
    Methods, RenderedPages,
    ::testing::Values(MethodCase{"plugin", {"--method", "plugin"}, 0.35},
                      MethodCase{
                          "interpolate", {"--method", "interpolate", "--max-length", "1"}, 0.15}),
    [](const auto& info) { return info.param.method; });

TEST_F(BrowserTest, CleanFileHasEmptyTimelinesAndNoDrawings) {
    const auto [report, page] = render(cleanSignal(), {"--method", "interpolate"}, "clean");
    EXPECT_TRUE(report["files"][0]["regions"].empty());
    const json r = probe(dir, page, 400);
    expectSelfContainedAndUncut(r, 400);
    const json& file = r["files"][0];
    expectMarksAsCounted(file);
    EXPECT_EQ(file["repaired"], 0);
    EXPECT_TRUE(file["excerpts"].empty());
    EXPECT_NE(file["text"].get<std::string>().find("No region reaches"), std::string::npos);
    if (const char* keep = std::getenv("QUILLMERE_WRITE_FIXTURES")) {
        fs::copy_file(page, fs::path(keep) / "clean.html", fs::copy_options::overwrite_existing);
    }
}

// The page is a report like the others: an existing file is kept without --force, and a
// page that would replace an input is refused; the merged page likewise.
TEST(HtmlReportFiles, GoThroughTheChecksOfEveryReport) {
    TempDir dir{"quillmere-html-files"};
    const std::string input = dir.path("in.wav");
    writeAudio(input, damagedSignal());
    const std::string page = dir.path("page.html");
    writeFile(page, "kept");
    RunResult r = runQuillmere(dir, {"-q", "--report", page, input, dir.path("out.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("--report " + page + ": exists (use -f or --force"), std::string::npos)
        << r.err;
    EXPECT_EQ(readFile(page), "kept");
    EXPECT_FALSE(pathExists(dir.path("out.wav")));  // nothing is written
    r = runQuillmere(dir, {"-q", "-f", "--report", page, input, dir.path("out.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(page).rfind("<!DOCTYPE html>", 0), 0u);

    const std::string copy = dir.path("in.html");
    fs::copy_file(input, copy);
    r = runQuillmere(dir, {"-q", "-f", "--report", copy, copy, dir.path("out2.wav")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is an input"), std::string::npos) << r.err;

    fs::create_directories(dir.path("records"));
    const std::string merged = dir.path("merged.html");
    writeFile(merged, "kept");
    r = runQuillmere(dir, {"merge-reports", "-o", merged, dir.path("records")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(merged + " exists (use -f or --force"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(merged), "kept");
}

// A manifest of three jobs, one of which leaves no record, merged into one page.
TEST_F(BrowserTest, MergedPageRanksFilesLinksSectionsAndSorts) {
    fs::create_directories(dir.path("out"));
    writeAudio(dir.path("damaged.wav"), damagedSignal());
    writeAudio(dir.path("clean.wav"), cleanSignal());
    writeAudio(dir.path("late.wav"), cleanSignal());
    writeFile(dir.path("m.tsv"),
              "clean.wav\tout/clean.wav\ndamaged.wav\tout/damaged.wav\nlate.wav\tout/late.wav\n");
    for (const char* shard : {"1/3", "2/3"}) {
        const RunResult r =
            runQuillmere(dir, {"-q", "--manifest", dir.path("m.tsv"), "--shard", shard, "--method",
                               "interpolate", "--max-length", "1", "--report", ".regions.csv"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const std::string page = dir.path("all.html");
    // The page is written with the job that left no record listed, and the exit status says
    // a job is missing.
    const RunResult merged =
        runQuillmere(dir, {"merge-reports", "-q", "-o", page, dir.path("out")});
    ASSERT_EQ(merged.exitCode, 1) << merged.err;
    EXPECT_NE(merged.err.find("late.wav: no completion record"), std::string::npos) << merged.err;
    // The rows of the damaged file's region report, per channel.
    std::map<int, int64_t> rows;
    std::istringstream csv(readFile(dir.path("out/damaged.wav.regions.csv")));
    std::string line;
    std::getline(csv, line);
    while (std::getline(csv, line)) ++rows[std::stoi(line.substr(line.find(',') + 1))];
    ASSERT_FALSE(rows.empty());
    for (const int width : {400, 1600}) {
        const json r = probe(dir, page, width);
        expectSelfContainedAndUncut(r, width);
        ASSERT_EQ(r["rows"].size(), 3u);
        // The job without a record first, then the damaged file with its run left alone.
        EXPECT_EQ(r["rows"][0][1], "late.wav");
        EXPECT_NE(r["rows"][0][9].get<std::string>().find("missing"), std::string::npos);
        EXPECT_EQ(r["rows"][1][1], "damaged.wav");
        EXPECT_EQ(r["rows"][2][1], "clean.wav");
        ASSERT_EQ(r["files"].size(), 2u);  // sections of the finished jobs, in manifest order
        const json& damaged = r["files"][1];
        EXPECT_EQ(damaged["id"], "job-2");
        for (const auto& c : damaged["channels"]) {
            EXPECT_EQ(c["marks"], c["declared"]);
            EXPECT_EQ(c["marks"].get<int64_t>(), rows[c["channel"].get<int>()]) << c["channel"];
        }
        // A click on "Repairs" sorts by it (the ranked order is not sorted by it).
        const auto sorted = r["sortedByRepairs"].get<std::vector<double>>();
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()) ||
                    std::is_sorted(sorted.rbegin(), sorted.rend()));
    }
    screenshot(dir, page, 400, "merged-400.png");
    screenshot(dir, page, 1600, "merged-1600.png");
}

}  // namespace
}  // namespace quillmere::testing
