// Sound entry points. Without a device or a sound table nothing plays, so
// there is nothing to pause, resume, stream or unload.

#include "audio/KvSoundManager.h"

void KvSoundManager::InitDirectSound(KvSoundManager* manager) {}

void KvSoundManager::SetMasterVolume(KvSoundManager* manager, KvFixed volume) {
    manager->masterVolume = volume;
}

void KvSoundManager::PauseAll(KvSoundManager* manager, const char16_t* except) {}

void KvSoundManager::ResumeAll(KvSoundManager* manager, const char16_t* name) {}

void KvSoundManager::BuildTable(KvSoundManager* manager, const KvGameDef* game) {}

void KvSoundManager::UnloadAll(KvSoundManager* manager) {}

void KvSoundManager::Shutdown(KvSoundManager* manager) {}
