// Shard selection: K/N on the command line and from a Slurm array task's environment.
#include "batch/shard.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillmere::testing {
namespace {

using namespace quillmere::batch;

// Over 1 to 5 shards and 23 indices, counts how many shards claim each index. None would mean a
// job is never run, two that it is run twice. As 23 is not a multiple of 2 to 5, uneven last
// rounds are covered as well.
TEST(Shard, EveryIndexBelongsToExactlyOneShard) {
    for (int n = 1; n <= 5; ++n) {
        for (int index = 1; index <= 23; ++index) {
            int owners = 0;
            for (int k = 1; k <= n; ++k) owners += Shard{k, n}.takes(index) ? 1 : 0;
            EXPECT_EQ(owners, 1) << "index " << index << " of " << n << " shards";
        }
    }
    // Indices are dealt out in turn, starting at 1: of four shards the first takes 1 and 5, the
    // fourth takes 4. The inner parentheses are needed because the preprocessor would split the
    // macro's argument at the comma inside the braces.
    EXPECT_TRUE((Shard{1, 4}.takes(1)));
    EXPECT_TRUE((Shard{1, 4}.takes(5)));
    EXPECT_TRUE((Shard{4, 4}.takes(4)));
    EXPECT_FALSE((Shard{4, 4}.takes(1)));
}

// name() gives back the form that parseShard reads.
TEST(Shard, ParsesKOfN) {
    const Shard shard = parseShard("3/8");
    EXPECT_EQ(shard.k, 3);
    EXPECT_EQ(shard.n, 8);
    EXPECT_EQ(shard.name(), "3/8");
}

class BadShard : public ::testing::TestWithParam<const char*> {};

TEST_P(BadShard, IsRejected) {
    EXPECT_THROW(parseShard(GetParam()), ShardError);
}

// Besides K or N below 1 and K above N, the whole text has to be digits around one slash: signs,
// blanks and trailing letters are refused. The last one has a fitting K, but its N is beyond a
// 32-bit int.
INSTANTIATE_TEST_SUITE_P(Texts, BadShard,
                         ::testing::Values("", "3", "0/4", "5/4", "1/0", "-1/4", "1/-4", "a/4",
                                           "1/4x", "1//4", " 1/4", "+1/4", "1/99999999999"));

using Variables = std::map<std::string, std::string>;

// Stands in for the environment with a map, so the tests neither depend on nor change the
// variables of the process. A name not in the map gives nullopt, which is how an unset variable
// looks to shardFromSlurm.
std::optional<Shard> fromSlurm(const Variables& variables) {
    return shardFromSlurm([&](const char* name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    });
}

// Being inside a Slurm job is not enough: without an array task id there is no shard, and that is
// not an error.
TEST(SlurmShard, NoneOutsideAnArrayJob) {
    EXPECT_FALSE(fromSlurm({}));
    EXPECT_FALSE(fromSlurm({{"SLURM_JOB_ID", "12"}}));
}

// The variables a task sees and the shard K/N it must work out from them.
struct SlurmCase {
    Variables variables;
    int k, n;
};

class SlurmArray : public ::testing::TestWithParam<SlurmCase> {};

TEST_P(SlurmArray, GivesTheShard) {
    const auto shard = fromSlurm(GetParam().variables);
    ASSERT_TRUE(shard);
    EXPECT_EQ(shard->k, GetParam().k);
    EXPECT_EQ(shard->n, GetParam().n);
}

// K is the id counted from the start of the array, N the number of tasks. With ids 10 to 17, task
// 12 is 12 - 10 + 1 = 3 of 17 - 10 + 1 = 8. Without MIN the ids are taken to start at 1, so 3 of 4
// stays 3/4.
INSTANTIATE_TEST_SUITE_P(Environments, SlurmArray,
                         ::testing::Values(SlurmCase{{{"SLURM_ARRAY_TASK_ID", "3"},
                                                      {"SLURM_ARRAY_TASK_COUNT", "4"}},
                                                     3,
                                                     4},
                                           SlurmCase{{{"SLURM_ARRAY_TASK_ID", "0"},
                                                      {"SLURM_ARRAY_TASK_MIN", "0"},
                                                      {"SLURM_ARRAY_TASK_MAX", "3"},
                                                      {"SLURM_ARRAY_TASK_COUNT", "4"}},
                                                     1,
                                                     4},
                                           SlurmCase{{{"SLURM_ARRAY_TASK_ID", "12"},
                                                      {"SLURM_ARRAY_TASK_MIN", "10"},
                                                      {"SLURM_ARRAY_TASK_MAX", "17"}},
                                                     3,
                                                     8}));

// Sets of variables that do name an array task but do not fit together. They must throw instead of
// returning no shard, since a task without a shard could take on the whole batch.
class BadSlurmArray : public ::testing::TestWithParam<Variables> {};

TEST_P(BadSlurmArray, IsRejected) {
    EXPECT_THROW(fromSlurm(GetParam()), ShardError);
}

// Id 5 of 4 tasks and id 9 in a range of 1 to 4 lie outside their arrays, and an id alone does not
// tell how many tasks there are. With a step of 2 the span is 7 - 1 + 1 = 7 against a count of 4,
// so the ids have gaps.
INSTANTIATE_TEST_SUITE_P(
    Environments, BadSlurmArray,
    ::testing::Values(
        // ids from 0 without MIN: the task cannot tell where the array starts
        Variables{{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
        Variables{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
        Variables{{"SLURM_ARRAY_TASK_ID", "2"}},
        Variables{{"SLURM_ARRAY_TASK_ID", "x"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
        // --array=1-7:2 has four tasks over a span of seven
        Variables{{"SLURM_ARRAY_TASK_ID", "3"},
                  {"SLURM_ARRAY_TASK_MIN", "1"},
                  {"SLURM_ARRAY_TASK_MAX", "7"},
                  {"SLURM_ARRAY_TASK_COUNT", "4"}},
        Variables{{"SLURM_ARRAY_TASK_ID", "9"},
                  {"SLURM_ARRAY_TASK_MIN", "1"},
                  {"SLURM_ARRAY_TASK_MAX", "4"}}));

}  // namespace
}  // namespace quillmere::testing
