// Path resolution, the base folder and current directory, and the file
// slots, on real folders made for each test.

#include "core/KvFileSystem.h"

#include "core/KvString.h"
#include "support/KvTextAscii.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// The engine's spelling of a host path: '\' separators.
std::u16string EnginePath(const fs::path& path) {
    // Changes the separators and nothing else: no step is resolved and no trailing separator is
    // added. Tests that expect a folder therefore append the final backslash themselves.
    std::u16string text = path.u16string();
    for (char16_t& c : text) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    return text;
}

// One row: base goes into baseFolder as it stands, name is passed to ResolvePath, and resolved is
// the exact text expected back.
struct ResolveCase {
    const char16_t* base;
    const char16_t* name;
    const char16_t* resolved;
};

TEST(ResolvePath, NamesAgainstTheBaseFolder) {
    const ResolveCase kCases[] = {
        {u"..\\game\\", u".\\levels\\a.xml", u"..\\game\\levels\\a.xml"},
        {u"..\\game\\", u".\\levels\\..\\b.xml", u"..\\game\\b.xml"},
        {u"..\\game\\", u"./levels/a.xml", u"..\\game\\levels\\a.xml"},
        {u"..\\game\\", u".\\a\\.\\b.xml", u"..\\game\\a\\b.xml"},
        {u"C:\\games\\g\\", u".\\levels\\a.xml", u"C:\\games\\g\\levels\\a.xml"},
        {u"C:\\games\\g\\", u".\\a\\b\\..\\..\\c.xml", u"C:\\games\\g\\c.xml"},
        // A ".." straight after a "." takes away the folder before, not the dot.
        {u"C:\\games\\g\\", u".\\x\\.\\..\\y.xml", u"C:\\games\\g\\y.xml"},
        {u"C:\\games\\g\\", u".\\..\\shared\\s.xml", u"C:\\games\\shared\\s.xml"},
        {u"C:\\g\\", u".\\..\\..\\x.xml", u"C:\\..\\x.xml"},   // nothing above the drive to take away
        {u"\\home\\u\\g\\", u".\\..\\..\\..\\x", u"\\home\\..\\x"},   // a leading separator is not a parent
        {u"", u".\\x.xml", u".\\x.xml"},                         // packed game: no base folder
        // Other names are used as they stand.
        {u"C:\\games\\g\\", u"levels\\a.xml", u"levels\\a.xml"},
        {u"C:\\games\\g\\", u"D:\\other\\a.xml", u"D:\\other\\a.xml"},
        {u"C:\\games\\g\\", u"d:/other/a.xml", u"d:\\other\\a.xml"},
        {u"C:\\games\\g\\", u"a\\..\\b.xml", u"a\\..\\b.xml"},
        {u"C:\\games\\g\\", u"", u""},
    };
    KvFileSystem files;
    KvFileSystem::Init(&files);
    for (const ResolveCase& c : kCases) {
        // Writes the base directly instead of going through SetWorkingDirectoryFromPath, so the
        // rows can use drives and folders that the host does not have.
        CopyW(files.baseFolder, c.base, KvFileSystem::kPathLength);
        const char16_t* got = ResolvePath(c.name, &files);
        // The result is the resolvedPath buffer inside files, so the next ResolvePath on the same
        // object overwrites it. Compare or copy it before resolving again.
        EXPECT_EQ(got, files.resolvedPath);
        EXPECT_EQ(std::u16string(got), std::u16string(c.resolved)) << Narrow(c.base) << " + " << Narrow(c.name);
    }
}

TEST(ResolvePath, LongTextsAreCutTo1023Units) {
    KvFileSystem files;
    KvFileSystem::Init(&files);
    CopyW(files.baseFolder, u"C:\\g\\", KvFileSystem::kPathLength);
    const std::u16string longName(1100, u'n');
    // This name has no leading dot step, so the base plays no part and the cut applies to the name
    // alone.
    EXPECT_EQ(LengthW(ResolvePath(longName.c_str(), &files)), 1023);
    const std::u16string longDotName = u".\\" + std::u16string(1100, u'n');
    const std::u16string got = ResolvePath(longDotName.c_str(), &files);
    // The base has 5 units and the name 1,102, together 1,107. The cut leaves 1,023, and taking
    // out the two units of the dot step leaves 1,021. Removing the step before the cut would give
    // 1,023 instead.
    EXPECT_EQ(got.size(), 1023u - 2) << "base + name cut at 1,023, then the \\.\\ step removed";
    EXPECT_EQ(got.substr(0, 6), u"C:\\g\\n");
}

