/*
 * Corrects up to four wrong symbols with a Reed-Solomon code of 31 symbols, 23 of them data, over
 * the 32-element field. The constructor builds the log tables and generator polynomial that the
 * rest uses. To send, call SetMessage, Encode and GetCode in that order; to receive, SetCode,
 * Decode and GetMessage, with msg_len already at the expected length. Shorter messages are padded
 * with zeros that are not transmitted. Field elements are held either as values or as exponents of
 * alpha, where -1 stands for zero, and arrays such as recd switch between the two.
 */
#include "ReedSolomon.h"

#include <algorithm>

namespace QEL {

namespace {

// Symbols outside the field cannot be looked up; they enter as zero, which
// the correction then treats like any other wrong symbol.
int fieldSymbol(int v, int nn) { return v >= 0 && v <= nn ? v : 0; }

}  // namespace

// The arrays are slices of the zeroed member mStorage, so nothing needs freeing. carve does not
// check the end: a new or longer array needs a larger mStorage. The field tables must exist before
// GeneratePoly looks them up.
ReedSolomon::ReedSolomon() : mm(5), nn(31), tt(4), kk(23), msg_len(12), mStorage(), mLocatorRows()
{
    int* next = mStorage;
    auto carve = [&next](int n) {
        int* array = next;
        next += n;
        return array;
    };
    pp = carve(mm + 1);
    const int primitive[6] = {1, 0, 1, 0, 0, 1};  // x^5 + x^2 + 1
    std::copy(primitive, primitive + 6, pp);
    alpha_to = carve(nn + 1);
    index_of = carve(nn + 1);
    gg = carve(nn - kk + 1);
    recd = carve(nn);
    data = carve(kk);
    bb = carve(nn - kk);
    for (int*& row : mLocatorRows) row = carve(kLocatorRowLength);
    elp = mLocatorRows;
    d = carve(nn - kk + 2);
    l = carve(nn - kk + 2);
    u_lu = carve(nn - kk + 2);
    s = carve(nn - kk + 1);
    root = carve(tt);
    loc = carve(tt);
    z = carve(tt + 1);
    err = carve(nn);
    reg = carve(tt + 1);
    GenerateGaloisField();
    GeneratePoly();
}

ReedSolomon::~ReedSolomon() = default;

// Fills alpha_to (exponent to value) and index_of (its inverse). The first five powers are single
// bits; alpha^5 is the sum of the lower terms of pp, 1 ^ 4 = 5.
void ReedSolomon::GenerateGaloisField()
{
    int mask = 1;
    alpha_to[mm] = 0;
    for (int i = 0; i < mm; ++i) {
        alpha_to[i] = mask;
        index_of[alpha_to[i]] = i;
        if (pp[i] != 0) alpha_to[mm] ^= mask;
        mask <<= 1;
    }
    index_of[alpha_to[mm]] = mm;
    mask >>= 1;
    for (int i = mm + 1; i < nn; ++i) {
        // Doubling a value with the top bit (16) set leaves the field, so that bit is replaced by
        // alpha^5: alpha^7 = 20 gives 5 ^ (4 << 1) = 13.
        if (alpha_to[i - 1] >= mask)
            alpha_to[i] = alpha_to[mm] ^ ((alpha_to[i - 1] ^ mask) << 1);
        else
            alpha_to[i] = alpha_to[i - 1] << 1;
        index_of[alpha_to[i]] = i;
    }
    index_of[0] = -1;
}

// Multiplies out (x + alpha^i) for i = 1 to 8, one factor per pass. After i = 2, gg holds 8, 6, 1,
// that is x^2 + 6x + 8.
void ReedSolomon::GeneratePoly()
{
    gg[0] = 2;
    gg[1] = 1;
    for (int i = 2; i <= nn - kk; ++i) {
        gg[i] = 1;
        // Runs downwards because each step needs the old gg[j - 1].
        for (int j = i - 1; j > 0; --j) {
            if (gg[j] != 0)
                gg[j] = gg[j - 1] ^ alpha_to[(index_of[gg[j]] + i) % nn];
            else
                gg[j] = gg[j - 1];
        }
        gg[0] = alpha_to[(index_of[gg[0]] + i) % nn];
    }
    // Encode expects the coefficients as exponents.
    for (int i = 0; i <= nn - kk; ++i) gg[i] = index_of[gg[i]];
}

void ReedSolomon::SetMessage(std::vector<int> message) { SetMessage(message.data(), (int)message.size()); }

void ReedSolomon::SetMessage(const int* message, int size)
{
    // Also fixes the length that GetCode, SetCode and GetMessage work with.
    msg_len = std::min(std::max(size, 0), kk);
    for (int i = 0; i < msg_len; ++i) data[i] = fieldSymbol(message[i], nn);
    for (int i = msg_len; i < kk; ++i) data[i] = 0;
}

// Divides the message polynomial by gg in a shift register, highest symbol first; the remainder
// left in bb is the parity. The padding zeros come first and leave bb at zero.
void ReedSolomon::Encode()
{
    const int parity = nn - kk;
    for (int i = 0; i < parity; ++i) bb[i] = 0;
    for (int i = kk - 1; i >= 0; --i) {
        const int feedback = index_of[data[i] ^ bb[parity - 1]];
        if (feedback != -1) {
            for (int j = parity - 1; j > 0; --j) {
                if (gg[j] != -1)
                    bb[j] = bb[j - 1] ^ alpha_to[(gg[j] + feedback) % nn];
                else
                    bb[j] = bb[j - 1];
            }
            bb[0] = alpha_to[(gg[0] + feedback) % nn];
        } else {
            for (int j = parity - 1; j > 0; --j) bb[j] = bb[j - 1];
            bb[0] = 0;
        }
    }
}

void ReedSolomon::GetCode(std::vector<int>& code)
{
    // The null call with capacity 0 writes nothing and only returns the length.
    code.resize((size_t)GetCode(nullptr, 0));
    GetCode(code.data(), (int)code.size());
}

int ReedSolomon::GetCode(int* code, int capacity) const
{
    const int n = std::min(std::max(msg_len, 0), kk);
    // The default 12 message symbols give 20 code symbols, message first and parity last. The full
    // length is returned even if capacity cut the output.
    const int total = n + nn - kk;
    for (int i = 0; i < std::min(n, capacity); ++i) code[i] = data[i];
    for (int i = n; i < std::min(total, capacity); ++i) code[i] = bb[i - n];
    return total;
}

void ReedSolomon::SetCode(std::vector<int> code) { SetCode(code.data(), (int)code.size()); }

void ReedSolomon::SetCode(const int* code, int size)
{
    const int parity = nn - kk;
    // A refused code leaves recd as it was. With msg_len 12, sizes 20 to 22 pass, and symbols
    // beyond the twentieth are ignored.
    if (size >= kk || msg_len >= kk) return;
    if (msg_len < 0 || size < msg_len + parity) return;
    // Parity takes the low positions 0 to 7 and the message starts at 8, the reverse of the
    // transmitted order; the untransmitted padding is filled in as zeros.
    for (int i = 0; i < parity; ++i) recd[i] = fieldSymbol(code[msg_len + i], nn);
    for (int i = 0; i < msg_len; ++i) recd[parity + i] = fieldSymbol(code[i], nn);
    for (int i = parity + msg_len; i < nn; ++i) recd[i] = 0;
    // Decode reads recd as exponents and leaves it as values, so each Decode needs a fresh
    // SetCode.
    for (int i = 0; i < nn; ++i) recd[i] = index_of[recd[i]];
}

void ReedSolomon::Decode()
{
    const int parity = nn - kk;
    auto bringBack = [this]() {
        for (int i = 0; i < nn; ++i) recd[i] = recd[i] == -1 ? 0 : alpha_to[recd[i]];
    };

    // Syndromes 1..8.
    int syn_error = 0;
    // Evaluates the received word at alpha^1 to alpha^8, the roots of gg; a valid code word gives
    // zero at each.
    for (int i = 1; i <= parity; ++i) {
        s[i] = 0;
        for (int j = 0; j < nn; ++j)
            if (recd[j] != -1) s[i] ^= alpha_to[(recd[j] + i * j) % nn];
        if (s[i] != 0) syn_error = 1;
        s[i] = index_of[s[i]];
    }
    if (!syn_error) {
        bringBack();
        return;
    }

    // Berlekamp's iterative algorithm for the error-locator polynomial.
    d[0] = 0;
    d[1] = s[1];
    elp[0][0] = 0;
    elp[1][0] = 1;
    for (int i = 1; i < parity; ++i) {
        elp[0][i] = -1;
        elp[1][i] = 0;
    }
    l[0] = 0;
    l[1] = 0;
    u_lu[0] = -1;
    u_lu[1] = 0;
    int u = 0;
    do {
        // Row u + 1 of elp is built as values; row u turns into exponents once used, the form
        // needed when it later serves as row q.
        u++;
        if (d[u] == -1) {
            l[u + 1] = l[u];
            for (int i = 0; i <= l[u]; ++i) {
                elp[u + 1][i] = elp[u][i];
                elp[u][i] = index_of[elp[u][i]];
            }
        } else {
            // Picks the earlier row with a nonzero discrepancy and the largest u_lu to correct the
            // current locator.
            int q = u - 1;
            while (d[q] == -1 && q > 0) q--;
            if (q > 0) {
                int j = q;
                do {
                    j--;
                    if (d[j] != -1 && u_lu[q] < u_lu[j]) q = j;
                } while (j > 0);
            }
            l[u + 1] = std::max(l[u], l[q] + u - q);
            for (int i = 0; i < parity; ++i) elp[u + 1][i] = 0;
            for (int i = 0; i <= l[q]; ++i)
                if (elp[q][i] != -1) elp[u + 1][i + u - q] = alpha_to[(d[u] + nn - d[q] + elp[q][i]) % nn];
            for (int i = 0; i <= l[u]; ++i) {
                elp[u + 1][i] ^= elp[u][i];
                elp[u][i] = index_of[elp[u][i]];
            }
        }
        u_lu[u + 1] = u - l[u + 1];
        if (u < parity) {
            d[u + 1] = s[u + 1] != -1 ? alpha_to[s[u + 1]] : 0;
            for (int i = 1; i <= l[u + 1]; ++i)
                if (s[u + 1 - i] != -1 && elp[u + 1][i] != 0)
                    d[u + 1] ^= alpha_to[(s[u + 1 - i] + index_of[elp[u + 1][i]]) % nn];
            d[u + 1] = index_of[d[u + 1]];
        }
    } while (u < parity && l[u + 1] <= tt);

    u++;
    // A degree above four means more errors than can be corrected, so the word is handed back
    // uncorrected.
    if (l[u] > tt) {
        bringBack();
        return;
    }

    // Chien search for the roots of the locator.
    for (int i = 0; i <= l[u]; ++i) elp[u][i] = index_of[elp[u][i]];
    for (int i = 1; i <= l[u]; ++i) reg[i] = elp[u][i];
    int count = 0;
    // Tries each alpha^i. An error at position 3 has the locator 1 + alpha^3 x, which vanishes at
    // i = 28, so loc becomes 31 - 28 = 3.
    for (int i = 1; i <= nn; ++i) {
        int q = 1;
        for (int j = 1; j <= l[u]; ++j)
            if (reg[j] != -1) {
                reg[j] = (reg[j] + j) % nn;
                q ^= alpha_to[reg[j]];
            }
        if (q == 0) {
            if (count < tt) {
                root[count] = i;
                loc[count] = nn - i;
            }
            count++;
        }
    }
    // Fewer roots than the degree means the locator does not describe a correctable pattern.
    if (count != l[u]) {
        bringBack();
        return;
    }

    // Error evaluator z(x) and the error values.
    for (int i = 1; i <= l[u]; ++i) {
        z[i] = (s[i] != -1 ? alpha_to[s[i]] : 0) ^ (elp[u][i] != -1 ? alpha_to[elp[u][i]] : 0);
        for (int j = 1; j < i; ++j)
            if (s[j] != -1 && elp[u][i - j] != -1) z[i] ^= alpha_to[(elp[u][i - j] + s[j]) % nn];
        z[i] = index_of[z[i]];
    }
    for (int i = 0; i < nn; ++i) err[i] = 0;
    // The corrections are XORed in as values, so recd must be converted first.
    bringBack();
    for (int k = 0; k < l[u]; ++k) {
        const int p = loc[k];
        int e = 1;
        for (int j = 1; j <= l[u]; ++j)
            if (z[j] != -1) e ^= alpha_to[(z[j] + j * root[k]) % nn];
        // Zero has no logarithm; index_of would give -1.
        if (e == 0) continue;
        int q = 0;
        for (int j = 0; j < l[u]; ++j)
            if (j != k) q += index_of[1 ^ alpha_to[(loc[j] + root[k]) % nn]];
        q = q % nn;
        // Division by subtracting exponents; adding nn keeps the index from going negative.
        err[p] = alpha_to[(index_of[e] - q + nn) % nn];
        recd[p] ^= err[p];
    }
}

void ReedSolomon::GetMessage(std::vector<int>& message)
{
    message.clear();
    const int n = std::min(std::max(msg_len, 0), kk);
    // Skips the eight parity symbols that SetCode put first.
    for (int i = 0; i < n; ++i) message.push_back(recd[nn - kk + i]);
}

}  // namespace QEL
