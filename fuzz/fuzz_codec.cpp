// Reed-Solomon codec under arbitrary received words and call sequences.
// Checks: decoding only ever yields field symbols (0..31) when it was fed
// field symbols, any 1..4 wrong symbols of an encoded word are repaired, and
// GetCode / GetMessage have the lengths the message length implies.
#include <algorithm>

#include "ReedSolomon.h"
#include "fuzz_common.h"

namespace {

const int kParity = 8;
const int kMaxShortenedLength = 22;  // SetCode loads words of up to 22 symbols

bool allSymbols(const std::vector<int>& v)
{
    return std::all_of(v.begin(), v.end(), [](int x) { return x >= 0 && x <= 31; });
}

std::vector<int> consumeSymbols(FuzzedDataProvider& fdp, size_t n, bool anyInt)
{
    std::vector<int> v(n);
    for (int& x : v) x = anyInt ? fdp.ConsumeIntegral<int>() : fdp.ConsumeIntegralInRange<int>(0, 31);
    return v;
}

// Encode a message of up to 14 symbols, damage at most four symbols of the
// 20-or-shorter word, and expect the message back.
void repairsFewErrors(QEL::ReedSolomon& rs, FuzzedDataProvider& fdp)
{
    const int n = fdp.ConsumeIntegralInRange<int>(0, kMaxShortenedLength - kParity);
    const std::vector<int> message = consumeSymbols(fdp, (size_t)n, false);
    rs.SetMessage(message);
    QEL_FUZZ_CHECK(rs.msg_len == n);
    rs.Encode();
    std::vector<int> code;
    rs.GetCode(code);
    QEL_FUZZ_CHECK((int)code.size() == n + kParity);
    QEL_FUZZ_CHECK(std::equal(message.begin(), message.end(), code.begin()));
    QEL_FUZZ_CHECK(allSymbols(code));

    std::vector<int> received = code;
    const int errors = fdp.ConsumeIntegralInRange<int>(0, 4);
    std::vector<int> positions;
    for (int e = 0; e < errors; ++e) {
        const int p = fdp.ConsumeIntegralInRange<int>(0, (int)received.size() - 1);
        if (std::find(positions.begin(), positions.end(), p) != positions.end()) continue;
        positions.push_back(p);
        received[p] ^= fdp.ConsumeIntegralInRange<int>(1, 31);
    }
    rs.SetCode(received);
    rs.Decode();
    std::vector<int> decoded;
    rs.GetMessage(decoded);
    QEL_FUZZ_CHECK(decoded == message);
}

// Any received word, any message length written directly, as the decoders do.
void decodesAnyWord(QEL::ReedSolomon& rs, FuzzedDataProvider& fdp)
{
    const bool anyLength = fdp.ConsumeBool();
    rs.msg_len = anyLength ? fdp.ConsumeIntegral<int>() : fdp.ConsumeIntegralInRange<int>(-2, 30);
    const bool anyInt = fdp.ConsumeProbability<float>() < 0.2f;
    const std::vector<int> word = consumeSymbols(fdp, fdp.ConsumeIntegralInRange<size_t>(0, 40), anyInt);
    rs.SetCode(word);
    rs.Decode();
    std::vector<int> decoded;
    rs.GetMessage(decoded);
    if (rs.msg_len >= 0 && rs.msg_len < 23) QEL_FUZZ_CHECK((int)decoded.size() == rs.msg_len);
    if (!anyInt) QEL_FUZZ_CHECK(allSymbols(decoded));
}

// Arbitrary messages, lengths beyond the 23 data symbols included.
void encodesAnyMessage(QEL::ReedSolomon& rs, FuzzedDataProvider& fdp)
{
    const bool anyInt = fdp.ConsumeProbability<float>() < 0.2f;
    const std::vector<int> message = consumeSymbols(fdp, fdp.ConsumeIntegralInRange<size_t>(0, 40), anyInt);
    rs.SetMessage(message);
    rs.Encode();
    std::vector<int> code;
    rs.GetCode(code);
    QEL_FUZZ_CHECK(code.size() >= (size_t)kParity);
    if (!anyInt) QEL_FUZZ_CHECK(allSymbols(code));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    QEL::ReedSolomon rs;
    while (fdp.remaining_bytes() > 0) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: repairsFewErrors(rs, fdp); break;
        case 1: decodesAnyWord(rs, fdp); break;
        case 2: encodesAnyMessage(rs, fdp); break;
        case 3: rs.Decode(); break;  // a second decode of the same word
        default: {
            std::vector<int> decoded;
            rs.GetMessage(decoded);
            break;
        }
        }
    }
    return 0;
}
