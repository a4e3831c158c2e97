// The build's version record and the getters.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "version.h"

namespace {

// The getter must hand out the address of the global record itself, and each field is then checked
// for form or for a fixed value. The version text is only required to be non-empty, since builds
// without a release number carry "unknown".
TEST(Version, BuildRecordIsFilledFromTheBuild) {
    const Version* v = version_get();
    ASSERT_EQ(v, &version);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    // regex_match has to cover the whole text, so seven or nine digits fail, and so do upper-case
    // ones.
    EXPECT_TRUE(std::regex_match(v->git_hash, std::regex("[0-9a-f]{8}"))) << v->git_hash;
    // Only the shape and the ranges of month and day are tested: 2025-13-01 fails, but 2025-02-31
    // would pass.
    EXPECT_TRUE(std::regex_match(v->build_date,
                                 std::regex("20[0-9]{2}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])")))
        << v->build_date;
    EXPECT_STRNE(v->git_branch, "");
    EXPECT_STRNE(v->version, "");
    EXPECT_STRNE(v->git_origin, "");
    EXPECT_STREQ(v->firmware_origin, "Official");
    EXPECT_EQ(v->target, DOLV_TEST_TARGET);
}

TEST(Version, GettersReadTheGivenRecordAndNullMeansTheBuild) {
    // The dirty flag is the negation of the build's own, so a getter that ignored its argument
    // would fail one of the two flag checks below.
    const Version other = {
        .magic = VERSION_RECORD_MAGIC,
        .major = 1,
        .minor = 1,
        .git_hash = "0123abcd",
        .git_branch = "feature/x",
        .build_date = "2025-10-01",
        .version = "2.3.4",
        .target = 9,
        .build_is_dirty = !version.build_is_dirty,
        .firmware_origin = "Elsewhere",
        .git_origin = "https://example.invalid/repo.git",
    };
    struct Case {
        const char* (*get)(const Version*);
        const char* other_value;
        const char* build_value;
    } cases[] = {
        {version_get_githash, other.git_hash, version.git_hash},
        {version_get_gitbranch, other.git_branch, version.git_branch},
        {version_get_builddate, other.build_date, version.build_date},
        {version_get_version, other.version, version.version},
        {version_get_firmware_origin, other.firmware_origin, version.firmware_origin},
        {version_get_git_origin, other.git_origin, version.git_origin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.other_value);
        // EXPECT_EQ on C strings compares addresses, so a getter has to return the record's own
        // pointer; a copy with equal text would fail.
        EXPECT_EQ(c.get(&other), c.other_value);
        EXPECT_EQ(c.get(nullptr), c.build_value);
    }
    EXPECT_EQ(version_get_target(&other), 9);
    EXPECT_EQ(version_get_target(nullptr), version.target);
    EXPECT_EQ(version_get_dirty_flag(&other), other.build_is_dirty);
    EXPECT_EQ(version_get_dirty_flag(nullptr), version.build_is_dirty);
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
}

} // namespace
