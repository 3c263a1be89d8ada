// What the music-DSP processor benchmarks share: a stereo test block, a
// 60 s stereo float file in a mkdtemp folder for the ffmpeg comparisons, and
// one ffmpeg run over it as the peer side of kivo_bench::RunAgainstPeer.
#pragma once

#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "music_dsp/core/block.h"

namespace music_dsp_bench {

constexpr int kBlock = 512;
constexpr int kRate = 48000;

inline Quillmar::MusicDSP::Core::Block SineBlock() {
  Quillmar::MusicDSP::Core::Block block(2, kBlock);
  block.setNumSamples(kBlock);
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < kBlock; ++i) block.audio.getWritePointer(c, i)[0] = std::sin(0.01f * i + c);
  }
  return block;
}

// A stereo float WAV of `seconds` seconds of a half-scale sine, in its own
// mkdtemp folder that the destructor removes; empty path without ffmpeg.
class FfmpegReference {
 public:
  explicit FfmpegReference(int seconds) {
    char pattern[] = "/tmp/kivo_music_dsp_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return;
    const std::string path = dir_ + "/stereo.wav";
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) return;
    std::vector<float> frames(2 * kRate);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = 0.5f * std::sin(0.013f * i);
    bool written = true;
    for (int s = 0; s < seconds; ++s) {
      written = written && sf_writef_float(file, frames.data(), kRate) == kRate;
    }
    if (sf_close(file) == 0 && written) path_ = path;
  }
  ~FfmpegReference() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  FfmpegReference(const FfmpegReference&) = delete;
  FfmpegReference& operator=(const FfmpegReference&) = delete;

  // Whether ffmpeg is there and the file was written.
  bool ok() const { return !path_.empty(); }

  // One ffmpeg run of the filter over the file; answers whether it worked.
  bool Run(const std::string& filter) const {
    if (path_.empty()) return false;
    const std::string command =
        "ffmpeg -v quiet -y -i " + path_ + " -af '" + filter + "' -f f32le /dev/null";
    return std::system(command.c_str()) == 0;
  }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace music_dsp_bench
