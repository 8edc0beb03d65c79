// Summaries and the two report forms.
#include "report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/coerce.h"
#include "base/json.h"

namespace {

std::string fixed(double value) {
  char text[64];
  const double magnitude = std::fabs(value);
  const int digits = magnitude >= 1000 ? 0 : magnitude >= 100 ? 1 : magnitude >= 1 ? 2 : 3;
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string firstLineOf(const std::string& path, const std::string& prefix) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    if (line.rfind(prefix, 0) == 0) return line;
  }
  return "";
}

std::string afterColon(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) return line;
  const auto start = line.find_first_not_of(" \t", colon + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string jsonNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string summaryJson(const std::vector<double>& samples, bool higherIsBetter) {
  const Summary summary = summarize(samples, higherIsBetter);
  return "{\"median\":" + jsonNumber(summary.median) + ",\"p99\":" + jsonNumber(summary.p99) +
         ",\"samples\":" + std::to_string(summary.samples) + "}";
}

std::string cell(const std::vector<double>& samples, bool higherIsBetter, bool p99) {
  if (samples.empty()) return "—";
  const Summary summary = summarize(samples, higherIsBetter);
  return fixed(p99 ? summary.p99 : summary.median);
}

}  // namespace

Summary summarize(std::vector<double> samples, bool higherIsBetter) {
  Summary summary;
  summary.samples = samples.size();
  if (samples.empty()) return summary;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  summary.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  if (higherIsBetter) {
    summary.p99 = samples.front();
  } else {
    const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    summary.p99 = samples[std::clamp<std::size_t>(rank, 1, n) - 1];
  }
  return summary;
}

std::optional<double> ratioOf(const Figure& figure) {
  if (figure.program.empty() || figure.limit.empty()) return std::nullopt;
  const double limit = summarize(figure.limit, figure.higherIsBetter).median;
  if (limit == 0) return std::nullopt;
  return summarize(figure.program, figure.higherIsBetter).median / limit;
}

std::optional<bool> targetMet(const Figure& figure) {
  if (figure.targetRatio) {
    const auto ratio = ratioOf(figure);
    if (!ratio) return std::nullopt;
    return figure.higherIsBetter ? *ratio >= *figure.targetRatio : *ratio <= *figure.targetRatio;
  }
  if (figure.targetAbsolute) {
    if (figure.program.empty()) return std::nullopt;
    const double median = summarize(figure.program, figure.higherIsBetter).median;
    return figure.higherIsBetter ? median >= *figure.targetAbsolute
                                 : median <= *figure.targetAbsolute;
  }
  return std::nullopt;
}

