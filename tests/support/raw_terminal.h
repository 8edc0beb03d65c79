// A terminal (foot, which pastes with Control+Shift+V as VTE terminals do)
// running a program that records every byte its terminal sends, unprocessed,
// so that what a typed text became is compared byte for byte.
#pragma once

#include <string>
#include <vector>

#include "support/deskhand_process.h"

class RawTerminal {
 public:
  // `env` is added to foot's environment.
  explicit RawTerminal(std::vector<EnvSetting> env = {});

  // Once the recorder runs and the terminal has the keyboard: a dot typed by
  // `deskhand` until one arrives.
  bool ready(DeskhandProcess& deskhand);

  // What arrived since the last call, once it is `expected` or 5 s passed.
  std::string arrivedOnceItIs(const std::string& expected);

 private:
  [[nodiscard]] std::string bytes() const;

  std::string file_;
  DeskhandProcess process_;
  size_t seen_ = 0;
};