// A folder tree of its own per test, with the current directory restored after.
class KvFileSystemFolders : public ::testing::Test {
protected:
    // The start directory is recorded first, because the tests move the current directory and
    // TearDown has to return to it.
    void SetUp() override {
        start = fs::current_path();
        root = fs::temp_directory_path() / ("kvcore-fs-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run that ended before its TearDown may have left under the same
        // name.
        fs::remove_all(root);
        fs::create_directories(root / "bin");
        Write(root / "game" / "x.kvgame.xml", "game");
        Write(root / "game" / "levels" / "a.xml", "level a");
        Write(root / "game" / "b.xml", "b");
        Write(root / "games" / "g" / "g.kvgame.xml", "g game");
        Write(root / "games" / "g" / "levels" / "a.xml", "g level a");
        // Needs an existing folder, so it comes after the files are written. It resolves symbolic
        // links in the temporary path; without that, the text comparisons with Base() could fail
        // although both name the same folder.
        root = fs::canonical(root);
        KvFileSystem::Init(&files);
    }

    void TearDown() override {
        // Closes the slots a test left open, since an open file can keep remove_all from deleting
        // it on some hosts. Slot 0 is left out because it stands for "not opened".
        for (i32 slot = 1; slot < KvFileSystem::kSlotCount; ++slot) {
            KvFileSystem::Close(&files, slot);
        }
        // Leaves the tree before deleting it: a test may have ended with its current directory
        // inside root, and some hosts refuse to remove such a folder.
        fs::current_path(start);
        fs::remove_all(root);
    }

    static void Write(const fs::path& path, const std::string& text) {
        // Making the parents here lets SetUp build its tree from file paths alone.
        fs::create_directories(path.parent_path());
        // Binary mode keeps the byte count equal to the text's length, which the Size checks rely
        // on. The temporary stream closes at the end of the statement, so the contents are on file
        // before the test goes on.
        std::ofstream(path, std::ios::binary) << text;
    }

    // Reads a whole file through the slot protocol.
    std::string ReadThroughSlot(const char16_t* name) {
        const i32 slot = KvFileSystem::OpenRead(&files, name);
        // The marker text keeps a failed open apart from an empty file, which would give an empty
        // string.
        if (slot == 0) {
            return "<not opened>";
        }
        std::string text(KvFileSystem::Size(&files, slot), '\0');
        const u32 n = KvFileSystem::Read(&files, slot, text.data(), static_cast<u32>(text.size()));
        KvFileSystem::Close(&files, slot);
        // Cuts the text to the bytes really read, so a short read shows up as a shorter string and
        // not as trailing zeros.
        text.resize(n);
        return text;
    }

    // Returns a copy, so the value stays the same when a later call changes baseFolder.
    std::u16string Base() const { return files.baseFolder; }

    fs::path start;
    fs::path root;
    KvFileSystem files;
};

TEST_F(KvFileSystemFolders, GameFileMakesItsFolderTheBaseAndTheCurrentDirectory) {
    fs::current_path(root / "bin");
    SetWorkingDirectoryFromPath(u"..\\game\\x.kvgame.xml", &files);
    // The relative path was read against bin, yet the base comes out absolute, with the ".."
    // resolved and one separator at the end.
    EXPECT_EQ(Base(), EnginePath(root / "game") + u"\\");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), root / "game"));
    EXPECT_EQ(std::u16string(ResolvePath(u".\\levels\\a.xml", &files)), EnginePath(root / "game" / "levels" / "a.xml"));
    EXPECT_EQ(ReadThroughSlot(u".\\levels\\a.xml"), "level a");
    EXPECT_EQ(ReadThroughSlot(u".\\levels\\..\\b.xml"), "b");
}

TEST_F(KvFileSystemFolders, ARelativeGamePathStillFindsItsFilesAfterTheDirectoryMoves) {
    // A base kept relative to the start directory would resolve to
    // games\g\games\g\levels\a.xml once the current directory is games\g.
    fs::current_path(root);
    SetWorkingDirectoryFromPath(u"games\\g\\g.kvgame.xml", &files);
    EXPECT_EQ(Base(), EnginePath(root / "games" / "g") + u"\\");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), root / "games" / "g"));
    EXPECT_EQ(ReadThroughSlot(u".\\levels\\a.xml"), "g level a");
    EXPECT_EQ(ReadThroughSlot(u".\\g.kvgame.xml"), "g game");
}

TEST_F(KvFileSystemFolders, ForwardSlashesAndAbsolutePaths) {
    fs::current_path(root / "bin");
    SetWorkingDirectoryFromPath(u"../game/x.kvgame.xml", &files);
    EXPECT_EQ(Base(), EnginePath(root / "game") + u"\\");
    // The call above moved the current directory into game. Going back to bin makes the move to
    // games\g below a visible effect of the absolute path.
    fs::current_path(root / "bin");
    const std::u16string absolute = EnginePath(root / "games" / "g" / "g.kvgame.xml");
    SetWorkingDirectoryFromPath(absolute.c_str(), &files);
    EXPECT_EQ(Base(), EnginePath(root / "games" / "g") + u"\\");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), root / "games" / "g"));
}

