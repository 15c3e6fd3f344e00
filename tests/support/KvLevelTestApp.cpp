// The root object of the levels' tests.

#include "support/KvLevelTestApp.h"

#include "characters/KvCharacterManager.h"
#include "core/KvFileSystem.h"
#include "core/KvString.h"
#include "graphics/KvGraphics.h"
#include "graphics/KvTextureTable.h"
#include "ide/KvIdeLink.h"
#include "levels/KvLevel.h"
#include "net/KvNet.h"
#include "support/KvFakeIdePipe.h"
#include "support/KvIdeLinkFakes.h"
#include "support/KvRecordingRenderer.h"

#include <cstdarg>
#include <cstring>

namespace {

// Supplies the root object for level tests from file-wide objects that Reset clears and wires
// together. Until Reset has run, the root's pointers are unset, so it comes before anything that
// goes through TheApp. Fatal errors are recorded, and log lines are read back from the messages on
// the fake pipe.
KvApp app;
KvGraphics graphics;
KvLevel level;
KvMouseTag mouseTag;
KvIdeLink link;
KvNet net;
KvFileSystem fileSystem;
KvCharacterManager characters;
KvPackInfo packInfo;
std::vector<std::u16string> fatalTexts;

}

KvApp* TheApp() {
    return &app;
}

void KvApp::RaiseFatalError(KvApp* root, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatArgsW(root->fatalText, kFatalTextLength, format, args);
    va_end(args);
    root->fatalFlag = 1;
    // The root keeps just the latest text, while this list keeps each one in order.
    fatalTexts.push_back(root->fatalText);
}

void KvLevelTestApp::Reset(KvRecordingRenderer* renderer) {
    std::memset(&app, 0, sizeof(app));
    // Clearing drops the texture table pointer without freeing the table, so a test that installed
    // fake textures calls FreeFakeTextureTable before the next Reset.
    std::memset(&graphics, 0, sizeof(graphics));
    graphics.renderer = renderer;
    graphics.replayCursorVisible = 1;
    KvLevel::Reset(&level);
    mouseTag = {0, 0};
    KvIdeLink::Construct(&link);
    link.graphics = &graphics;
    net = {0, 0, 0};
    KvFileSystem::Init(&fileSystem);
    characters = {};
    packInfo = {};
    app.graphics = &graphics;
    app.level = &level;
    app.mouseTag = &mouseTag;
    app.ideLink = &link;
    app.net = &net;
    app.fileSystem = &fileSystem;
    app.characters = &characters;
    app.packInfo = &packInfo;
    app.generalPool = GeneralPool();
    app.timeScale = kFixedOne;
    app.dt = kFrameTime60;
    KvView::width = 256;
    KvView::height = 240;
    fatalTexts.clear();
    ResetFakeIdePipe();
    ResetIdeLinkFakes();
}

std::vector<std::u16string>& KvLevelTestApp::FatalTexts() {
    return fatalTexts;
}

void KvLevelTestApp::OpenIdeLink() {
    KvIdeLink::Open(&link, 42);
}

std::vector<std::string> KvLevelTestApp::LogLines() {
    std::vector<std::string> lines;
    for (const KvFakeIdeMessage& message : FakeIdePipe().Messages()) {
        if (message.type != static_cast<u32>(KvIdeMessage::LogLine)) {
            continue;
        }
        std::string line;
        // The text starts at byte 8 and holds 16-bit units, low byte first: the bytes 0x41, 0x00
        // give "A". An odd last byte is ignored.
        for (size_t at = 8; at + 1 < message.bytes.size(); at += 2) {
            const u32 unit = message.bytes[at] | (message.bytes[at + 1] << 8);
            if (unit == 0) {
                break;
            }
            // Units outside ASCII become a question mark, so a line keeps one character per unit.
            line.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        lines.push_back(line);
    }
    return lines;
}
