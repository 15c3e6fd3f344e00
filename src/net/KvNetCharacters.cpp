// The character batch markers of the peer layer, on the root object's
// character manager. Linked only into programs that install them as
// handlers (the runtime), so the peer layer's own tests need no characters.

#include "net/KvNet.h"

#include "characters/KvCharacter.h"
#include "characters/KvCharacterManager.h"
#include "engine/KvApp.h"

void KvNet::OnCharBatchBegin(void* context, i32 senderSlot) {
    KvCharacterManager* manager = static_cast<KvApp*>(context)->characters;
    manager->netGeneration += 1;
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (c->id == 0) {
            c->destroyed = 1;
        }
    }
    KvCharacterManager::ReapDestroyed(manager);
}

void KvNet::OnCharBatchEnd(void* context, i32 senderSlot) {
    KvApp* app = static_cast<KvApp*>(context);
    if (app->net->localPlayer == app->net->hostPlayer) {
        return;
    }
    KvCharacterManager* manager = app->characters;
    for (KvCharacter* c = manager->head; c != nullptr; c = c->next) {
        if (c->netGeneration != manager->netGeneration) {
            c->destroyed = 1;
        }
    }
}