TEST_F(KvFileSystemFolders, AFolderPathBecomesTheBaseAndLeavesTheCurrentDirectory) {
    for (const char16_t* path : {u"..\\game", u"..\\game\\", u"../game"}) {
        // Set again on each pass so that all three relative spellings start from bin. With or
        // without a trailing separator, the base must end in exactly one.
        fs::current_path(root / "bin");
        SetWorkingDirectoryFromPath(path, &files);
        EXPECT_EQ(Base(), EnginePath(root / "game") + u"\\") << Narrow(path);
        EXPECT_TRUE(fs::equivalent(fs::current_path(), root / "bin"));
        // The current directory is still bin, which holds no b.xml, so the file can be found
        // through the base alone.
        EXPECT_EQ(ReadThroughSlot(u".\\b.xml"), "b");
    }
}

// The name has no folder part to move to, but the base is still filled with the current
// directory's absolute path and not left empty.
TEST_F(KvFileSystemFolders, ABareFileNameLeavesTheCurrentDirectoryAsTheBase) {
    fs::current_path(root / "game");
    SetWorkingDirectoryFromPath(u"x.kvgame.xml", &files);
    EXPECT_EQ(Base(), EnginePath(root / "game") + u"\\");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), root / "game"));
    EXPECT_EQ(ReadThroughSlot(u".\\x.kvgame.xml"), "game");
}

// Slot 0 is both the failure result and a valid argument: Read, Size and Write on it give 0, and
// Close leaves it unused with no handle. A caller that passes a failed open straight on gets no
// data.
TEST_F(KvFileSystemFolders, MissingFilesGiveSlotZeroWhichReadsNothing) {
    SetWorkingDirectoryFromPath(EnginePath(root / "game" / "x.kvgame.xml").c_str(), &files);
    EXPECT_EQ(KvFileSystem::OpenRead(&files, u".\\missing.xml"), 0);
    EXPECT_EQ(KvFileSystem::OpenRead(&files, u".\\levels"), 0) << "a folder is not a file";
    char buffer[8] = {};
    EXPECT_EQ(KvFileSystem::Read(&files, 0, buffer, 8), 0u);
    EXPECT_EQ(KvFileSystem::Size(&files, 0), 0u);
    EXPECT_EQ(KvFileSystem::Write(&files, 0, "x", 1), 0u);
    KvFileSystem::Close(&files, 0);
    EXPECT_EQ(files.slots[0].handle, nullptr);
    EXPECT_EQ(files.slots[0].inUse, 0u);
    EXPECT_EQ(KvFileSystem::Read(&files, 99, buffer, 8), 0u) << "no such slot";
}

TEST_F(KvFileSystemFolders, SlotsOneToFifteenThenNone) {
    SetWorkingDirectoryFromPath(EnginePath(root / "game" / "x.kvgame.xml").c_str(), &files);
    char16_t name[32];
    // File i holds i bytes, so Size alone tells which file a slot has open.
    for (i32 i = 1; i <= 16; ++i) {
        FormatW(name, 32, u".\\f%d.txt", i);
        Write(root / "game" / ("f" + std::to_string(i) + ".txt"), std::string(static_cast<size_t>(i), 'q'));
    }
    for (i32 i = 1; i <= 15; ++i) {
        FormatW(name, 32, u".\\f%d.txt", i);
        // Slots are handed out from the lowest free one up, starting at 1, so the file number and
        // the slot number agree here.
        EXPECT_EQ(KvFileSystem::OpenRead(&files, name), i);
    }
    EXPECT_EQ(KvFileSystem::OpenRead(&files, u".\\f16.txt"), 0) << "every slot is busy";
    EXPECT_EQ(KvFileSystem::Size(&files, 7), 7u);
    KvFileSystem::Close(&files, 7);
    EXPECT_EQ(files.slots[7].inUse, 0u);
    EXPECT_EQ(KvFileSystem::OpenRead(&files, u".\\f16.txt"), 7) << "the first free slot is taken";
    // 16 bytes show that slot 7 now has f16.txt and kept nothing from f7.txt, which had 7. The
    // slots still open are closed by TearDown.
    EXPECT_EQ(KvFileSystem::Size(&files, 7), 16u);
}

TEST_F(KvFileSystemFolders, WriteCreatesOrReplaces) {
    SetWorkingDirectoryFromPath(EnginePath(root / "game" / "x.kvgame.xml").c_str(), &files);
    // The longer text goes first on purpose: 18 bytes, then 6. If the second open kept the old
    // contents, "second" would be read back with the tail of the first text behind it.
    for (const std::string& text : {std::string("first, longer text"), std::string("second")}) {
        const i32 slot = KvFileSystem::OpenWrite(&files, u".\\levels\\out.bin");
        ASSERT_NE(slot, 0);
        EXPECT_EQ(KvFileSystem::Write(&files, slot, text.data(), static_cast<u32>(text.size())), text.size());
        // Closed before reading back, so the comparison sees what reached the file and the slot is
        // free again.
        KvFileSystem::Close(&files, slot);
        EXPECT_EQ(ReadThroughSlot(u".\\levels\\out.bin"), text);
    }
    // OpenWrite creates a missing file but not a missing folder; the failure is reported as slot
    // 0, as for reading.
    EXPECT_EQ(KvFileSystem::OpenWrite(&files, u".\\no such folder\\out.bin"), 0);
}

}
