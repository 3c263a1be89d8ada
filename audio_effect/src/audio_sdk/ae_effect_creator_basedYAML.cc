/*
 * Builds effect objects from YAML text. create finds which of the three known keys the top-level
 * map holds and passes the value under it to createByKind, which picks the builder. A cascade
 * sends its items back through createByKind, which is how chains nest. Between these steps a value
 * travels as text: emit writes the node out and the next builder parses it again. Failures come
 * back as null or as what the factory makes for "null", while exceptions from yaml-cpp are not
 * caught here.
 */
#include "audio_effect/src/audio_sdk/ae_effect_creator_basedYAML.h"

#include <yaml-cpp/yaml.h>

#include <sstream>

#include "audio_effect/src/audio_sdk/cascade/cascade_effect.h"
#include "audio_effect/src/audio_sdk/effect_factory/effect_factory.h"
#include "audio_effect/src/audio_sdk/yaml_command/cmd_parameters.h"
#include "audio_effect/src/utils/print_log/print_log.h"

namespace ostrel {

namespace {

constexpr char kSource[] = "audio_effect/src/audio_sdk/ae_effect_creator_basedYAML";

std::string emit(const YAML::Node& node) {
  std::stringstream text;
  text << node;
  return text.str();
}

}  // namespace

class EffectCreatorBasedYAML::Impl {
 public:
  std::unique_ptr<Effect> create(const std::string& text, int32_t sample_rate, int32_t channels) {
    const YAML::Node root = YAML::Load(text);
    // Empty text loads as a null node, so it ends here as well.
    if (!root.IsMap()) {
      log_printf(OSTREL_LOG_ERROR, "%s %s error: case yaml text must be a map", kSource,
                 "ostrel::EffectCreatorBasedYAML::Impl::create");
      return createNone();
    }
    static const struct {
      const char* key;
      int32_t kind;
    } kKinds[] = {{"effect", kEffect},
                  {"cascade_effect", kCascadeEffect},
                  {"parallel_effect", kParallelEffect}};
    // The table order decides when a map holds several keys: with both "effect" and
    // "cascade_effect" present, "effect" is built and the chain is ignored.
    for (const auto& entry : kKinds) {
      // root is const, so looking up a missing key gives a node that tests false and adds nothing
      // to the map.
      if (const YAML::Node value = root[entry.key]) {
        return createByKind(emit(value), entry.kind, sample_rate, channels);
      }
    }
    return createNone();
  }

  std::unique_ptr<Effect> createByKind(const std::string& text, int32_t kind, int32_t sample_rate,
                                       int32_t channels) {
    switch (kind) {
      case kEffect:
        return createBasicEffect(text, sample_rate, channels);
      case kCascadeEffect:
        return createCascadeEffect(text, sample_rate, channels);
      case kParallelEffect:
        return createParallelEffect(text, sample_rate);
      default:
        return createNone();
    }
  }

 private:
  std::unique_ptr<Effect> createBasicEffect(const std::string& text, int32_t sample_rate,
                                            int32_t channels) {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) {
      log_printf(OSTREL_LOG_ERROR, "%s %s error: basic effect yaml must be map", kSource,
                 "ostrel::EffectCreatorBasedYAML::Impl::createBasicEffect");
      return nullptr;
    }
    // Throws a yaml-cpp exception if the map cannot be converted to an EffectInfo.
    const EffectInfo info = root.as<EffectInfo>();
    return EffectFactory::instance().createWithParameters(info.effectName, sample_rate, channels,
                                                          info.parameters);
  }

  std::unique_ptr<Effect> createCascadeEffect(const std::string& text, int32_t sample_rate,
                                              int32_t channels) {
    const YAML::Node root = YAML::Load(text);
    if (!root.IsSequence()) {
      log_printf(OSTREL_LOG_ERROR, "%s %s error: cascade effect yaml must be sequence", kSource,
                 "ostrel::EffectCreatorBasedYAML::Impl::createCascadeEffect");
      return nullptr;
    }
    auto cascade = std::make_unique<CascadeEffect>();
    // Children are added in the order of the text. As at the top level, an item with both keys
    // counts as an "effect".
    for (const YAML::Node& item : root) {
      std::unique_ptr<Effect> child;
      if (const YAML::Node effect = item["effect"]) {
        child = createByKind(emit(effect), kEffect, sample_rate, channels);
      } else if (const YAML::Node chain = item["cascade_effect"]) {
        child = createByKind(emit(chain), kCascadeEffect, sample_rate, channels);
      } else {
        // An item with neither key is passed over without a log line; "parallel_effect" inside a
        // chain ends up here too.
        continue;
      }
      // A child that could not be built is left out rather than added empty.
      if (!child) {
        log_printf(OSTREL_LOG_ERROR, "%s %s error: skipping a chain item that built no effect",
                   kSource, "ostrel::EffectCreatorBasedYAML::Impl::createCascadeEffect");
        continue;
      }
      cascade->addEffect(std::move(child));
    }
    // An empty sequence, or one whose items all dropped out, still gives a cascade, one without
    // children, and not null.
    return cascade;
  }

  std::unique_ptr<Effect> createParallelEffect(const std::string& text, int32_t) {
    if (!YAML::Load(text).IsSequence()) {
      log_printf(OSTREL_LOG_ERROR, "%s %s error: parallel effect yaml must be sequence", kSource,
                 "ostrel::EffectCreatorBasedYAML::Impl::createParallelEffect");
    }
    // Null for a proper sequence too; the check above only decides whether an error is logged.
    return nullptr;
  }

  // Reached by a text that is not a map, a map without a known key, or an unknown kind. A value of
  // the wrong shape under a known key gives null instead. Chain items never come here, since they
  // are built as kEffect or kCascadeEffect.
  std::unique_ptr<Effect> createNone() {
    log_printf(OSTREL_LOG_ERROR,
               "YAML string is error: there is nothing about effect\n"
               "                        Only support:\n"
               "                        \t effect\n"
               "                        \t cascade_effect\n"
               "                        \t parallel_effect\n");
    return EffectFactory::instance().create("null", 0, 0);
  }
};

EffectCreatorBasedYAML::EffectCreatorBasedYAML() : impl_(std::make_shared<Impl>()) {}

std::unique_ptr<Effect> EffectCreatorBasedYAML::create(const std::string& text, int32_t sample_rate,
                                                       int32_t channels) {
  return impl_->create(text, sample_rate, channels);
}

std::unique_ptr<Effect> EffectCreatorBasedYAML::createByKind(const std::string& text, int32_t kind,
                                                             int32_t sample_rate,
                                                             int32_t channels) {
  return impl_->createByKind(text, kind, sample_rate, channels);
}

}  // namespace ostrel
