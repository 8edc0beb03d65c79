// Figures of one benchmark run, their summaries, and the markdown and JSON
// reports written from them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct Summary {
  double median = 0;
  double p99 = 0;  // latencies: the 99th percentile; rates: the slowest round
  std::size_t samples = 0;
};

// One figure: the program's samples, the limit's samples measured beside them
// and, for the request path, the thread-per-request build's.
struct Figure {
  std::string name;
  std::string unit;           // "µs", "ms", "requests/s", "characters/s", "MB", "characters"
  bool higherIsBetter = false;
  std::vector<double> program{};
  std::vector<double> limit{};
  std::vector<double> threadPerRequest{};
  // Pointer figures: a minimal single-threaded process on the same pipes that
  // makes the same X call for each line and echoes it.
  std::vector<double> minimalProcess{};
  // Target on program / limit (or on the program alone when there is no
  // limit), checked against the medians; absent when there is none.
  std::optional<double> targetRatio{};
  std::optional<double> targetAbsolute{};
  std::string note{};
  // program median / limit median of each round, for figures measured in
  // rounds that alternate the two sides; shows how much the load moved them.
  std::vector<double> roundRatios{};
};

Summary summarize(std::vector<double> samples, bool higherIsBetter);

// program median / limit median, when both exist.
std::optional<double> ratioOf(const Figure& figure);
// Whether the figure meets its target; absent when it has none.
std::optional<bool> targetMet(const Figure& figure);
std::string targetText(const Figure& figure);

struct Machine {
  std::string cpu;
  int cores = 0;
  std::string memory;
  std::string kernel;
  std::string loadBefore;
  std::string loadAfter;
  std::string date;
};
Machine describeMachine();
std::string loadAverage();

// An earlier run's program median and ratio to its own limit (0 when it had none).
struct Earlier {
  double median = 0;
  double ratio = 0;
};
// An earlier run's figures, by name, from its results.json.
std::map<std::string, Earlier> earlierMedians(const std::string& path);

std::string markdownReport(const Machine& machine, const std::vector<Figure>& figures,
                           const std::map<std::string, Earlier>& earlier);
std::string jsonReport(const Machine& machine, const std::vector<Figure>& figures);
