// Records: opening waits until published, holders keep a record alive, names compare by content.

#include "firmware_test.h"

#include "tovu/core/kernel.h"
#include "tovu/core/record.h"
#include "tovu/core/thread.h"

#include <gtest/gtest.h>

#include <cstdio>

using dolv::test::CoreResult;
using dolv::test::run_firmware;

// The opener blocks on a name nobody has published, the test thread publishes it ten ticks later,
// and the two holds that result are then given back one at a time.
TEST(Record, OpenWaitsForCreateAndHoldersKeepIt) {
    CoreResult r = run_firmware([] {
        // Static, like the two results below, because the thread function has no captures and
        // could not reach locals.
        static int payload = 42;
        static void* opened = nullptr;
        static uint32_t opened_at = 0;
        TovuThread* opener = tovu_thread_alloc_ex(
            "Opener", 2048,
            [](void*) -> int32_t {
                opened = tovu_record_open("x");
                opened_at = tovu_get_tick();
                return 0;
            },
            nullptr);
        tovu_thread_start(opener);
        // Gives the opener time to run and block. Without it, the null check below could pass
        // merely because the thread had not started.
        tovu_delay_tick(10);
        EXPECT_EQ(opened, nullptr) << "the opener waits";
        EXPECT_TRUE(tovu_record_exists("x")) << "a waiting opener creates the entry";
        // Read just before publishing, so that equality with opened_at shows the opener woke in
        // the same tick and not after some polling interval.
        uint32_t created_at = tovu_get_tick();
        tovu_record_create("x", &payload);
        tovu_thread_join(opener);
        tovu_thread_free(opener);
        EXPECT_EQ(opened, &payload);
        EXPECT_EQ(opened_at, created_at);

        // Names compare by content: one built at run time finds the constant's record.
        char name[8];
        // The buffer has another address than the literal "x", so a lookup that compared pointers
        // would miss the record.
        std::snprintf(name, sizeof name, "%c", 'x');
        EXPECT_EQ(tovu_record_open(name), &payload) << "published: returns at once";
        // The opener ended without closing, so its hold still counts next to the one just taken. A
        // refused destroy returns false and leaves the record usable.
        EXPECT_FALSE(tovu_record_destroy("x")) << "two holders";
        tovu_record_close("x");
        EXPECT_FALSE(tovu_record_destroy("x")) << "one holder";
        // Closed through the run-time name although the other close used the literal; both must
        // lower the same count, from two to one to zero.
        tovu_record_close(name);
        EXPECT_TRUE(tovu_record_destroy("x"));
        EXPECT_FALSE(tovu_record_exists("x"));
        EXPECT_FALSE(tovu_record_exists("y"));
    });
    EXPECT_CORE_PASSED(r);
}

// A try never waits and counts a holder only when it got the record: an entry that only a
// waiting opener made is not published, and a withdrawn record is not found.
TEST(Record, TryOpenTakesOnlyAPublishedRecord) {
    CoreResult r = run_firmware([] {
        static int payload;
        EXPECT_EQ(tovu_record_try_open("t"), nullptr) << "unknown";
        // Checked after the try, so an entry created as a side effect of the failed lookup would
        // show.
        EXPECT_FALSE(tovu_record_exists("t")) << "a try makes no entry";
        TovuThread* opener = tovu_thread_alloc_ex(
            "opener", 2048,
            [](void*) -> int32_t {
                tovu_record_open("t");
                tovu_record_close("t");
                return 0;
            },
            nullptr);
        tovu_thread_start(opener);
        tovu_delay_tick(10);
        // The entry exists by now because the opener waits on it, but it has no payload yet, so
        // the try must return null and must not block.
        EXPECT_EQ(tovu_record_try_open("t"), nullptr) << "only waited for";
        tovu_record_create("t", &payload);
        // The opener closes its hold before it ends, so after the join the try below is the only
        // holder, and the refused destroy can be due to nothing else.
        tovu_thread_join(opener);
        tovu_thread_free(opener);
        EXPECT_EQ(tovu_record_try_open("t"), &payload);
        EXPECT_FALSE(tovu_record_destroy("t")) << "the try holds it";
        tovu_record_close("t");
        EXPECT_TRUE(tovu_record_destroy("t"));
        EXPECT_EQ(tovu_record_try_open("t"), nullptr) << "withdrawn";
    });
    EXPECT_CORE_PASSED(r);
}

TEST(Record, MisuseHalts) {
    struct Case {
        const char* name;
        void (*body)();
    };
    static const Case cases[] = {
        {"creating twice",
         [] {
             static int v;
             tovu_record_create("a", &v);
             tovu_record_create("a", &v);
         }},
        {"closing a record never opened",
         [] {
             // The record is published but has no holders, so the close has nothing to give back
             // and must halt instead of taking the count below zero.
             static int v;
             tovu_record_create("a", &v);
             tovu_record_close("a");
         }},
        {"closing an unknown name", [] { tovu_record_close("nobody"); }},
        {"destroying an unknown name", [] { tovu_record_destroy("nobody"); }},
        {"a null name", [] { tovu_record_exists(nullptr); }},
    };
    for (const Case& c : cases) {
        // A static pointer lets the body without captures find its case. It must be set before the
        // run starts.
        static const Case* current;
        current = &c;
        CoreResult r = run_firmware([] { current->body(); });
        EXPECT_CRASH(r, "tovu_check failed");
        // The failure flag stays set for the rest of the test, so going on would blame later cases
        // as well. The loop names the first failing case and stops.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "case: " << c.name;
            break;
        }
    }
}
