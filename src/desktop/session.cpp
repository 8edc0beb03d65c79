// Composing a session, with stand-ins for what a desktop lacks.
#include "desktop/session.h"

#include <utility>

namespace desk {
namespace {

class NoInput final : public Input {
 public:
  void warpPointer(Point) override {}
  void setButton(Button, bool) override {}
  void turnWheel(Wheel, uint32_t) override {}
  void setKey(Keysym, bool, Modifiers) override {}
  void type(std::span<const TypedCharacter>, double) override {}
};

class NoPointerPosition final : public PointerPosition {
 public:
  Point pointerPosition() override { return {}; }
};

class NoScreen final : public Screen {
 public:
  Size screenSize() override { return {}; }
};

class NoWindows final : public Windows {
 public:
  int32_t activeProcessId() override { return 0; }
  WindowLookup windowOfProcess(int32_t) override { return {}; }
};

// The provider, or the stand-in with its name added to `lacking`.
template <typename Stand, typename Capability>
std::shared_ptr<Capability> orStandIn(std::shared_ptr<Capability> provider, const char* name,
                                      std::string& lacking) {
  if (provider) return provider;
  if (!lacking.empty()) lacking += ", ";
  lacking += name;
  return std::make_shared<Stand>();
}

}  // namespace

Session::Session(Providers providers)
    : input_(orStandIn<NoInput>(std::move(providers.input), "input", lacking_)),
      pointer_(orStandIn<NoPointerPosition>(std::move(providers.pointer), "pointer position",
                                            lacking_)),
      screen_(orStandIn<NoScreen>(std::move(providers.screen), "screen geometry", lacking_)),
      windows_(orStandIn<NoWindows>(std::move(providers.windows), "windows", lacking_)) {}

}  // namespace desk
