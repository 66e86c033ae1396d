// Reading the benchmarks' recordings: NumPy files of float32 samples, as
// bench/sounds.py writes them, for the tools that stream them.
#ifndef QEL_BENCH_NPY_STREAM_H
#define QEL_BENCH_NPY_STREAM_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

// Opens a version 1 or 2 .npy file of little-endian float32 in C order and
// leaves `in` at its first sample; false when it is not one.
inline bool openNpy(std::ifstream& in, const char* path)
{
    in.open(path, std::ios::binary);
    char magic[8];
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, "\x93NUMPY", 6) != 0) return false;
    uint32_t headerSize = 0;
    unsigned char size[4] = {0, 0, 0, 0};
    const int sizeBytes = magic[6] == 1 ? 2 : 4;
    if (!in.read((char*)size, sizeBytes)) return false;
    for (int i = sizeBytes - 1; i >= 0; --i) headerSize = headerSize * 256 + size[i];
    std::string header(headerSize, ' ');
    if (!in.read(&header[0], headerSize)) return false;
    return header.find("'<f4'") != std::string::npos && header.find("'fortran_order': False") != std::string::npos;
}

#endif  // QEL_BENCH_NPY_STREAM_H
