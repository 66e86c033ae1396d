// The message code, to tell a word the engine repaired from one it gave up
// on. When a heard word holds more wrong symbols than the Reed-Solomon code
// corrects (four), the engine's correction leaves it as heard and only the
// check token judges it, so one such word in 32 passes as good. A word that
// was really repaired lies within four symbols of the code word of its
// corrected text.
#ifndef QELR_MESSAGECODE_H
#define QELR_MESSAGECODE_H

#include <memory>
#include <vector>

namespace QEL {
class ReedSolomon;
}

namespace QELR {

class MessageCode {
public:
    static const int kSymbols = 20;  // start tokens, text, check token, parity
    static const int kReach = 4;     // wrong symbols the code corrects

    MessageCode();
    ~MessageCode();

    // The 20 symbols sent for a nine-symbol text into `word`; false for a
    // text the format cannot carry.
    bool codeWord(const char* text, std::vector<int>& word);
    // How many of the 20 symbols `heard` differ from the code word of
    // `text` (more than kSymbols where they cannot be compared): correcting
    // them can have given `text` when that is at most kReach.
    int repaired(const int* heard, int count, const char* text);

private:
    std::unique_ptr<QEL::ReedSolomon> mCodec;
    std::vector<int> mMessage;
    std::vector<int> mWord;
};

}  // namespace QELR

#endif  // QELR_MESSAGECODE_H
