// A streaming graph of named nodes joined by frame ring buffers: the caller
// pushes frames into source ports on one thread and, on another, runs passes
// over the nodes, ends the stream with a flush (edge padding, a final pass
// that takes every step left) and drains the last nodes' outputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivo_engine/src/matrix/matrix_buff.h"
#include "kivo_engine/src/pipeline/base_node.h"

namespace kivo {

// Result of a push or a fetch.
enum PipelineStatus : int32_t {
  kPipelineNotInitialized = 0,
  kPipelineInvalidPort = 1,      // also: fetch from no such user output
  kPipelineFramesLeft = 2,       // fetch: frames remain, not ended
  kPipelineDrained = 3,          // fetch: drained, not ended
  kPipelineFramesLeftEnded = 4,  // fetch: frames remain, ended
  kPipelineDrainedEnded = 5,     // fetch: drained and ended
  kPipelineShapeMismatch = 6,    // push: not whole frames of the buffer's length
  kPipelineBufferFull = 7,       // push: too few free frames (fixed mode)
  kPipelinePushed = 8,
  kPipelineInputEnded = 9,  // push: the source is ended
};

// Where a fetch puts its frames: the caller's array and its capacity in
// floats; the fetch fills in the rest.
struct OutputStaging {
  std::unique_ptr<float[]> data;
  int32_t capacity = 0;      // floats in data
  int32_t frames = 0;        // frames fetched
  int32_t frame_length = 0;  // floats per fetched frame
  int32_t status = kPipelineNotInitialized;
};

// One input port's feed: the upstream node's name (or "source", with the
// source port number) and its output port.
using UpstreamPort = std::pair<std::string, int>;

class Pipeline {
 public:
  enum class ProcessingMode {
    kFixed,    // buffers sized at insertion; a push that does not fit is refused
    kGrowing,  // buffers start small and double as pushes need room
  };

  Pipeline();
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Only before the first insertion.
  bool SetProcessingMode(ProcessingMode mode);

  // Appends a node fed by one upstream port per input port. Each input port
  // gets a buffer of the port's frames per step (or the upstream's, when
  // larger) times `scale` frames; a source port's buffer starts with the
  // node's leading padding frames as zeros. False (the node is not part of
  // the pipeline) for a name already used or "source", a feed list of
  // another length, an unknown, out-of-range, already connected or
  // differently shaped upstream port, a source port out of sequence, a port
  // without frames, a fixed input port whose shift is below 1, or a buffer
  // that could never hold one step.
  bool InsertNode(std::shared_ptr<BaseNode> node, const std::vector<UpstreamPort>& upstream,
                  float scale);
  // Gives every output port of the nodes that feed no other node a "user"
  // buffer of its frames per step times `scale` frames and readies the
  // pipeline. False without nodes, and (the pipeline stays unready) when a
  // node feeds others from some of its output ports but not all, or a user
  // buffer could hold no frame.
  bool Finalize(float scale);

  // Appends length / frame_size frames of frame_size floats to a source port.
  PipelineStatus PushInput(int port, const float* data, int length, int frame_size);
  // One pass over the nodes after `start`: all of them, or only the next.
  // Before a feature node runs, its source ports' front reflection catches
  // up with the frames that have arrived. True when some node completed a
  // step; always false in the growing mode, which only flushes.
  bool Process(int start = 0, bool all = true);
  // Ends the stream, once: pads the feature nodes' sources, runs every node
  // through every step its input allows, empties the input buffers and ends
  // every output buffer.
  void Flush();
  // Pads and ends the source buffers.
  void EndSources();
  // Empties every buffer and starts a new stream with the same nodes.
  void Reset();

  // {1, frame length} of each user buffer, in creation order.
  std::vector<std::vector<int32_t>> GetOutputInfo() const;
  // Moves as many whole frames as the staging holds out of the user buffer
  // at (node, port) into it, oldest first.
  bool GetOutput(const std::string& node, int port, OutputStaging* target);

  std::string Describe() const;

  // The number of padding frames still missing after padding `buff` at the
  // stream's start (start_phase) or end; grow lets an end phase grow it.
  // Reflection at the start mirrors the first real frames onto the leading
  // zero frames as they arrive; at the end it mirrors about the last frame,
  // bouncing off the oldest held frame when fewer are held than the padding
  // needs (a single frame is repeated). Other pad types append zeros.
  static int Pad(MatrixBuff* buff, bool start_phase, int pad_type, int pad_frames, bool grow);

 private:
  // A node with its buffers, kept from Finalize on so that passes look
  // nothing up by name.
  struct Wiring {
    BaseNode* node;
    const std::vector<MatrixBuff*>* inputs;
    const std::vector<MatrixBuff*>* outputs;
    bool feature;  // a feature node: its source ports are padded at the start
  };

  bool ValidateInput(const BaseNode& node, const UpstreamPort& feed, int port,
                     int pending_sources) const;

  std::atomic<bool> initialized_{false};
  bool flushed_ = false;
  bool growing_ = false;
  std::vector<std::shared_ptr<BaseNode>> nodes_;
  std::vector<std::unique_ptr<MatrixBuff>> all_buffers_;
  std::unordered_map<std::string, std::vector<MatrixBuff*>> input_buffers_;
  std::unordered_map<std::string, std::vector<MatrixBuff*>> output_buffers_;
  std::vector<MatrixBuff*> source_buffers_;
  std::vector<MatrixBuff*> user_buffers_;
  std::unordered_map<std::string, int32_t> node_index_;
  std::vector<Wiring> wiring_;
};

}  // namespace kivo
