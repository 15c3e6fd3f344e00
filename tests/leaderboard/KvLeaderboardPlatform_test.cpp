// The system's file services of the leaderboard, on the host's own files:
// the same cases natively and, through the Win32 table, under Wine.

#include "leaderboard/KvLeaderboardPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/KvCorePlatform.h"
#include "core/KvString.h"

namespace {

// Takes the system's file functions through one life of a folder: create, refuse to create again,
// replace, list by pattern and remove. Found is the callback of the listing and appends each name
// to the vector passed as its context. The steps build on each other, so leftovers of an earlier
// run are removed first and each handle is closed before its file is used again.
void Found(void* context, const char16_t* name) {
    static_cast<std::vector<std::u16string>*>(context)->push_back(name);
}

// The folder comes without a trailing separator; the one between the two is added here.
std::u16string Path(const std::u16string& folder, const char16_t* name) {
    return folder + u"\\" + name;
}

TEST(KvLeaderboardPlatform, FilesInTheTemporaryFolder) {
    const KvLeaderboardPlatform* p = SystemLeaderboardPlatform();
    char16_t temp[513];
    ASSERT_TRUE(p->tempFolder(temp, 513));
    // A length above 0 is asserted first because the next check reads the last character.
    const i32 length = LengthW(temp);
    ASSERT_GT(length, 0);
    EXPECT_EQ(temp[length - 1], u'\\') << "the folder ends in its separator";
    char16_t tooSmall[2];
    EXPECT_FALSE(p->tempFolder(tooSmall, 2));

    // One fixed folder, left empty behind: a run before may have made it.
    const std::u16string folder = std::u16string(temp) + u"KvLeaderboardPlatformTest";
    // The result is ignored, since the folder may be left from an earlier run; either way the
    // second call must fail.
    p->createFolder(folder.c_str());
    EXPECT_FALSE(p->createFolder(folder.c_str())) << "it exists now";
    // Results are ignored here too. A leftover file would make createNew fail below.
    for (const char16_t* n : {u"0001.kvmovie.dat", u"0002.kvmovie.dat", u"0003.other.dat"}) {
        p->remove(Path(folder, n).c_str());
    }

    const std::u16string movie = Path(folder, u"0001.kvmovie.dat");
    void* file = p->createNew(movie.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(p->write(file, "movie", 5), 5u);
    p->close(file);
    EXPECT_EQ(p->createNew(movie.c_str()), nullptr) << "a new file must not exist yet";

    // Replacing empties the file first.
    file = p->createAlways(movie.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(p->write(file, "ab", 2), 2u);
    p->close(file);
    void* read = KvCorePlatform::FileOpenRead(movie.c_str());
    ASSERT_NE(read, nullptr);
    // The file held the 5 bytes of "movie" before; a size of 2 shows that the old contents were
    // dropped and not just overwritten at the start.
    EXPECT_EQ(KvCorePlatform::FileSize(read), 2u);
    KvCorePlatform::FileClose(read);

    file = p->createNew(Path(folder, u"0002.kvmovie.dat").c_str());
    ASSERT_NE(file, nullptr);
    p->close(file);
    // Present only to show that the pattern leaves it out.
    file = p->createNew(Path(folder, u"0003.other.dat").c_str());
    ASSERT_NE(file, nullptr);
    p->close(file);

    std::vector<std::u16string> names;
    p->enumerate(Path(folder, u"*.kvmovie.dat").c_str(), Found, &names);
    // The listing's order is not relied on.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"0001.kvmovie.dat", u"0002.kvmovie.dat"}));
    names.clear();
    p->enumerate(Path(folder + u"\\missing", u"*.kvmovie.dat").c_str(), Found, &names);
    EXPECT_TRUE(names.empty());

    for (const char16_t* n : {u"0001.kvmovie.dat", u"0002.kvmovie.dat", u"0003.other.dat"}) {
        EXPECT_TRUE(p->remove(Path(folder, n).c_str()));
    }
    EXPECT_FALSE(p->remove(movie.c_str())) << "already gone";
}

}  // namespace
