// The packer's -exe route under Windows: resources written into a copy of
// an executable that already carries an unpacked 300 are the ones it finds.

#include "KvPackEmbed.h"
#include "KvPacker.h"

#include "core/KvString.h"
#include "engine/packed/KvPackerTestGame.h"
#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace {

using kvtest::TempGame;
using kvtest::Utf16;

// Packs a small game, writes the result as resources into a copy of the probe program, runs the
// copy and compares its printed text and exit code. The probe is looked up in the folder of the
// running test program and copied into the temporary game folder, so the original is never written
// to. The same copy goes through four states in order: unpacked, first game, second game, unpacked
// again. Data left over from an earlier state would show in the printed line.
std::filesystem::path ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// Runs program and returns what it printed.
std::string RunProgram(const std::filesystem::path& program, DWORD* exitCode) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    CreatePipe(&read, &write, &inherit, 0);
    // The child inherits only the write end; the read end stays with this process.
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write;
    startup.hStdError = write;
    PROCESS_INFORMATION process = {};
    // The quotes keep a path with spaces in one piece. CreateProcessW may write to the command
    // line, so it gets a mutable buffer.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        CloseHandle(read);
        CloseHandle(write);
        return "<cannot start>";
    }
    // This must come before the read loop: while this process still holds a write end, ReadFile
    // would not report the end of the pipe after the child exits.
    CloseHandle(write);
    std::string output;
    char buffer[512];
    DWORD got = 0;
    // The pipe is drained before the wait, since a child blocked on a full pipe would never exit.
    while (ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        output.append(buffer, got);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(read);
    return output;
}

class EmbedTest : public kvtest::PoolFixture {
protected:
    KvPackerTestGame game;
};

TEST_F(EmbedTest, PackedCopyFindsItsOwnResources) {
    const std::filesystem::path probe = ProgramFolder() / "kv_pack_probe.exe";
    const std::filesystem::path copy = std::filesystem::path(game.Native("probe.exe"));
    ASSERT_TRUE(std::filesystem::copy_file(probe, copy));

    // 99 is a value the probe's own returns never give, so reading 0 later shows that the exit
    // code was really fetched.
    DWORD code = 99;
    // The probe prints "\n"; its text-mode output turns that into "\r\n", and the pipe delivers
    // the bytes unchanged.
    EXPECT_EQ(RunProgram(copy, &code), "not packed (16 bytes)\r\n");
    EXPECT_EQ(code, 0u);

    struct { const char* name; const char* revision; u32 pool; const char* expected; } const kSteps[] = {
        {"First", "1", 2000000, "packed: name=First pool=2000000 id=5,6 levels=1\r\n"},
        {"Second", "2", 3000000, "packed: name=Second pool=3000000 id=5,6 levels=1\r\n"},   // written over the first
    };
    for (const auto& s : kSteps) {
        game.WriteUtf16("g.kvgame.xml", std::string("<game revision=\"") + s.revision + "\"><name>" + s.name +
                                            "</name><levels count=\"1\"><l><file>.\\l.xml</file><uid>1</uid></l>"
                                            "</levels></game>");
        // The packer loads the level.
        game.WriteAnsi("l.xml", "<level revision=\"1\"><tile_size>16</tile_size></level>");
        const KvPackResult result =
            KvPacker::Pack(Utf16(TempGame::Engine(game.Native("g.kvgame.xml"))).c_str(), s.pool, 5, 6);
        ASSERT_TRUE(result.ok);
        ASSERT_TRUE(KvPackEmbed::WriteResources(copy.u16string().c_str(), result.info, result.data));
        EXPECT_EQ(RunProgram(copy, &code), s.expected);
        EXPECT_EQ(code, 0u);
    }

    // Back to an unpacked executable: 300 alone, flag 0.
    ASSERT_TRUE(KvPackEmbed::WriteResources(copy.u16string().c_str(), UnpackedInfo(), {}));
    EXPECT_EQ(RunProgram(copy, &code), "not packed (16 bytes)\r\n");
}

}
