/*
 * Runs one processor inside a pull-driven graph. The first pull of an output port starts
 * processCycle, which empties the blocks, copies the host transport, pulls the upstream nodes into
 * the input block and runs the processor; while has_processed_ stays true, further pulls return
 * the ports already filled. Ports are views of channels in one shared input block and one shared
 * output block. Connections with different latencies are lined up by delay lines, whose lengths
 * are set in prepare, so a connection added later has a delay of 0 until the next prepare.
 */
#include "music_dsp/graph/processor_node.h"

#include <algorithm>
#include <cassert>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common_util/finite_samples.h"
#include "music_dsp/core/json_utilities.h"
#include "music_dsp/core/version.h"
#include "music_dsp/dsp/constants.h"
#include "music_dsp/file/local_file_loader.h"
#include "music_dsp/graph/node_factory.h"
#include "music_dsp/processors/processor_factory.h"

namespace Quillmar {
namespace MusicDSP {
namespace Graph {
namespace {

// Puts all channels in one port: 2 gives {2}, while 0 gives no port at all. A negative count also
// gives no port here and is refused afterwards by initialise.
ProcessorNode::PortLayout defaultLayout(int channels) {
  return channels > 0 ? ProcessorNode::PortLayout{channels} : ProcessorNode::PortLayout{};
}

// Hands out the block's channels in order, without gaps: the layout {2, 1} gives one port with
// channels 0 and 1 and a second with channel 2. The layout must have passed checkLayout, since a
// negative count would turn into a huge vector size.
std::vector<AudioPort> makePorts(const std::shared_ptr<Core::Block>& block,
                                 const ProcessorNode::PortLayout& layout) {
  std::vector<AudioPort> ports;
  ports.reserve(layout.size());
  int next = 0;
  for (const int channels : layout) {
    std::vector<int> indices(static_cast<std::size_t>(channels));
    std::iota(indices.begin(), indices.end(), next);
    next += channels;
    ports.emplace_back(block, std::move(indices));
  }
  return ports;
}

// Accepts a layout that uses fewer channels than the block has; the channels left over belong to
// no port. With 4 block channels, {2, 1} passes and {2, 2, 1} throws because it needs 5. A port
// with 0 channels is accepted.
void checkLayout(const ProcessorNode::PortLayout& layout, int blockChannels) {
  // Wider than int, because large counts, for example from a state given to setState, could
  // overflow an int before the comparison below.
  long long sum = 0;
  for (const int channels : layout) {
    if (channels < 0) {
      throw std::invalid_argument(
          "Graph::ProcessorNode construction attempted with a negative number of channels in an "
          "audio port (" +
          std::to_string(channels) + ")");
    }
    sum += channels;
  }
  if (sum > blockChannels) {
    throw std::invalid_argument(
        "Graph::ProcessorNode construction attempted with more channels in audio ports than "
        "available in  the processor. (Channels in port layout: " +
        std::to_string(sum) + ", Channels in processor block: " + std::to_string(blockChannels) +
        ")");
  }
}

std::vector<std::uint8_t> toBytes(const std::string& text) { return {text.begin(), text.end()}; }

// Starts from an explicit array so that a node without ports is written as [] and not as null,
// which setState could not read back as a PortLayout.
nlohmann::json layoutOf(const std::vector<AudioPort>& ports) {
  nlohmann::json channels = nlohmann::json::array();
  for (const auto& port : ports) channels.push_back(port.getNumChannels());
  return channels;
}

// A node's block of that many channels. Its parameter changes take no
// index until prepare sizes them for the graph's parameters.
std::shared_ptr<Core::Block> makeNodeBlock(int channels) {
  // The audio starts with 0 samples, so with a host transport set, checkBlockLength refuses a
  // block of 1 or more samples on a node with channels until prepare has given it a length.
  return std::make_shared<Core::Block>(Core::AudioBuffer(channels, 0),
                                       Core::MidiEventBuffer(Core::MidiEventBuffer::kBlockCapacity),
                                       Core::ParameterChanges(0));
}

// The graph's parameter indices when the settings know them (one queue
// each), else any index in the design's 512 queues.
void sizeParameterChanges(Core::ParameterChanges& changes, std::int32_t indexLimit) {
  // A limit of 0 counts as known; a negative one means that the settings do not know it. In that
  // case the queues are replaced only if they were sized for parameters before or have another
  // capacity, so preparing again with the same settings builds no new queues.
  if (indexLimit >= 0) {
    changes.sizeForParameters(indexLimit);
  } else if (changes.getIndexLimit() >= 0 ||
             changes.capacity() != Core::ParameterChanges::kBlockCapacity) {
    changes = Core::ParameterChanges(Core::ParameterChanges::kBlockCapacity);
  }
}

void clearEvents(Core::Block& block) {
  block.midi.clear();
  block.parameter_changes.clear();
}

// Marks a node busy for the length of a recursive walk, also when it throws.
class BusyFlag {
 public:
  // Sets the flag without looking at it, so the caller has to test the flag first; otherwise a
  // nested walk would go unnoticed and its destructor would clear the flag of the outer one.
  explicit BusyFlag(bool& flag_) : flag(flag_) { flag = true; }
  ~BusyFlag() { flag = false; }
  // A copy would clear the shared flag when it is destroyed, while the walk is still running.
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  bool& flag;
};

void copyTransport(const HostTransport& transport, Core::ProcessingContext& context) {
  context.is_playing = transport.playing.load();
  context.sample_position = transport.sample_position.load();
  context.num_samples = transport.block_length.load();
  context.sample_rate = transport.sample_rate.load();
  context.tempo = transport.tempo.load();
  context.time_signature.setNumerator(transport.time_signature_numerator.load());
  context.time_signature.setDenominator(transport.time_signature_denominator.load());
  context.beat_position = transport.beat_position.load();
  context.timestamp = transport.block_start_time.load();
  // What a processor may count on: a sample rate and tempo above 0 and a beat position that is not
  // negative. As asserts, these are checked only in builds without NDEBUG.
  assert(context.sample_rate > DSP::Constants::epsilon_float);
  assert(context.tempo > DSP::Constants::epsilon_float);
  assert(context.beat_position >= 0.0);
}

// The texts that tell the MIDI and the parameter-change connection checks
// apart; the checks themselves are the same.
struct EventConnectionTexts {
  const char* connectionName;
  const char* duplicate;
  const char* inputPortName;
  const char* outputPortsName;
};

// Checks, in order: an upstream node, no equal connection, the input port,
// the upstream output port; then appends the connection and a delay line of
// length 0. A failed check throws std::runtime_error and changes nothing.
template <typename Connection, typename DelayLine>
void addEventConnection(const EventConnectionTexts& texts, const std::string& id, int inputPorts,
                        int (INode::*upstreamPortCount)() const,
                        std::vector<Connection>& connections, std::vector<DelayLine>& delays,
                        Connection connection) {
  const std::string identifier = "ProcessorNode unique identifier: " + id;
  if (!connection.upstream_node) {
    throw std::runtime_error(std::string("Can't add ") + texts.connectionName +
                             " without an upstream node. " + identifier);
  }
  // Only an equal connection is refused. Different upstream ports may feed the same event input
  // port, and pullUpstream then gathers their events in the one input block.
  if (std::find(connections.begin(), connections.end(), connection) != connections.end()) {
    throw std::runtime_error(texts.duplicate + id);
  }
  const int port = connection.downstream_port_index;
  if (port < 0 || port >= inputPorts) {
    throw std::runtime_error(std::string("Can't connect to missing ") + texts.inputPortName +
                             std::to_string(port) + " on ProcessorNode with only " +
                             std::to_string(inputPorts) + " input ports." + identifier);
  }
  // The member pointer selects which kind of output port is counted, so that one template serves
  // both MIDI and parameter changes.
  const int upstreamPorts = ((*connection.upstream_node).*upstreamPortCount)();
  if (connection.upstream_port_index < 0 || connection.upstream_port_index >= upstreamPorts) {
    throw std::runtime_error(
        std::string("Can't add ") + texts.connectionName + " with upstream port index " +
        std::to_string(connection.upstream_port_index) + " to upstream ProcessorNode with only " +
        std::to_string(upstreamPorts) + " output " + texts.outputPortsName + " ports." +
        identifier);
  }
  // Entry i of delays belongs to entry i of connections, so both must grow together. With the room
  // reserved first, the last push_back needs no new allocation after connections has already
  // grown.
  delays.reserve(delays.size() + 1);
  connections.push_back(std::move(connection));
  delays.push_back(DelayLine(0));
}

}  // namespace

// Gives each side one port with all of the processor's channels, or none if it has no channels
// there. The null check has to come first, because the channel counts are asked of the processor.
ProcessorNode::ProcessorNode(std::shared_ptr<Processors::IProcessor> processor)
    : processor_(std::move(processor)) {
  if (!processor_) throw std::invalid_argument("Graph::ProcessorNode needs a processor");
  initialise(defaultLayout(processor_->getNumInputChannels()),
             defaultLayout(processor_->getNumOutputChannels()));
}

ProcessorNode::ProcessorNode(std::shared_ptr<Processors::IProcessor> processor,
                             const PortLayout& inputLayout, const PortLayout& outputLayout)
    : processor_(std::move(processor)) {
  if (!processor_) throw std::invalid_argument("Graph::ProcessorNode needs a processor");
  initialise(inputLayout, outputLayout);
}

// Builds new blocks and ports for the processor in processor_. The checks run before the first
// member is assigned, and setState relies on this to go back by restoring the processor alone. The
// new blocks hold 0 samples, so prepare is needed afterwards, also after setState on a node that
// was prepared before.
void ProcessorNode::initialise(const PortLayout& inputLayout, const PortLayout& outputLayout) {
  const int inputChannels = processor_->getNumInputChannels();
  const int outputChannels = processor_->getNumOutputChannels();
  if (inputChannels < 0 || outputChannels < 0) {
    throw std::invalid_argument(
        "Graph::ProcessorNode construction attempted with a processor reporting a negative "
        "number of channels");
  }
  checkLayout(inputLayout, inputChannels);
  checkLayout(outputLayout, outputChannels);
  input_samples_written_ = 0;
  input_block_ = makeNodeBlock(inputChannels);
  output_block_ = makeNodeBlock(outputChannels);
  input_audio_ports_ = makePorts(input_block_, inputLayout);
  output_audio_ports_ = makePorts(output_block_, outputLayout);
  input_midi_ports_ = {MidiPort(input_block_)};
  output_midi_ports_ = {MidiPort(output_block_)};
  input_parameter_change_ports_ = {ParameterChangePort(input_block_)};
  output_parameter_change_ports_ = {ParameterChangePort(output_block_)};
}

// Checks everything before it changes the node, so a refused connection leaves both vectors as
// they were. The port indices are checked before they are used to look up the ports and compare
// their channels.
void ProcessorNode::addUpstreamAudioConnection(AudioConnection connection) {
  if (!connection.upstream_node) {
    throw std::runtime_error(
        "Can't add AudioConnection without an upstream node. "
        "ProcessorNode unique identifier: " +
        id_);
  }
  const int port = connection.downstream_port_index;
  if (port < 0 || port >= getNumberOfInputAudioPorts()) {
    throw std::runtime_error("Can't connect to missing input audio port " + std::to_string(port) +
                             " on ProcessorNode with only " +
                             std::to_string(getNumberOfInputAudioPorts()) +
                             " input ports. ProcessorNode unique identifier: " + id_);
  }
  const int upstreamPorts = connection.upstream_node->getNumberOfOutputAudioPorts();
  if (connection.upstream_port_index < 0 || connection.upstream_port_index >= upstreamPorts) {
    throw std::runtime_error("Can't add AudioConnection with upstream port index " +
                             std::to_string(connection.upstream_port_index) +
                             " to upstream ProcessorNode with only " +
                             std::to_string(upstreamPorts) +
                             " output audio ports. ProcessorNode unique identifier: " + id_);
  }
  const AudioPort& downstream = input_audio_ports_[static_cast<std::size_t>(port)];
  if (!connection.isCompatible(downstream)) {
    throw std::runtime_error(
        "AudioConnection for downstream node with id \"" + id_ +
        "\" is incompatible. Connection description: " + describeAudioConnection(connection) +
        ". Number of audio channels in downstream port = " +
        std::to_string(downstream.getNumChannels()));
  }
  // An input audio port takes one connection at most, even if the second comes from another node,
  // whereas event ports accept several different ones.
  for (const auto& existing : audio_connections_) {
    if (existing.downstream_port_index == port) {
      throw std::runtime_error("Input audio port " + std::to_string(port) +
                               " is already connected to ProcessorNode. " +
                               "ProcessorNode unique identifier: " + id_);
    }
  }
  // Read before the connection is moved away below, since its upstream_node can't be used after
  // that.
  const int channels = connection.upstream_node->getNumberOfChannelsInOutputAudioPort(
      connection.upstream_port_index);
  AudioPortDelay delay(channels);
  // As for events, audio_delays_[i] serves audio_connections_[i], and the reserve keeps the second
  // push_back from having to allocate after the first has succeeded.
  audio_delays_.reserve(audio_delays_.size() + 1);
  audio_connections_.push_back(std::move(connection));
  audio_delays_.push_back(std::move(delay));
}

// Shares its checks with the parameter-change version through addEventConnection; only the texts,
// the port counters and the vectors differ. The texts are static and so are set up once.
void ProcessorNode::addUpstreamMidiConnection(MidiConnection connection) {
  static const EventConnectionTexts texts{
      "MidiConnection",
      "Attempting to make duplicate upstream midi connection to ProcessorNode with unique "
      "identifier: ",
      "midi input port ", "midi"};
  addEventConnection(texts, id_, getNumberOfInputMidiPorts(), &INode::getNumberOfOutputMidiPorts,
                     midi_connections_, midi_delay_lines_, std::move(connection));
}

void ProcessorNode::addUpstreamParameterChangeConnection(ParameterChangeConnection connection) {
  static const EventConnectionTexts texts{
      "ParameterChangesConnection",
      "Attempting to make duplicate upstream parameter change connection to ProcessorNodewith "
      "unique identifier: ",
      "parameter change input port ", "parameter change"};
  addEventConnection(texts, id_, getNumberOfInputParameterChangePorts(),
                     &INode::getNumberOfOutputParameterChangePorts, parameter_change_connections_,
                     parameter_change_delay_lines_, std::move(connection));
}

// Has to run after connections are added and again when an upstream latency changes, because the
// delay lengths are worked out here and not while processing. A maximum length of 0 is accepted.
// It prepares this node only and does not walk on to the upstream nodes.
void ProcessorNode::prepare(const Processors::PreparationSettings& settings) {
  if (settings.maximum_block_length < 0) {
    throw std::invalid_argument("ProcessorNode::prepare: maximum block length " +
                                std::to_string(settings.maximum_block_length) +
                                " is negative. ProcessorNode unique identifier: " + id_);
  }
  input_block_->setNumSamples(settings.maximum_block_length);
  output_block_->setNumSamples(settings.maximum_block_length);
  sizeParameterChanges(input_block_->parameter_changes, settings.parameter_index_limit);
  sizeParameterChanges(output_block_->parameter_changes, settings.parameter_index_limit);
  // With both buffers silent no input samples are left over, which is what the 0 in
  // input_samples_written_ stands for.
  input_block_->audio.clear();
  output_block_->audio.clear();
  input_samples_written_ = 0;
  // Can come before the processor's own prepare, since these lengths depend on upstream latencies
  // only; this node's latency is made up for by the nodes downstream.
  updateDelayLengths();
  processor_->prepare(settings);
}

// Drops what the delay lines still hold, so that no sound or event from before the reset comes out
// later. The delay lengths, the connections and has_processed_ stay as they are, and upstream
// nodes are not reached.
void ProcessorNode::reset() {
  for (auto& delay : audio_delays_) delay.clear();
  for (auto& delay : midi_delay_lines_) delay.clear();
  for (auto& delay : parameter_change_delay_lines_) delay.clear();
  processor_->reset();
}

// May be null. processCycle then leaves the contexts of the blocks as they are and skips the block
// length check.
void ProcessorNode::setHostTransport(std::shared_ptr<HostTransport> transport) {
  host_transport_ = std::move(transport);
}

// Called before any processing, so a pull with a bad index throws without running the node or
// anything upstream.
void ProcessorNode::requirePort(const char* operation, int index, int count) const {
  if (index < 0 || index >= count) {
    throw std::runtime_error(std::string("ProcessorNode::") + operation + ": output port index " +
                             std::to_string(index) + " does not exist.");
  }
}

// One cycle fills the audio, MIDI and parameter-change outputs together, so pulling two audio
// ports and a MIDI port in the same block still runs the processor once, whichever comes first.
// The reference is to the node's own port, whose content the next cycle replaces.
AudioPort& ProcessorNode::pullAudioPort(int index) {
  requirePort("pullAudioPort", index, getNumberOfOutputAudioPorts());
  if (!has_processed_) processCycle();
  return output_audio_ports_[static_cast<std::size_t>(index)];
}

MidiPort& ProcessorNode::pullMidiPort(int index) {
  requirePort("pullMidiPort", index, getNumberOfOutputMidiPorts());
  if (!has_processed_) processCycle();
  return output_midi_ports_[static_cast<std::size_t>(index)];
}

ParameterChangePort& ProcessorNode::pullParameterChangePort(int index) {
  requirePort("pullParameterChangePort", index, getNumberOfOutputParameterChangePorts());
  if (!has_processed_) processCycle();
  return output_parameter_change_ports_[static_cast<std::size_t>(index)];
}

// Compares the nominal length from the transport with the length that prepare gave the buffers:
// after a prepare for 512 samples, a block of 512 passes and one of 1024 throws. A block without
// channels is exempt, as there is no audio to overrun.
void ProcessorNode::checkBlockLength() const {
  const int n = input_block_->context.num_samples;
  const auto tooShort = [n](const Core::Block& block) {
    return block.audio.getNumChannels() > 0 && block.audio.getNumSamples() < n;
  };
  // The output block is checked too: a source processor has no input
  // channels but still writes n samples of output.
  const Core::Block* shortBlock = tooShort(*input_block_)
                                      ? input_block_.get()
                                      : (tooShort(*output_block_) ? output_block_.get() : nullptr);
  if (shortBlock != nullptr) {
    throw std::runtime_error(
        "Cannot process block with nominal length " + std::to_string(n) + " samples " +
        "on ProcessorNode. This node has non-empty audio buffers in " +
        "its blocks, with length of only " + std::to_string(shortBlock->audio.getNumSamples()) +
        " samples. " + "Use ProcessorNode::prepare (...) to allocate more.");
  }
  // A negative length gets past the test above, because no buffer is shorter than that, so it
  // needs its own check.
  if (n < 0) {
    throw std::runtime_error("Cannot process block with negative nominal length " +
                             std::to_string(n) + " on ProcessorNode. ProcessorNode unique " +
                             "identifier: " + id_);
  }
}

// The order matters: the events are emptied before upstream nodes add to them, and the context is
// copied before pullUpstream reads the block length from it.
void ProcessorNode::processCycle() {
  // In a graph with a cycle, the upstream pulls lead back here before has_processed_ is set.
  // Without this test the recursion would not end.
  if (is_pulling_upstream_) {
    throw std::runtime_error(
        "ProcessorNode: the graph has a cycle: this node was pulled again while pulling its "
        "upstream connections. ProcessorNode unique identifier: " +
        id_);
  }
  // Chosen once per cycle, so a change of is_processing_ in the meantime takes effect in the next
  // one. With processing off, the upstream nodes are still pulled and the delay lines keep
  // running; only the processor is swapped for through_processor_.
  Processors::IProcessor& running =
      is_processing_.load() ? *processor_ : static_cast<Processors::IProcessor&>(through_processor_);
  // The events always start empty; the output audio only for a processor
  // that counts on silence where it writes nothing.
  clearEvents(*input_block_);
  clearEvents(*output_block_);
  if (!running.writesEveryOutputSample()) output_block_->audio.clear();
  if (host_transport_) {
    // Read once, so that both blocks see the same transport.
    copyTransport(*host_transport_, input_block_->context);
    output_block_->context = input_block_->context;
    checkBlockLength();
  }
  pullUpstream();
  running.process(*input_block_, *output_block_);
  // Set last, so that a cycle that throws does not count as done and the next pull tries again.
  has_processed_ = true;
}

// Fills the input block from all connections. Each pull may run the upstream node's own cycle, so
// the whole graph above is worked through depth first. The caller must have emptied the events and
// set the context already.
void ProcessorNode::pullUpstream() {
  BusyFlag busy(is_pulling_upstream_);
  const int n = input_block_->context.num_samples;
  // Must run before the connections write, since it replaces the stored count of the previous
  // block by that of this one.
  silenceInputFrom(n);
  // Every processor's audio enters here, so the copy guards them all: a
  // sample that is not finite or beyond 96 dB over full scale becomes 0, and
  // no filter, delay line or follower state can be poisoned past its block.
  // Channels no connection feeds stay silent.
  for (std::size_t i = 0; i < audio_connections_.size(); ++i) {
    const AudioConnection& connection = audio_connections_[i];
    const AudioPort& upstream = connection.pull();
    AudioPort& downstream =
        input_audio_ports_[static_cast<std::size_t>(connection.downstream_port_index)];
    audio_delays_[i].processFinite(upstream, downstream, n);
  }
  for (std::size_t i = 0; i < midi_connections_.size(); ++i) {
    const MidiPort& upstream = midi_connections_[i].pull();
    // Several connections write into the same MIDI buffer one after the other, so it is emptied
    // once in processCycle and not here per connection.
    midi_delay_lines_[i].process(upstream.getMidiEvents(), input_block_->midi, n);
  }
  for (std::size_t i = 0; i < parameter_change_connections_.size(); ++i) {
    const ParameterChangePort& upstream = parameter_change_connections_[i].pull();
    parameter_change_delay_lines_[i].process(upstream.getParameterChanges(),
                                             input_block_->parameter_changes, n);
  }
}

// Clears only the stretch that can hold old samples. After a block of 512, a block of 128 clears
// samples 128 to 511 and stores 128; a following block of 256 finds 256 beyond 128 and clears
// nothing.
void ProcessorNode::silenceInputFrom(int n) {
  // The connections write samples [0, n) of the channels they feed; what an
  // earlier, longer block left past n is silenced, so that the input beyond
  // the block is silent as if the whole block had been cleared.
  Core::AudioBuffer& audio = input_block_->audio;
  // Kept between 0 and the buffer length, so that neither a negative nor an overlong n leads to a
  // write outside the buffer.
  const int from = std::max(0, std::min(n, audio.getNumSamples()));
  const int to = std::min(input_samples_written_, audio.getNumSamples());
  for (int c = 0; c < audio.getNumChannels() && from < to; ++c) {
    std::fill(audio.getWritePointer(c, from), audio.getWritePointer(c, to), 0.0f);
  }
  input_samples_written_ = from;
}

// The largest latency among all connected upstream ports, or 0 without connections. Each query may
// walk further up the graph through the upstream nodes, so a cycle would recurse without end if
// the flag did not stop it.
int ProcessorNode::getMaximumUpstreamLatency() {
  if (is_computing_latency_) {
    throw std::runtime_error(
        "ProcessorNode: the graph has a cycle: this node's latency depends on itself. "
        "ProcessorNode unique identifier: " +
        id_);
  }
  BusyFlag busy(is_computing_latency_);
  int latency = 0;
  for (const auto& c : audio_connections_) {
    latency =
        std::max(latency, c.upstream_node->getLatencyOfOutputAudioPort(c.upstream_port_index));
  }
  for (const auto& c : midi_connections_) {
    latency = std::max(latency, c.upstream_node->getLatencyOfOutputMidiPort(c.upstream_port_index));
  }
  for (const auto& c : parameter_change_connections_) {
    latency = std::max(
        latency, c.upstream_node->getLatencyOfOutputParameterChangePort(c.upstream_port_index));
  }
  return latency;
}

// Adds up along the path: with upstream latencies of 0 and 64 samples and 32 in this processor,
// the result is 96. It asks processor_ even while through_processor_ is running, so the result
// does not depend on is_processing_.
int ProcessorNode::getLatency() {
  return getMaximumUpstreamLatency() + processor_->getLatencySamples();
}

// The port index makes no difference, because a single process call fills all outputs from inputs
// that have been lined up already.
int ProcessorNode::getLatencyOfOutputAudioPort(int) { return getLatency(); }
int ProcessorNode::getLatencyOfOutputMidiPort(int) { return getLatency(); }
int ProcessorNode::getLatencyOfOutputParameterChangePort(int) { return getLatency(); }

// Delays each connection by what it lacks to the slowest one. Upstream latencies of 0 and 64 give
// lengths of 64 and 0, so both arrive 64 samples late and in step.
void ProcessorNode::updateDelayLengths() {
  // One maximum for all three kinds keeps events in step with the audio. As it is taken over the
  // same ports, the differences below are not negative as long as the latencies stay the same
  // during the call; ParameterChangeDelayLine::setLength throws on a negative length.
  const int maximum = getMaximumUpstreamLatency();
  for (std::size_t i = 0; i < audio_connections_.size(); ++i) {
    const auto& c = audio_connections_[i];
    audio_delays_[i].setLength(maximum -
                               c.upstream_node->getLatencyOfOutputAudioPort(c.upstream_port_index));
  }
  for (std::size_t i = 0; i < midi_connections_.size(); ++i) {
    const auto& c = midi_connections_[i];
    midi_delay_lines_[i].setLength(
        maximum - c.upstream_node->getLatencyOfOutputMidiPort(c.upstream_port_index));
  }
  for (std::size_t i = 0; i < parameter_change_connections_.size(); ++i) {
    const auto& c = parameter_change_connections_[i];
    parameter_change_delay_lines_[i].setLength(
        maximum - c.upstream_node->getLatencyOfOutputParameterChangePort(c.upstream_port_index));
  }
  // Emptied after the lengths are set, so that nothing stored under an old length comes out at the
  // wrong time.
  for (auto& delay : audio_delays_) delay.clear();
  for (auto& delay : midi_delay_lines_) delay.clear();
  for (auto& delay : parameter_change_delay_lines_) delay.clear();
}

int ProcessorNode::getNumberOfInputAudioPorts() const {
  return static_cast<int>(input_audio_ports_.size());
}

int ProcessorNode::getNumberOfOutputAudioPorts() const {
  return static_cast<int>(output_audio_ports_.size());
}

// Throws std::out_of_range for a bad index, unlike the pull methods, which throw
// std::runtime_error.
int ProcessorNode::getNumberOfChannelsInInputAudioPort(int index) const {
  if (index < 0 || index >= getNumberOfInputAudioPorts()) {
    throw std::out_of_range(
        "ProcessorNode::getNumberOfChannelsInInputAudioPort: input port index " +
        std::to_string(index) + " does not exist.");
  }
  return input_audio_ports_[static_cast<std::size_t>(index)].getNumChannels();
}

int ProcessorNode::getNumberOfChannelsInOutputAudioPort(int index) const {
  if (index < 0 || index >= getNumberOfOutputAudioPorts()) {
    throw std::out_of_range(
        "ProcessorNode::getNumberOfChannelsInOutputAudioPort: output port index " +
        std::to_string(index) + " does not exist.");
  }
  return output_audio_ports_[static_cast<std::size_t>(index)].getNumChannels();
}

// A negative limit from the processor is reported as 0.
std::int32_t ProcessorNode::getParameterIndexLimit() const {
  return std::max<std::int32_t>(0, processor_->getParameterIndexLimit());
}

// For a node with one stereo port on each side this is
// {"input_audio_channels":[2],"output_audio_channels":[2]}, with the same keys as under "ports" in
// getState.
std::string ProcessorNode::getPortLayoutDescription() const {
  const nlohmann::json ports = {{"input_audio_channels", layoutOf(input_audio_ports_)},
                                {"output_audio_channels", layoutOf(output_audio_ports_)}};
  return ports.dump();
}

// The processor's state is parsed and nested as JSON, not stored as a string, so a processor whose
// state is not valid JSON makes this throw. Connections, delay lengths and the prepared block
// length are not part of the state.
std::vector<std::uint8_t> ProcessorNode::getState() {
  const std::vector<std::uint8_t> processorState = processor_->getState();
  nlohmann::json state = {
      {"version", Version::getVersionString()},
      {"node_id", id_},
      {"node_type", "processor_node"},
      {"processor_name", processor_->getName()},
      {"processor_state", nlohmann::json::parse(processorState.begin(), processorState.end())},
      {"ports",
       {{"input_audio_channels", layoutOf(input_audio_ports_)},
        {"output_audio_channels", layoutOf(output_audio_ports_)}}}};
  const std::string text = state.dump();
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Reads what getState writes, after a migration step for the description. A missing key or another
// node type throws before the processor is replaced.
void ProcessorNode::setState(std::vector<std::uint8_t> state) {
  const auto migrated =
      NodeFactory::migrateDescription(parseJson(state), "ProcessorNode::setState:");
  if (migrated.at("node_type") != "processor_node") {
    throw std::runtime_error("ProcessorNode: invalid state given to setState");
  }
  id_ = migrated.at("node_id").get<std::string>();
  auto processor = Processors::ProcessorFactory::build(
      migrated.at("processor_name").get<std::string>(),
      toBytes(dumpJson(migrated.at("processor_state"))), File::createSharedLocalFileLoader({}));
  const auto& ports = migrated.at("ports");
  const auto inputs = ports.at("input_audio_channels").get<PortLayout>();
  const auto outputs = ports.at("output_audio_channels").get<PortLayout>();
  // The layout checks run before anything is replaced; a refusal keeps the
  // old processor and ports.
  std::swap(processor_, processor);
  // The new processor has to be in place already, because initialise asks processor_ for its
  // channel counts. The local variable keeps the old one until the outcome is known: the handler
  // swaps it back, and on success it is released on return.
  try {
    initialise(inputs, outputs);
  } catch (...) {
    std::swap(processor_, processor);
    throw;
  }
}

}  // namespace Graph
}  // namespace MusicDSP
}  // namespace Quillmar