std::string targetText(const Figure& figure) {
  const std::string sign = figure.higherIsBetter ? "≥ " : "≤ ";
  if (figure.targetRatio) return "ratio " + sign + fixed(*figure.targetRatio);
  if (figure.targetAbsolute) return sign + fixed(*figure.targetAbsolute) + " " + figure.unit;
  return "—";
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

Machine describeMachine() {
  Machine machine;
  machine.cpu = afterColon(firstLineOf("/proc/cpuinfo", "model name"));
  machine.cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  const std::string total = afterColon(firstLineOf("/proc/meminfo", "MemTotal"));
  machine.memory = fixed(std::atof(total.c_str()) / (1024.0 * 1024.0)) + " GiB";
  utsname names{};
  if (uname(&names) == 0) machine.kernel = std::string(names.sysname) + " " + names.release;
  char date[64];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  machine.date = date;
  return machine;
}

std::map<std::string, Earlier> earlierMedians(const std::string& path) {
  std::map<std::string, Earlier> medians;
  std::ifstream file(path);
  if (!file) return medians;
  std::stringstream text;
  text << file.rdbuf();
  auto decoded = desk::decodeJson(text.str());
  const auto* document = std::get_if<desk::JsonDocument>(&decoded);
  if (document == nullptr) return medians;
  const desk::JsonValue* figures = document->root().member("figures");
  if (figures == nullptr) return medians;
  for (const desk::JsonValue& figure : figures->items()) {
    const desk::JsonValue* program = desk::memberOf(&figure, "program");
    if (program == nullptr || desk::numberOf(desk::memberOf(program, "samples")) == 0) continue;
    medians[textOf(desk::memberOf(&figure, "name"))] = {desk::numberOf(desk::memberOf(program, "median")),
                                                   desk::numberOf(desk::memberOf(&figure, "ratio"))};
  }
  return medians;
}

std::string markdownReport(const Machine& machine, const std::vector<Figure>& figures,
                           const std::map<std::string, Earlier>& earlier) {
  std::ostringstream out;
  out << "# Benchmark results\n\n"
      << "Measured from the host's side (requests written to the program's standard input, "
         "responses read from its standard output), each figure beside its limit in the same "
         "run and the same X server, rounds alternating. Ratio = program median / limit median. "
         "For rates the p99 column holds the slowest round.\n\n"
      << "| machine | |\n|---|---|\n"
      << "| CPU | " << machine.cpu << " |\n"
      << "| cores | " << machine.cores << " |\n"
      << "| memory | " << machine.memory << " |\n"
      << "| kernel | " << machine.kernel << " |\n"
      << "| date | " << machine.date << " |\n"
      << "| load average before / after | " << machine.loadBefore << " / " << machine.loadAfter
      << " |\n\n";
  if (std::atof(machine.loadBefore.c_str()) > machine.cores ||
      std::atof(machine.loadAfter.c_str()) > machine.cores) {
    out << "The machine was loaded: its load average was above its number of cores, so other "
           "work competed for the processors during this run. Latencies then carry scheduling "
           "delays on both sides, and the ratios move from round to round (see the ratio per "
           "round below).\n\n";
  }
  out << "| figure | unit | program median | program p99 | limit median | limit p99 | ratio | "
         "target | met |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const Figure& figure : figures) {
    const auto ratio = ratioOf(figure);
    const auto met = targetMet(figure);
    out << "| " << figure.name << " | " << figure.unit << " | "
        << cell(figure.program, figure.higherIsBetter, false) << " | "
        << cell(figure.program, figure.higherIsBetter, true) << " | "
        << cell(figure.limit, figure.higherIsBetter, false) << " | "
        << cell(figure.limit, figure.higherIsBetter, true) << " | "
        << (ratio ? fixed(*ratio) : "—") << " | " << targetText(figure) << " | "
        << (met ? (*met ? "yes" : "**no**") : "—") << " |\n";
  }
  bool rounds = false;
  for (const Figure& figure : figures) {
    if (figure.roundRatios.empty()) continue;
    if (!rounds) {
      out << "\n## Ratio per round\n\n"
          << "Each round measures the program and its limit back to back; on a loaded machine "
             "the spread shows how far the load moved a round.\n\n"
          << "| figure | rounds | lowest | median | highest | target |\n|---|---|---|---|---|---|\n";
    }
    rounds = true;
    std::vector<double> sorted = figure.roundRatios;
    std::sort(sorted.begin(), sorted.end());
    out << "| " << figure.name << " | " << sorted.size() << " | " << fixed(sorted.front()) << " | "
        << fixed(summarize(sorted, false).median) << " | " << fixed(sorted.back()) << " | "
        << targetText(figure) << " |\n";
  }
  out << "\n## Request path: leaders and followers (program) and a thread per request\n\n"
      << "| figure | unit | leaders and followers median | thread per request median | "
         "thread per request / limit |\n|---|---|---|---|---|\n";
  for (const Figure& figure : figures) {
    if (figure.threadPerRequest.empty()) continue;
    const Summary naive = summarize(figure.threadPerRequest, figure.higherIsBetter);
    std::string naiveRatio = "—";
    if (!figure.limit.empty()) {
      naiveRatio = fixed(naive.median / summarize(figure.limit, figure.higherIsBetter).median);
    }
    out << "| " << figure.name << " | " << figure.unit << " | "
        << cell(figure.program, figure.higherIsBetter, false) << " | " << fixed(naive.median)
        << " | " << naiveRatio << " |\n";
  }
  bool minimal = false;
  for (const Figure& figure : figures) {
    if (figure.minimalProcess.empty()) continue;
    if (!minimal) {
      out << "\n## Pointer figures beside a minimal process on the same pipes\n\n"
          << "The minimal process reads a line, makes the same X call (and sync) on its own "
             "connection and writes the line back, single-threaded: the host, that process and "
             "the X server wake each other in the same chain as with the program.\n\n"
          << "| figure | unit | program median | minimal process median | program / minimal "
             "process |\n|---|---|---|---|---|\n";
    }
    minimal = true;
    const Summary floor = summarize(figure.minimalProcess, figure.higherIsBetter);
    out << "| " << figure.name << " | " << figure.unit << " | "
        << cell(figure.program, figure.higherIsBetter, false) << " | " << fixed(floor.median)
        << " | " << fixed(summarize(figure.program, figure.higherIsBetter).median / floor.median)
        << " |\n";
  }
  if (!earlier.empty()) {
    out << "\n## Before and after the changes to the program\n\n"
        << "The earlier build was measured by the same benchmark in a run of its own, beside "
           "its own limits; the ratios are the figures to compare, the medians move with the "
           "machine's load.\n\n"
        << "| figure | unit | before: median | before: ratio | after: median | after: ratio "
           "|\n|---|---|---|---|---|---|\n";
    for (const Figure& figure : figures) {
      const auto found = earlier.find(figure.name);
      if (found == earlier.end()) continue;
      const auto ratio = ratioOf(figure);
      out << "| " << figure.name << " | " << figure.unit << " | " << fixed(found->second.median)
          << " | " << (found->second.ratio != 0 ? fixed(found->second.ratio) : "—") << " | "
          << cell(figure.program, figure.higherIsBetter, false) << " | "
          << (ratio ? fixed(*ratio) : "—") << " |\n";
    }
  }
  bool notes = false;
  for (const Figure& figure : figures) {
    if (figure.note.empty()) continue;
    if (!notes) out << "\n## Notes\n\n";
    notes = true;
    out << "- " << figure.name << ": " << figure.note << "\n";
  }
  return out.str();
}

