// Request lines and answers as a host writes and reads them, for tests that
// drive the program itself.
#pragma once

#include <cstdint>
#include <string>

#include "support/texts.h"

inline std::string typeRequest(const std::string& text) {
  return R"({"commandText":"TypeStr","string":)" + jsonText(text) + "}";
}

inline std::string moveRequest(int x, int y) {
  return R"({"commandText":"MoveMouse","x":)" + std::to_string(x) + R"(,"y":)" +
         std::to_string(y) + "}";
}

inline std::string pointerAnswer(int64_t id, int x, int y) {
  return R"({"data":{"responseText":"GetMousePos","x":)" + std::to_string(x) + R"(,"y":)" +
         std::to_string(y) + R"(},"id":)" + std::to_string(id) + "}";
}

inline std::string screenAnswer(int64_t id, int w, int h) {
  return R"({"data":{"h":)" + std::to_string(h) + R"(,"responseText":"GetScreenSize","w":)" +
         std::to_string(w) + R"(},"id":)" + std::to_string(id) + "}";
}
