// The HTML page's pieces without a browser: what a file name may hold cannot break out of
// its element, times read as an editor takes them, and a timeline's marks count every region
// whether they are drawn one by one or as counts per stretch.
#include "render/html_report.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "render/report_views.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

struct Escaped {
    std::string text;
    std::string html;
};

class Escaping : public ::testing::TestWithParam<Escaped> {};

TEST_P(Escaping, KeepsTextInsideItsElementAndAttribute) {
    EXPECT_EQ(html::escape(GetParam().text), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(
    Html, Escaping,
    ::testing::Values(Escaped{"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
                      Escaped{"a\"b'c&d", "a&quot;b&#39;c&amp;d"},
                      Escaped{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
                      // Not UTF-8: a Latin-1 byte, a cut sequence, an overlong form, a control.
                      Escaped{"caf\xe9", "caf\xef\xbf\xbd"},
                      Escaped{"x\xe2\x82", "x\xef\xbf\xbd\xef\xbf\xbd"},
                      Escaped{"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
                      Escaped{"a\x01z", "a\xef\xbf\xbdz"}));

TEST(HtmlReport, ClockTimesAsTyped) {
    EXPECT_EQ(html::clockTime(0.0), "0:00.000");
    EXPECT_EQ(html::clockTime(83.4564), "1:23.456");
    EXPECT_EQ(html::clockTime(3723.0005), "1:02:03.001");
}

// The sum of data-n over the marks of one kind ("repaired" or "alone"), and how many
// elements carry them.
std::pair<long, long> marks(const std::string& svg, const std::string& kind) {
    const std::regex mark("class=\"(mark|density) " + kind + "\" data-n=\"([0-9]+)\"");
    long sum = 0, elements = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
         ++it) {
        sum += std::stol((*it)[2]);
        ++elements;
    }
    return {sum, elements};
}

struct TimelineCase {
    int repaired;
    int alone;
    bool compact;
};

class Timelines : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(Timelines, CountEveryRegionOfTheirChannel) {
    const auto [repaired, alone, compact] = GetParam();
    std::vector<Region> regions;
    const int64_t frames = 44100 * 600;
    for (int k = 0; k < repaired; ++k) {
        regions.push_back(Region{1, k * (frames / (repaired + 1)),
                                 k * (frames / (repaired + 1)) + 5, 0.1, nullptr});
        regions.push_back(Region{2, 1000 + k, 1001 + k, 0.2, nullptr});  // the other channel
    }
    for (int k = 0; k < alone; ++k) {
        regions.push_back(Region{1, 7 * k, 7 * k + 3, 0.0, "left alone: too long"});
    }
    const std::string svg = compact ? html::compactTimeline(regions, 1, frames)
                                    : html::timeline(regions, 1, frames, 44100);
    const auto [repairedSum, repairedElements] = marks(svg, "repaired");
    const auto [aloneSum, aloneElements] = marks(svg, "alone");
    EXPECT_EQ(repairedSum, repaired);
    EXPECT_EQ(aloneSum, alone);
    // Drawn one by one up to the limit, else at most one bar per stretch.
    const auto limit = compact ? html::kCompactMarks : html::kMarksDrawn;
    const long stretches = compact ? 1 : html::kDensitySpans;  // compact: one path a kind
    for (const auto& [count, elements] :
         {std::pair{repaired, repairedElements}, std::pair{alone, aloneElements}}) {
        if (compact) {
            EXPECT_EQ(elements, count > 0 ? 1 : 0);
        } else if (static_cast<std::size_t>(count) <= limit) {
            EXPECT_EQ(elements, count);
        } else {
            EXPECT_LE(elements, stretches);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Html, Timelines,
                         ::testing::Values(TimelineCase{0, 0, false}, TimelineCase{3, 2, false},
                                           TimelineCase{400, 1, false},
                                           TimelineCase{10000, 401, false},
                                           TimelineCase{3, 2, true}, TimelineCase{41, 0, true},
                                           TimelineCase{10000, 40, true}));

// A file name that holds markup shows as text in the page, in every place it appears.
TEST(HtmlReport, NamesAndSettingsAreText) {
    FileReport file;
    file.input = "<img src=x onerror=alert(1)>.wav";
    file.output = "out\".wav";
    file.settings = "--method interpolate <b>";
    file.stats.channels = 1;
    file.stats.sampleRate = 44100;
    file.stats.written = 44100;
    file.regions.push_back(Region{1, 100, 110, 0.5, nullptr});
    const std::string page = htmlReport({file, file});
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("interpolate <b>"), std::string::npos);
    EXPECT_NE(page.find("interpolate &lt;b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("out\".wav"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;.wav"), std::string::npos);
    // Without captured samples the repair is listed but not drawn.
    EXPECT_NE(page.find("no samples kept"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::testing
