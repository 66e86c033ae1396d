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
    // Allocates a zeroed array of n ints that the object owns.
    int* zeroed(int n);

    // The owners of the arrays above.
    std::vector<std::vector<int>> mArrays;
    std::vector<int*> mLocatorRows;
};

}  // namespace QEL

#endif  // QEL_REEDSOLOMON_H
