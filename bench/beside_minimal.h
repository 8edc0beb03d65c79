// What the benchmarks of deskhand beside a minimal client share: deskhand
// driven over pipes one request at a time, medians, and the Markdown table.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pipe_child.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// deskhand as a host drives it: one request, then its answer.
struct Deskhand {
  explicit Deskhand(const std::string& program) : child({program}) {}
  // Another program answering the same request lines (a minimal client).
  explicit Deskhand(const std::vector<std::string>& argv) : child(argv) {}
  PipeChild child;
  int64_t id = 1;

  bool request(const std::string& command) {
    const std::string line =
        "{\"id\":" + std::to_string(id++) + ",\"signal\":-1,\"cmd\":" + command + "}\n";
    return child.write(line) && child.readLine().has_value();
  }
};

struct Row {
  std::string work;
  std::string unit;
  double deskhand = 0;
  double minimal = -1;  // none for work only deskhand does
};

inline void printTable(const std::vector<Row>& rows) {
  std::printf("| work | unit | deskhand | minimal client |\n|---|---|---:|---:|\n");
  for (const Row& row : rows) {
    char minimalText[32] = "—";
    if (row.minimal >= 0) std::snprintf(minimalText, sizeof minimalText, "%.0f", row.minimal);
    std::printf("| %s | %s | %.0f | %s |\n", row.work.c_str(), row.unit.c_str(), row.deskhand,
                minimalText);
  }
}

}  // namespace bench
