#pragma once
// A game folder for the packer's tests. The packer moves the current
// directory into the game's folder and names the XML cache folder; both are
// put back before the folder goes.

#include "gamedata/KvTestGame.h"
#include "gamedata/KvXmlDoc.h"

#include <filesystem>

class KvPackerTestGame : public kvtest::TempGame {
public:
    ~KvPackerTestGame() {
        std::filesystem::current_path(startFolder);
        KvXmlDoc::SetIntermediateFolder(u"");
    }

private:
    std::filesystem::path startFolder = std::filesystem::current_path();
};
