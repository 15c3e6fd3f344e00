// The debugger's view of the engine's characters: the name a watch shows
// for a character's type.

#include "ide/KvIdeDebug.h"

#include "characters/KvCharacter.h"
#include "characters/KvCharacterType.h"

const char16_t* KvIdeDebug::CharacterTypeName(const KvCharacter* character) {
    return character->type != nullptr ? KvCharacterType::Name(character->type) : u"";
}
