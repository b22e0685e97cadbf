/*
 * Checks the operating system layer: events and threads, text files in two encodings, directory
 * searches and temporary files, and facts about the machine. Files are made under temporary test
 * paths, and the bytes on disk are checked as well as the text read back. The time test sets the
 * process's time zone itself, so its expected texts do not depend on the host.
 */
#include <gmock/gmock.h>

#include <cstdlib>

#include "core/base/os/threads.h"
#include "core/base/os/vm_file.h"
#include "core/base/os/vm_sysinfo.h"
#include "support/files.h"

namespace qre {
namespace {

using namespace std::chrono_literals;

TEST(CoreThreads, WaitForEventsAndForEachOther) {
    Event go;
    EXPECT_EQ(go.Signal(), Status::NotInitialized);
    ASSERT_EQ(go.Init(false), Status::Ok);
    EXPECT_EQ(go.TryWait(), Status::Timeout);

    Thread worker;
    int priority = 0;
    // The worker blocks on the event first, so the priority set below is in place before it reads
    // its own. The plain int is read only after Wait has returned.
    const auto work = [&] {
        EXPECT_EQ(go.Wait(), Status::Ok);
        priority = vm_current_thread_priority();
    };
    ASSERT_EQ(worker.Create(work), Status::Ok);
    EXPECT_TRUE(worker.IsValid());
    EXPECT_EQ(worker.SetPriority(-2), Status::Ok);

    Thread secondWaiter;
    // Two threads wait for the same worker, this one and the second waiter, and both have to be
    // released.
    ASSERT_EQ(secondWaiter.Create([&] { worker.Wait(); }), Status::Ok);
    ASSERT_EQ(go.Signal(), Status::Ok);
    worker.Wait();
    EXPECT_FALSE(worker.IsValid());
    EXPECT_EQ(priority, -2);
    // The worker's wait used up the signal, so the event is unset again without a reset call.
    EXPECT_EQ(go.TryWait(), Status::Timeout);
}

TEST(CoreFile, WritesAndReadsLinesInBothEncodings) {
    const test::Path path = test::TempPath("lines.txt");
    const std::u16string name = path.u16string();
    EXPECT_FALSE(vm_file_open(name, "rt"));

    auto file = vm_file_open(name, "w");
    ASSERT_TRUE(vm_file_put_text(u"é€\n", *file, TextEncoding::Ansi) && vm_file_close(*file));
    file = vm_file_open(name, "ab");
    ASSERT_TRUE(vm_file_put_text(u"12€\n7,\n 9.5", *file) && vm_file_close(*file));
    // In Ansi, é is the byte 0xE9, € has no match and becomes '@', and the line end takes two
    // bytes. The appended UTF-16 text thus starts at offset 4, low byte first.
    EXPECT_THAT(std::span<const uint8_t>(test::ReadFile(path)).first(6),
                testing::ElementsAre(0xE9, '@', '\r', '\n', '1', 0));

    file = vm_file_open(name, "rt");
    EXPECT_EQ(vm_file_gets(511, *file, TextEncoding::Ansi), u"é@\r\n");
    // The limit counts characters, and the next call goes on within the same line.
    EXPECT_EQ(vm_file_gets(2, *file), u"12");
    EXPECT_EQ(vm_file_gets(511, *file), u"€\n");
    int whole = 0;
    double real = 0;
    int missing = -1;
    // The comma and line break between the numbers are skipped. Input ends before the third value,
    // so the count is 2 and that variable keeps its -1.
    EXPECT_EQ(vm_file_fscanf(*file, TextEncoding::Utf16, whole, real, missing), 2);
    EXPECT_EQ(std::tuple(whole, real, missing), std::tuple(7, 9.5, -1));
    EXPECT_TRUE(vm_file_at_end(*file));
    EXPECT_FALSE(vm_file_gets(511, *file));

    ASSERT_TRUE(vm_file_seek(*file, 4, SeekOrigin::Start));
    EXPECT_EQ(vm_file_tell(*file), 4u);
}

TEST(CoreFile, FindsEveryMatchAndLeavesNoTemporaryFile) {
    const test::Path folder = test::TempPath("folder");
    create_directory(folder);
    for (const char* name : {"a.par", "b.par", "c.txt"}) test::WriteFile(folder / name, {});
    EXPECT_THAT(vm_dir_search((folder / "*.par").u16string()), testing::UnorderedElementsAre(u"a.par", u"b.par"));
    // A folder with files in it must not be removed; the search below still finds all three.
    EXPECT_FALSE(vm_path_remove(folder.u16string()));

    // Only a name is produced: creating the file too would raise the count to 4.
    EXPECT_TRUE(vm_file_temporary_name(folder.u16string(), u"x").starts_with((folder / "x").u16string()));
    EXPECT_EQ(vm_dir_search((folder / "*").u16string()).size(), 3u);

    auto file = vm_file_open_temporary();
    ASSERT_TRUE(file && vm_file_put_text(u"kept", *file) && vm_file_seek(*file, 0, SeekOrigin::Start));
    EXPECT_EQ(vm_file_gets(511, *file), u"kept");
}

TEST(CoreSystemInformation, FormatsTimesAndDescribesTheMachine) {
    // POSIX zone offsets count westwards, so EAST-2 is two hours ahead of UTC and 07:04 becomes
    // 09:04.
    setenv("TZ", "EAST-2", 1);
    const WallTime time = std::chrono::sys_days(2024y / 3 / 5) + 7h + 4min + 7s + 50ms;
    EXPECT_EQ(vm_sysinfo_date_text(0, time), u"05/03/2024");
    EXPECT_EQ(vm_sysinfo_date_text(7, time), u" 3/05/2024");
    EXPECT_EQ(vm_sysinfo_time_text(1, time), u"09:04");
    EXPECT_EQ(vm_sysinfo_time_text(3, time), u"09:04:07.05");

    // This holds only while the test binary is called core_base_test.
    EXPECT_EQ(vm_sysinfo_program_name(), u"core_base_test");
    EXPECT_EQ(platform::Utf16ToUtf8(vm_sysinfo_os_name()) + "\n", test::Run("uname -sr").output);
    EXPECT_NE(vm_sysinfo_processor_name(), u"Unknown");
    EXPECT_GT(vm_sysinfo_memory_mib(), 0u);

    vm_cpu_load load;
    ASSERT_EQ(vm_cpu_load_measure(load, 0), Status::Ok);
    ASSERT_EQ(vm_cpu_load_measure(load, 20), Status::Ok);
    EXPECT_GE(std::ssize(load.processors), vm_sysinfo_active_processor_count());
    // The extra 0.01 leaves room for rounding in the two shares.
    for (const auto& shares : load.processors) EXPECT_LE(shares.user + shares.privileged, 1.01f);
}

}  // namespace
}  // namespace qre
