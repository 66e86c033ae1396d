// Systematic Reed-Solomon code over GF(32): full length 31, 23 data symbols,
// 8 parity symbols (corrects up to 4 wrong symbols), shortened to the
// message length in use. Token values 0..31 are the field elements.
#ifndef QEL_REEDSOLOMON_H
#define QEL_REEDSOLOMON_H

#include <vector>

namespace QEL {

class ReedSolomon {
public:
    ReedSolomon();
    ~ReedSolomon();
    ReedSolomon(const ReedSolomon&) = delete;
    ReedSolomon& operator=(const ReedSolomon&) = delete;

    void GenerateGaloisField();
    void GeneratePoly();
    void SetMessage(std::vector<int> message);
    void Encode();
    void GetCode(std::vector<int>& code);
    void SetCode(std::vector<int> code);
    void Decode();
    void GetMessage(std::vector<int>& message);
    // The same on caller arrays, for builds without a heap: GetCode writes at
    // most `capacity` symbols and returns how many the code has.
    void SetMessage(const int* message, int size);
    int GetCode(int* code, int capacity) const;
    void SetCode(const int* code, int size);

    int mm;
    int nn;
    int tt;
    int kk;
    int msg_len;

    int* pp;
    int* alpha_to;
    int* index_of;
    int* gg;
    int* recd;
    int* data;
    int* bb;
    int** elp;
    int* d;
    int* l;
    int* u_lu;
    int* s;
    int* root;
    int* loc;
    int* z;
    int* err;
    int* reg;

private:
    // Berlekamp's last step can place a locator term at index u - q + l[q],
    // beyond the nn - kk entries that a locator of legal degree needs; the
    // rows get room for every index the steps can reach.
    static constexpr int kLocatorRows = 10;
    static constexpr int kLocatorRowLength = 32;
    // Every table and buffer above lives here, so that a codec needs no heap.
    static constexpr int kStorageInts =
        6 + 32 + 32 + 9 + 31 + 23 + 8 + 10 + 10 + 10 + 9 + 4 + 4 + 5 + 31 + 5 + kLocatorRows * kLocatorRowLength;
    int mStorage[kStorageInts];
    int* mLocatorRows[kLocatorRows];
};

}  // namespace QEL

#endif  // QEL_REEDSOLOMON_H
