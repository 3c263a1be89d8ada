// An item placed on the host timeline between a timeline start and a
// timeline end, in beats.
#pragma once

#include <algorithm>
#include <utility>

namespace Quillmar {
namespace MusicDSP {
namespace Core {

template <typename T>
class Sequenced {
 public:
  Sequenced(T item, double timelineStartBeats, double timelineEndBeats)
      : timelineStartBeats(timelineStartBeats),
        timelineEndBeats(timelineEndBeats),
        item(std::move(item)) {}
  virtual ~Sequenced() = default;

  const T& getItem() const { return item; }
  double getTimelineStartBeats() const { return timelineStartBeats; }
  double getTimelineEndBeats() const { return timelineEndBeats; }

  double toItemTime(double t) const { return t - timelineStartBeats; }
  // The half-open timeline range [a, b) meets the item.
  bool overlaps(double a, double b) const { return b > timelineStartBeats && a < timelineEndBeats; }
  // How far into a range starting at t the item begins.
  double getItemStartOffset(double t) const { return std::max(0.0, timelineStartBeats - t); }
  // Where, relative to a, the item's part of the range [a, b] ends.
  double getItemEndInRange(double a, double b) const {
    return b >= timelineEndBeats ? timelineEndBeats - a : b - a;
  }

 private:
  double timelineStartBeats;
  double timelineEndBeats;
  T item;
};

}  // namespace Core
}  // namespace MusicDSP
}  // namespace Quillmar
