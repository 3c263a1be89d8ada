// Produces the periodic analysis windows (the cosine period is the length,
// not the length minus one): rectangular, Hann, Hamming and Blackman.
#pragma once

#include <vector>

namespace Quillmar {
namespace MusicDSP {
namespace DSP {

// Each gives n values; n <= 0 gives none.
std::vector<float> rectangularWindow(int n);
std::vector<float> hannWindow(int n);
std::vector<float> hammingWindow(int n);
std::vector<float> blackmanWindow(int n);

}  // namespace DSP
}  // namespace MusicDSP
}  // namespace Quillmar
