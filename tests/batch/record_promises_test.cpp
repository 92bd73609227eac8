// A completion record nested deeper than 16 levels is not valid, and one of 16 levels is: the
// limit holds at its very edge (the record itself is the first level).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "batch/record.hpp"

namespace quillmere::testing {
namespace {

std::string nested(int depth) {
    std::string text = "{}";
    for (int i = 1; i < depth; ++i) text = "{\"a\":" + text + "}";
    return text;
}

// A record whose settings are `depth` objects, one inside the other.
std::string recordNested(int depth) {
    batch::CompletionRecord record;
    record.version = "1.0.0";
    record.input = "/archive/in.wav";
    record.output = "/archive/out.wav";
    record.settings = "@";
    std::string text = batch::recordText(record);
    text.replace(text.find("\"@\""), 3, nested(depth));
    return text;
}

class RecordNesting : public ::testing::TestWithParam<int> {};

TEST_P(RecordNesting, IsValidUpToSixteenLevels) {
    const int levels = GetParam() + 1;
    const std::string text = recordNested(GetParam());
    if (levels <= 16) {
        EXPECT_NO_THROW(batch::parseRecord(text)) << levels << " levels";
        return;
    }
    try {
        batch::parseRecord(text);
        ADD_FAILURE() << "a record of " << levels << " levels was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("nested deeper than 16 levels"), std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(SettingsDepth, RecordNesting, ::testing::Values(1, 14, 15, 16, 17, 40));

}  // namespace
}  // namespace quillmere::testing
