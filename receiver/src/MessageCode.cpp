/*
 * Encodes a decoded text again and counts the positions where the heard symbols differ from that
 * code word, reusing one codec and its buffers between calls.
 */
#include "MessageCode.h"

#include "Globals.h"
#include "ReedSolomon.h"

namespace QELR {

MessageCode::MessageCode() : mCodec(new QEL::ReedSolomon())
{
    mMessage.reserve(kSymbols);
    mWord.reserve(kSymbols);
}

MessageCode::~MessageCode() = default;

bool MessageCode::codeWord(const char* text, std::vector<int>& word)
{
    namespace G = QEL::Globals;
    word.clear();
    if (G::buildMessageTokens(text, G::numWordTokens, G::numTokensAll, mMessage) < 0) return false;
    mCodec->SetMessage(mMessage);
    mCodec->Encode();
    mCodec->GetCode(word);
    // The loop in repaired reads kSymbols entries unchecked, so any other length must fail here.
    return (int)word.size() == kSymbols;
}

int MessageCode::repaired(const int* heard, int count, const char* text)
{
    // The 21 returned lies above kReach, so Listener marks the message not ok.
    if (count != kSymbols || !codeWord(text, mWord)) return kSymbols + 1;
    int wrong = 0;
    for (int i = 0; i < kSymbols; ++i) wrong += heard[i] != mWord[i];
    return wrong;
}

}  // namespace QELR
