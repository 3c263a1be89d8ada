/*
 * Reverses a WAV file without loading it whole. It walks the input from its end towards its start
 * in blocks, reverses the frames inside the block in memory and appends the block to the output.
 * Errors end the copy, but the output is still closed so that late write errors are seen.
 */
#include "audio_effect/src/utils/ae_wav_utils.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_input.h"
#include "audio_effect/music-dsp/lib/ostrel_audio_io/wav/wav_output.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

bool reverseWav(const std::string& inputPath, const std::string& outputPath, int32_t blockSize) {
  // The nothrow form gives null when memory runs out, which the next check turns into a logged
  // failure.
  std::unique_ptr<WavInput> input(new (std::nothrow) WavInput(inputPath.c_str()));
  if (input == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "reverseWav cannot open %s", inputPath.c_str());
    return false;
  }
  if (input->getErrorCode() != 0) {
    log_printf(OSTREL_LOG_ERROR, "reverseWav get error (%s) while reading %s",
               input->getErrorText(), inputPath.c_str());
    return false;
  }
  // Created after the input has passed its checks, so an unreadable input does not touch the
  // output path.
  std::unique_ptr<WavOutput> output(
      new (std::nothrow) WavOutput(outputPath.c_str(), input->getSampleRate(),
                                   input->getNumChannels(), input->getFormatIndex(), nullptr));
  if (output == nullptr) {
    log_printf(OSTREL_LOG_ERROR, "reverseWav cannot create %s", outputPath.c_str());
    return false;
  }
  if (output->getErrorCode() != 0) {
    log_printf(OSTREL_LOG_ERROR, "reverseWav get error (%s) while creating %s",
               output->getErrorText(), outputPath.c_str());
    return false;
  }
  log_printf(OSTREL_LOG_INFO, "Reversing wav with block size = %d", blockSize);

  const int64_t frames = input->getNumFrames();
  const size_t frame_bytes = static_cast<size_t>(input->getBytesPerFrame());
  // A step of at least one frame keeps the loop below moving forward.
  const int64_t step = std::max<int64_t>(blockSize, 1);
  // Sized for what the file holds, so a huge block size asks for no more.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(step, std::max<int64_t>(frames, 1))) *
                              frame_bytes);
  bool copied = true;
  for (int64_t done = 0; done < frames;) {
    const int64_t n = std::min(step, frames - done);
    const kivocore::span<uint8_t> block =
        kivocore::span<uint8_t>(buffer).first(static_cast<size_t>(n) * frame_bytes);
    // With 10 frames and a step of 4, the reads start at frames 6, 2 and 0 and take 4, 4 and 2
    // frames.
    input->seek(static_cast<uint32_t>(frames - done - n));
    if (input->readRaw(block) != 0) {
      log_printf(OSTREL_LOG_ERROR, "reverseWav get error (%s) while reading %s",
                 input->getErrorText(), inputPath.c_str());
      copied = false;
      break;
    }
    // Whole frames trade places, so the channel order and the bytes inside a frame stay as they
    // were. With an odd n the middle frame stays put.
    for (int64_t i = 0; i < n / 2; ++i) {
      std::swap_ranges(block.begin() + i * frame_bytes, block.begin() + (i + 1) * frame_bytes,
                       block.begin() + (n - 1 - i) * frame_bytes);
    }
    // A write error is not logged here; the check after close reports it.
    if (output->writeRaw(block) != 0) {
      copied = false;
      break;
    }
    done += n;
  }
  // Closing can fail as well, so it comes before the final error check and counts against the
  // result, also after a broken-off loop.
  if (output->close() != 0) copied = false;
  if (output->getErrorCode() != 0) {
    log_printf(OSTREL_LOG_ERROR, "reverseWav get error (%s) while writing %s",
               output->getErrorText(), outputPath.c_str());
  }
  output.reset();
  input->close();
  return copied;
}

}  // namespace ostrel
