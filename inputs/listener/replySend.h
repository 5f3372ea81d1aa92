#pragma once
// One send step of a protocol's reply. A send that fails for a reason other than a full socket ends
// the reply, so a reset peer is not waited on (its socket stays writable for ever).

#include "base/buffers/sendBuffer.h"

enum class replyProgress { done, pending, failed };

// sends what is pending once; progressed tells whether any byte went out, error holds errno on failed
replyProgress sendReplyStep(sendBuffer<>& buffer, int socket, bool& progressed, int& error);
