/*
 * Checks that a thread can be started again after its body has thrown, and that a library reports
 * an unknown file or entry point by its error code.
 */
#include "foundation/threading.h"

#include <gtest/gtest.h>

#include "foundation/dyn_lib.h"
#include "thrown.h"

namespace dazud::threading {
namespace {

TEST(Thread, RunsOnceForEachStartAndSurvivesItsBodysException) {
    EventWaitHandle go(false, EventWaitHandle::ResetMode::Automatic);
    int runs = 0;
    Thread thread([&] {
        // Holds the body until the test has seen the second start refused; otherwise the thread
        // might already have ended by then.
        go.waitOne();
        ++runs;
        throw Exception();
    });
    for (int expected = 1; expected <= 2; ++expected) {
        EXPECT_EQ(messageThrown<ThreadStateException>([&] { thread.join(); }), "Not running.");
        thread.start();
        EXPECT_EQ(messageThrown<ThreadStateException>([&] { thread.start(); }), "Already running.");
        go.set();
        thread.join();
        EXPECT_EQ(runs, expected);
        // The reset is automatic, so the body's own wait has used up the signal and none is left.
        EXPECT_FALSE(go.waitOne(0));
    }
}

// Gives 0 both when nothing is thrown and when the exception belongs to another facility, so a
// test must expect a code other than 0.
uint32_t codeThrown(const std::function<void()>& action) {
    try {
        action();
    } catch (const SystemException& exception) {
        return exception.facility() == Facility::System ? exception.code() : 0;
    }
    return 0;
}

TEST(DynLib, FindsEntryPointsOrSaysWhatIsMissing) {
    const DynLib library(u"libm.so.6");
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(library.getProcAddress(u"sqrt"))(49), 7);
    EXPECT_EQ(codeThrown([&] { library.getProcAddress(u"no_such_function"); }), 127);
    EXPECT_EQ(codeThrown([] { DynLib missing(u"libno-such-library.so"); }), 126);
}

}  // namespace
}  // namespace dazud::threading
