// The base of every broadcaster: the log sink, an id, the settings record of
// the broadcaster's entry (not owned) and the active flag. A broadcaster
// belongs to the connection thread that made it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "metadata_broadcasters/broadcaster_config.h"
#include "metadata_commons.h"

class TMetadataBroadcaster {
 public:
  // Only Make can mint one, so every broadcaster is built through Make and
  // none can skip ConfigChanged or run its own steps before it.
  class TConstructionKey {
   public:
    TConstructionKey(const TConstructionKey&) = default;

   private:
    friend class TMetadataBroadcaster;
    TConstructionKey() = default;
  };

  // The base's steps: a fresh id, the log sink, inactive, the settings record.
  // Public for make_unique only: without a key, which Make alone can mint, no
  // one outside can call it.
  TMetadataBroadcaster(TConstructionKey key, const TBroadcasterConfig& settings, TLogMethod logSink);
  virtual ~TMetadataBroadcaster() = default;
  TMetadataBroadcaster(const TMetadataBroadcaster&) = delete;
  TMetadataBroadcaster& operator=(const TMetadataBroadcaster&) = delete;

  // Passes one new artist and track on; does nothing in the base.
  virtual void Broadcast(const std::string& artist, const std::string& track);
  // Takes what the class needs from its settings; does nothing in the base.
  // Make calls it exactly once, between the base's steps and the layers'
  // ConstructionSteps.
  virtual void ConfigChanged();

  // Hands the text to the log sink, when there is one.
  void Log(const std::string& text) const;

  const std::string& ID() const { return FID; }
  bool Active() const { return FActive; }
  const TBroadcasterConfig& BroadcasterConfig() const { return FBroadcasterConfig; }

 protected:
  // The construction steps of a layer that must follow ConfigChanged; an
  // override begins with its base's, so the layers run from the base down.
  virtual void ConstructionSteps();

  // Builds a T in the order that every broadcaster relies on: the
  // constructors, ConfigChanged dispatched to T's override, then the layers'
  // ConstructionSteps. A failure frees the partly built object and passes on.
  template <class T>
  static std::unique_ptr<T> Make(const TBroadcasterConfig& settings, TLogMethod logSink) {
    std::unique_ptr<T> made = std::make_unique<T>(TConstructionKey(), settings, std::move(logSink));
    TMetadataBroadcaster& base = *made;
    base.ConfigChanged();
    base.ConstructionSteps();
    return made;
  }

  TLogMethod FLogMethod;
  std::string FID;
  const TBroadcasterConfig& FBroadcasterConfig;
  bool FActive = false;
};