std::string jsonReport(const Machine& machine, const std::vector<Figure>& figures) {
  std::ostringstream out;
  out << "{\"machine\":{\"cpu\":" << jsonText(machine.cpu) << ",\"cores\":" << machine.cores
      << ",\"memory\":" << jsonText(machine.memory) << ",\"kernel\":" << jsonText(machine.kernel)
      << ",\"date\":" << jsonText(machine.date) << ",\"loadBefore\":" << jsonText(machine.loadBefore)
      << ",\"loadAfter\":" << jsonText(machine.loadAfter) << "},\n\"figures\":[";
  bool first = true;
  for (const Figure& figure : figures) {
    out << (first ? "\n" : ",\n");
    first = false;
    out << "{\"name\":" << jsonText(figure.name) << ",\"unit\":" << jsonText(figure.unit)
        << ",\"higherIsBetter\":" << (figure.higherIsBetter ? "true" : "false")
        << ",\"program\":" << summaryJson(figure.program, figure.higherIsBetter);
    if (!figure.limit.empty()) out << ",\"limit\":" << summaryJson(figure.limit, figure.higherIsBetter);
    if (!figure.minimalProcess.empty()) {
      out << ",\"minimalProcess\":" << summaryJson(figure.minimalProcess, figure.higherIsBetter);
    }
    if (!figure.threadPerRequest.empty()) {
      out << ",\"threadPerRequest\":" << summaryJson(figure.threadPerRequest, figure.higherIsBetter);
    }
    if (const auto ratio = ratioOf(figure)) out << ",\"ratio\":" << jsonNumber(*ratio);
    out << ",\"target\":" << jsonText(targetText(figure));
    if (const auto met = targetMet(figure)) out << ",\"met\":" << (*met ? "true" : "false");
    if (!figure.note.empty()) out << ",\"note\":" << jsonText(figure.note);
    out << "}";
  }
  out << "\n]}\n";
  return out.str();
}
