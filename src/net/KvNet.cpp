// Peer layer entry points. With an empty peer table there is nothing to
// receive, wait for or send.

#include "net/KvNet.h"

void KvNet::Start(KvNet* net) {}

void KvNet::WaitForAllReady(KvNet* net) {}

void KvNet::Update(KvNet* net, KvFixed dt) {}

void KvNet::SendLocalKeys(const KvKeyTable* keys, KvNet* net) {}

void KvNet::Flush(KvNet* net) {}

void KvNet::Shutdown(KvNet* net) {}
