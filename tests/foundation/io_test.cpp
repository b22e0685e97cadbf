/*
 * Checks the io classes, which report failure by throwing. Path is tested mostly as pure string
 * work, while Directory, File and FileStream act on real files under temporary paths. MemoryStream
 * is tested both with a buffer that it grows itself and over memory that the caller owns. Where a
 * call is refused, several tests also check afterwards that the data is unchanged.
 */
#include <gmock/gmock.h>

#include "foundation/io/directory.h"
#include "foundation/io/file.h"
#include "foundation/io/memory_stream.h"
#include "foundation/io/path.h"
#include "support/files.h"
#include "thrown.h"

namespace dazud::io {
namespace {

using testing::ElementsAre;

TEST(Path, SplitsAtSlashesOnly) {
    struct Case {
        std::u16string path, directory, name, extension;
    };
    // Only a slash separates, so backslash, colon, quotes and bar are ordinary characters of a
    // name. A dot in a folder's name starts no extension, a dot at the end gives an empty one, and
    // a name that begins with its only dot is all extension.
    const Case cases[] = {
        {u"/a/b.c.mp4", u"/a", u"b.c.mp4", u".mp4"},
        {u"/a", u"/", u"a", u""},
        {u"/", u"", u"", u""},
        {u"a.b/c", u"a.b", u"c", u""},
        {u"name.", u"", u"name.", u""},
        {u".hidden", u"", u".hidden", u".hidden"},
        {u"C:\\a|\"b\".ts", u"", u"C:\\a|\"b\".ts", u".ts"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Path::getDirectoryName(c.path), c.directory);
        EXPECT_EQ(Path::getFileName(c.path), c.name);
        EXPECT_EQ(Path::getExtension(c.path), c.extension);
    }
    EXPECT_EQ(Path::getFileNameWithoutExtension(u"/a.b/c.d.e"), u"c.d");
    EXPECT_EQ(Path::getPathRoot(u"//a/b"), u"/");
}

TEST(Path, CombinesAndNormalises) {
    EXPECT_EQ(Path::combine(u"a", u"b"), u"a/b");
    EXPECT_EQ(Path::combine(u"a/", u"b"), u"a/b");
    // A second part that starts at the root replaces the first.
    EXPECT_EQ(Path::combine(u"a", u"/b"), u"/b");
    EXPECT_EQ(Path::combine(u"a", u""), u"a");
    EXPECT_EQ(Path::changeExtension(u"a.b/c.wav", u"mp4"), u"a.b/c.mp4");
    EXPECT_EQ(Path::changeExtension(u"a.b/c", u".mp4"), u"a.b/c.mp4");
    // "." and the doubled slash vanish, ".." takes "b" away, and the slash at the end is kept.
    EXPECT_EQ(Path::getFullPath(u"/a/./b//../c/"), u"/a/c/");
    // Going up from the root stays at the root.
    EXPECT_EQ(Path::getFullPath(u"/a/../../.."), u"/");
    EXPECT_EQ(Path::getFullPath(u"x"), (std::filesystem::current_path() / "x").u16string());
    EXPECT_THROW(Path::getFullPath(u"   "), ArgumentException);
}

TEST(Path, MakesTemporaryFilesWhereAsked) {
    const std::u16string directory = Directory::createDirectory(test::TempPath("scratch").u16string()).fullName();
    const std::u16string first = Path::getTempFileName(directory, u"mp4");
    EXPECT_TRUE(first.starts_with(directory + u"/mp4"));
    EXPECT_TRUE(File::exists(first));
    // The first call has already created its file, so that name is taken and the second call must
    // find another.
    EXPECT_NE(Path::getTempFileName(directory, u"mp4"), first);
    EXPECT_THROW(Path::getTempFileName(directory + u"/missing"), DirectoryNotFoundException);
    EXPECT_TRUE(Path::getTempPath().ends_with(u'/'));
}

TEST(Directory, CreatesListsAndRemovesATreeWithoutFollowingLinks) {
    const std::u16string root = test::TempPath("tree").u16string();
    // Creates the missing parents as well; the slash at the end does not become part of the name.
    const DirectoryInfo leaf = Directory::createDirectory(root + u"/a/b.d/");
    EXPECT_TRUE(leaf.exists());
    EXPECT_EQ(leaf.name(), u"b.d");
    EXPECT_EQ(leaf.parent()->fullName(), root + u"/a");
    EXPECT_NEAR((DateTime::now() - leaf.lastWriteTimeUtc()).totalDays(), 0, 1);
    EXPECT_FALSE(DirectoryInfo(u"/").parent());

    File::create(root + u"/x.wav");
    File::create(root + u"/y.mp4");
    EXPECT_THAT(Directory::getFiles(root, u"*.wav"), ElementsAre(root + u"/x.wav"));
    EXPECT_THAT(Directory::getDirectories(root), ElementsAre(root + u"/a"));
    EXPECT_THROW(Directory::createDirectory(root + u"/x.wav"), IOException);
    // Without the recursive flag a folder that still has entries is not removed.
    EXPECT_THROW(Directory::remove(root), IOException);
    EXPECT_THROW(File::remove(root), UnauthorizedAccessException);
    EXPECT_THROW(File::remove(root + u"/missing/file"), DirectoryNotFoundException);
    // A missing file in an existing folder is no error, unlike the missing folder in the line
    // above.
    File::remove(root + u"/missing");

    const std::u16string outside = test::TempPath("outside").u16string();
    Directory::createDirectory(outside + u"/kept");
    // The recursive removal below must delete this link itself and not descend into its target, or
    // "kept" would be lost.
    std::filesystem::create_directory_symlink(outside, root + u"/link");
    Directory::remove(root, true);
    EXPECT_THROW(Directory::remove(root), DirectoryNotFoundException);
    EXPECT_TRUE(Directory::exists(outside + u"/kept"));
}

TEST(IoFileStream, EachModeTreatsPresentAndMissingFilesItsWay) {
    // No file has a negative length, so -1 can stand for a failed opening.
    constexpr int64_t kFails = -1;
    struct Case {
        FileMode mode;
        int64_t lengthIfPresent, lengthIfMissing;
    };
    // Append needs an existing file here, just as Open and Truncate do; only CreateNew fails
    // because the file is present.
    const Case cases[] = {
        {FileMode::CreateNew, kFails, 0}, {FileMode::Create, 0, 0},        {FileMode::Open, 3, kFails},
        {FileMode::OpenOrCreate, 3, 0},   {FileMode::Truncate, 0, kFails}, {FileMode::Append, 3, kFails},
    };
    const auto lengthOnOpening = [&](const test::Path& path, FileMode mode) {
        try {
            return FileStream(path.u16string(), mode).length();
        } catch (const IOException&) {
            return kFails;
        }
    };
    for (const Case& c : cases) {
        // Both paths are requested anew for each mode, since Create and Truncate empty the present
        // file and some modes create the missing one.
        EXPECT_EQ(lengthOnOpening(test::TempFile("present", test::Bytes(3)), c.mode), c.lengthIfPresent);
        EXPECT_EQ(lengthOnOpening(test::TempPath("missing"), c.mode), c.lengthIfMissing);
    }
}

TEST(IoFileStream, GuardsItsAccessAndWhatItAppendsTo) {
    const test::Path path = test::TempFile("log", test::Bytes{1, 2});
    // The refusal must come before Create empties the file: the bytes 1 and 2 are still expected
    // at the end.
    EXPECT_EQ(
        messageThrown<ArgumentException>([&] { FileStream(path.u16string(), FileMode::Create, FileAccess::Read); }),
        "Combining FileMode: 2 with FileAccess: 1 is invalid.");
    EXPECT_THROW(FileStream(path.u16string(), FileMode::Append, FileAccess::ReadWrite), ArgumentException);

    FileStream stream(path.u16string(), FileMode::Append);
    uint8_t bytes[] = {9, 3, 4, 5};
    // Writes three bytes from offset 1, so 3, 4 and 5 follow the existing 1 and 2.
    stream.write(bytes, 1, 3);
    // Position 1 lies before length 2, which the file had when it was opened.
    EXPECT_EQ(messageThrown<IOException>([&] { stream.setPosition(1); }),
              "Cannot seek back over pre-existing data in append mode");
    EXPECT_THROW(stream.read(bytes, 0, 1), NotSupportedException);
    // Cuts the length from 5 to 4 and pulls the position, which stood at 5, back to the new end.
    stream.setLength(4);
    EXPECT_EQ(stream.position(), 4);
    stream.close();
    EXPECT_THROW(stream.length(), ObjectDisposedException);
    EXPECT_THAT(test::ReadFile(path), ElementsAre(1, 2, 3, 4));
}

TEST(IoMemoryStream, GrowsByDoublingAndLeavesZerosInGaps) {
    const test::Bytes ones(300, 1);
    MemoryStream stream(0);
    stream.write(ones.data(), 0, 1);
    EXPECT_EQ(stream.capacity(), 256);
    // The length becomes 301, which 256 cannot hold, so the capacity doubles once.
    stream.write(ones.data(), 0, 300);
    EXPECT_EQ(stream.capacity(), 512);

    // The buffer still held ones beyond the new length. The write at position 3 must therefore
    // clear bytes 1 and 2, or old data would reappear in the gap.
    stream.setLength(1);
    EXPECT_EQ(stream.seek(2, SeekOrigin::End), 3);
    stream.write(ones.data(), 0, 1);
    stream.setPosition(0);
    test::Bytes content(10);
    content.resize(stream.read(content.data(), 0, 10));
    EXPECT_THAT(content, ElementsAre(1, 0, 0, 1));

    // The read left the position at 4, so this would lead to -1.
    EXPECT_THROW(stream.seek(-5, SeekOrigin::Current), IOException);
    EXPECT_THROW(stream.seek(INT64_MAX, SeekOrigin::End), ArgumentOutOfRangeException);
    // The position itself is allowed, but one more byte would push the length past INT32_MAX.
    stream.setPosition(INT32_MAX);
    EXPECT_THROW(stream.write(ones.data(), 0, 1), ArgumentOutOfRangeException);
    stream.close();
    EXPECT_THROW(stream.length(), ObjectDisposedException);
}

TEST(IoMemoryStream, StaysInsideTheCallersMemory) {
    test::Bytes memory{1, 2, 3};
    const test::Bytes tooMany(4);
    MemoryStream stream(memory.data(), 3);
    // The write is refused as a whole: had three of its zeros been stored, the 1 and 2 expected
    // below would be gone.
    EXPECT_EQ(messageThrown<NotSupportedException>([&] { stream.write(tooMany.data(), 0, 4); }),
              "Cannot expand this MemoryStream");
    // Shortening also clears the byte cut off, in the caller's own memory.
    stream.setLength(2);
    EXPECT_THAT(memory, ElementsAre(1, 2, 0));
    EXPECT_THROW(MemoryStream(memory.data(), 3, false).write(tooMany.data(), 0, 1), NotSupportedException);
}

}  // namespace
}  // namespace dazud::io
