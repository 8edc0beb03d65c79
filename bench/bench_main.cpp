// deskhand_bench: measures deskhand from the host's side and, in the same run
// and on the same X server, the limit of the same work. Run it inside a
// private X world with a window manager (scripts/bench.sh does).
//
//   deskhand_bench [--smoke] [--only GROUP]... [--out DIR] [--earlier FILE] [--program PATH]
//     --program: another build of deskhand to measure (an earlier one, for before/after)
//     GROUP: request, pointer, typing, window, concurrency, apps (app-rates: only its rates)
//   deskhand_bench --echo        the line echo that serves as the pipe limit
//   deskhand_bench --x-echo warp|query|click
//                                the echo making one X call per line: the floor of a pointer
//                                request's chain of wake-ups
#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_session.h"
#include "base/utf8.h"
#include "desktop/capabilities.h"
#include "pipe_child.h"
#include "report.h"
#include "support/text_apps.h"
#include "support/x_recorder.h"
#include "x_limits.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
  int pipelined = 100000;
  int pipelinedRounds = 7;
  int pingPong = 500;
  int pingPongRounds = 10;
  int mouse = 100;
  int mouseRounds = 14;
  int asciiChars = 2000;
  int asciiRounds = 6;
  int mappedChars = 200;
  int mappedRounds = 2;  // each round types for seconds
  int windowClients = 20;
  int window = 50;
  int windowRounds = 10;
  int concurrent = 200;
  int concurrentRounds = 2;
  int burst = 1000;
  int appChars = 20000;  // mapped characters per application, across the layouts
  int appChunk = 1000;
  int paragraphRounds = 3;
};

Counts smokeCounts() {
  Counts counts;
  counts.pipelined = 200;
  counts.pipelinedRounds = 1;
  counts.pingPong = 20;
  counts.pingPongRounds = 1;
  counts.mouse = 10;
  counts.mouseRounds = 1;
  counts.asciiChars = 20;
  counts.asciiRounds = 1;
  counts.mappedChars = 5;
  counts.mappedRounds = 1;
  counts.windowClients = 3;
  counts.window = 5;
  counts.windowRounds = 1;
  counts.concurrent = 10;
  counts.concurrentRounds = 1;
  counts.burst = 20;
  counts.appChars = 50;
  counts.appChunk = 10;
  counts.paragraphRounds = 1;
  return counts;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string requestLine(int64_t id, const std::string& command) {
  return "{\"id\":" + std::to_string(id) + ",\"signal\":-1,\"cmd\":" + command + "}\n";
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

const std::string kAwake = R"({"commandText":"AreWeAwake"})";

// A driven child: deskhand, the thread-per-request build, or the echo.
struct Side {
  std::string label;
  std::unique_ptr<PipeChild> child{};
  int64_t nextId = 1;
};

std::unique_ptr<PipeChild> startChild(const std::string& binary) {
  auto child = std::make_unique<PipeChild>(std::vector<std::string>{binary});
  if (!child->started()) {
    std::cerr << "bench: cannot start " << binary << "\n";
    std::exit(1);
  }
  return child;
}

std::unique_ptr<PipeChild> startEcho(const std::string& self) {
  auto child = std::make_unique<PipeChild>(std::vector<std::string>{self, "--echo"});
  if (!child->started()) std::exit(1);
  return child;
}

std::unique_ptr<PipeChild> startXEcho(const std::string& self, const std::string& action) {
  auto child = std::make_unique<PipeChild>(std::vector<std::string>{self, "--x-echo", action});
  if (!child->started()) std::exit(1);
  return child;
}

// The minimal process: one X call of `action` on its own connection per line,
// then the line echoed.
int runXEcho(const std::string& action) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const std::map<std::string, std::function<void()>> actions = {
      {"warp", [display] { warpAndSync(display, 1); }},
      {"query", [display] { queryPointer(display, 1); }},
      {"click", [display] { clickAndSync(display, 1); }},
  };
  const auto found = actions.find(action);
  if (found == actions.end()) return 2;
  const int status = runLineEcho(found->second);
  XCloseDisplay(display);
  return status;
}

// Microseconds from writing each request to reading its response, one at a time.
std::vector<double> pingPong(Side& side, const std::function<std::string(int)>& command,
                             int count) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string line = requestLine(side.nextId++, command(i));
    const auto start = Clock::now();
    side.child->write(line);
    if (!side.child->readLine()) {
      std::cerr << "bench: " << side.label << " stopped answering\n";
      std::exit(1);
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

// Requests per second with all `count` requests written at once.
double pipelined(Side& side, const std::string& command, int count) {
  std::string batch;
  for (int i = 0; i < count; ++i) batch += requestLine(side.nextId++, command);
  const auto start = Clock::now();
  std::thread writer([&] { side.child->write(batch); });
  const bool complete = side.child->skipLines(static_cast<std::size_t>(count));
  const double seconds = secondsSince(start);
  writer.join();
  if (!complete) {
    std::cerr << "bench: " << side.label << " stopped answering\n";
    std::exit(1);
  }
  return count / seconds;
}

// Seconds until all `count` requests written at once are answered.
double allAnswered(Side& side, const std::string& command, int count) {
  const auto start = Clock::now();
  std::string batch;
  for (int i = 0; i < count; ++i) batch += requestLine(side.nextId++, command);
  side.child->write(batch);
  side.child->skipLines(static_cast<std::size_t>(count));
  return secondsSince(start);
}

std::vector<double> pairwiseSum(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> sum;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum.push_back(a[i] + b[i]);
  return sum;
}

void append(std::vector<double>& to, const std::vector<double>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

double medianOf(const std::vector<double>& samples) { return summarize(samples, false).median; }

// The ratio of one round: program median / limit median.
void addRoundRatio(Figure& figure, const std::vector<double>& program,
                   const std::vector<double>& limit) {
  const double limitMedian = medianOf(limit);
  if (!program.empty() && limitMedian > 0) figure.roundRatios.push_back(medianOf(program) / limitMedian);
}

std::vector<char32_t> codePointsOf(const std::string& text) {
  std::vector<char32_t> out;
  for (std::string_view rest(text); !rest.empty();) out.push_back(desk::takeCodePoint(rest));
  return out;
}

std::string utf8Of(const std::vector<char32_t>& codePoints) {
  std::string out;
  for (const char32_t c : codePoints) desk::appendUtf8(out, c);
  return out;
}

// Characters of `expected` that arrived, in order: the longest common
// subsequence of what was sent and what the recording client decoded.
int arrivedCorrect(const std::string& expected, const std::string& typed) {
  const auto a = codePointsOf(expected);
  const auto b = codePointsOf(typed);
  std::vector<int> row(b.size() + 1, 0), previous(b.size() + 1, 0);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = a[i - 1] == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], row[j - 1]);
    }
    std::swap(row, previous);
  }
  return previous[b.size()];
}

std::string lowerCaseText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  return text;
}

std::string mixedAsciiText(int count) {
  std::string text;
  unsigned state = 12345;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    text += static_cast<char>(0x20 + (state >> 16) % 95);
  }
  return text;
}

std::vector<char32_t> mappedText(int count) {
  // Greek, Cyrillic, Latin letters with accents, CJK: none on the keyboard.
  static constexpr char32_t kRanges[][2] = {
      {0x3B1, 0x3C9}, {0x430, 0x44F}, {0xE0, 0xFF}, {0x4E00, 0x4E40}};
  std::vector<char32_t> text;
  for (int i = 0; text.size() < static_cast<std::size_t>(count); ++i) {
    const auto& range = kRanges[i % 4];
    const char32_t c = range[0] + static_cast<char32_t>((i * 5) % (range[1] - range[0]));
    if (c == 0xF7) continue;  // the division sign: on no layout's letter keys, but keep to letters
    if (!text.empty() && text.back() == c) continue;
    text.push_back(c);
  }
  return text;
}

// Characters no layout measured here has all of: Latin letters with
// diacritics, Greek, Cyrillic, CJK, emoji (a few hundred).
std::vector<char32_t> placedPool() {
  std::vector<char32_t> pool;
  const auto add = [&pool](char32_t first, char32_t last) {
    for (char32_t c = first; c <= last; ++c) pool.push_back(c);
  };
  add(0xC0, 0xD6);
  add(0xD8, 0xF6);
  add(0xF8, 0x17F);
  add(0x391, 0x3A1);
  add(0x3A3, 0x3A9);
  add(0x3B1, 0x3C9);
  add(0x410, 0x44F);
  add(0x4E00, 0x4E1F);
  add(0x1F600, 0x1F60F);
  return pool;
}

std::string randomText(const std::vector<char32_t>& pool, int count, unsigned seed) {
  std::vector<char32_t> text;
  unsigned state = seed;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    text.push_back(pool[(state >> 8) % pool.size()]);
  }
  return utf8Of(text);
}

constexpr const char* kRussian =
    "Мороз и солнце; день чудесный! Ещё ты дремлешь, друг прелестный. Пора, красавица, "
    "проснись: открой сомкнуты негой взоры навстречу северной Авроры, звездою севера явись! "
    "Вечор, ты помнишь, вьюга злилась, на мутном небе мгла носилась; луна, как бледное пятно, "
    "сквозь тучи мрачные желтела, и ты печальная сидела, а нынче погляди в окно: под голубыми "
    "небесами великолепными коврами, блестя на солнце, снег лежит; прозрачный лес один "
    "чернеет, и ель сквозь иней зеленеет, и речка подо льдом блестит. ";
constexpr const char* kGreek =
    "Στην αρχή ήταν ο λόγος, και ο λόγος ήταν μαζί με τον Θεό. Όλα έγιναν δι' αυτού, και "
    "χωρίς αυτόν δεν έγινε ούτε ένα από όσα έγιναν. Μέσα του ήταν ζωή, και η ζωή ήταν το φως "
    "των ανθρώπων. Το φως φέγγει μέσα στο σκοτάδι, και το σκοτάδι δεν το κατέλαβε. Ήρθε ένας "
    "άνθρωπος σταλμένος από τον Θεό, που το όνομά του ήταν Ιωάννης. Αυτός ήρθε για μαρτυρία. ";

struct Bench {
  Counts counts;
  std::string self;
  Side program{"deskhand"};
  Side naive{"thread per request"};
  Side echo{"echo"};
  Display* display = nullptr;
  std::vector<Figure> figures;

  Figure& add(Figure figure) {
    figures.push_back(std::move(figure));
    std::cerr << "bench: measuring " << figures.back().name << "\n";
    return figures.back();
  }

  void warmUp() {
    for (Side* side : {&program, &naive, &echo}) pingPong(*side, [](int) { return kAwake; }, 200);
  }

  void requestOverhead() {
    Figure& rate = add({"AreWeAwake pipelined", "requests/s", true});
    rate.targetRatio = 0.25;
    for (int round = 0; round < counts.pipelinedRounds; ++round) {
      // Rounds alternate which side goes first, so both see the same load.
      double limit = 0;
      if (round % 2 == 1) limit = pipelined(echo, kAwake, counts.pipelined);
      const double measured = pipelined(program, kAwake, counts.pipelined);
      if (round % 2 == 0) limit = pipelined(echo, kAwake, counts.pipelined);
      rate.program.push_back(measured);
      rate.limit.push_back(limit);
      rate.roundRatios.push_back(measured / limit);
      rate.threadPerRequest.push_back(pipelined(naive, kAwake, counts.pipelined));
    }
    Figure& latency = add({"AreWeAwake ping-pong", "µs", false});
    latency.targetRatio = 1.3;
    const auto awake = [](int) { return kAwake; };
    for (int round = 0; round < counts.pingPongRounds; ++round) {
      std::vector<double> limit;
      if (round % 2 == 1) limit = pingPong(echo, awake, counts.pingPong);
      const std::vector<double> measured = pingPong(program, awake, counts.pingPong);
      append(latency.threadPerRequest, pingPong(naive, awake, counts.pingPong));
      if (round % 2 == 0) limit = pingPong(echo, awake, counts.pingPong);
      append(latency.program, measured);
      append(latency.limit, limit);
      addRoundRatio(latency, measured, limit);
    }
  }

  // A ping-pong figure whose limit is an in-process loop plus the echo's round
  // trip; `action` names the X call for the minimal process measured beside it.
  void pointerFigure(const std::string& name, const std::function<std::string(int)>& command,
                     const std::function<std::vector<double>(int)>& inProcess,
                     const std::string& action) {
    Figure& figure = add({name, "µs", false});
    figure.targetRatio = 1.3;
    Side minimal{"minimal process", startXEcho(self, action)};
    pingPong(minimal, command, 20);  // its connection opens first
    for (int round = 0; round < counts.mouseRounds; ++round) {
      append(figure.minimalProcess, pingPong(minimal, command, counts.mouse));
      std::vector<double> limit;
      const auto limitRound = [&] {
        const auto work = inProcess(counts.mouse);
        limit = pairwiseSum(work, pingPong(echo, command, counts.mouse));
      };
      if (round % 2 == 1) limitRound();
      const std::vector<double> measured = pingPong(program, command, counts.mouse);
      if (round % 2 == 0) limitRound();
      append(figure.program, measured);
      append(figure.limit, limit);
      addRoundRatio(figure, measured, limit);
    }
  }

  void pointer() {
    pointerFigure(
        "MoveMouse ping-pong",
        [](int i) {
          return R"({"commandText":"MoveMouse","x":)" + std::to_string(100 + i % 500) +
                 ",\"y\":" + std::to_string(200 + i % 300) + "}";
        },
        [this](int n) { return warpAndSync(display, n); }, "warp");
    pointerFigure(
        "GetMousePos ping-pong", [](int) { return std::string(R"({"commandText":"GetMousePos"})"); },
        [this](int n) { return queryPointer(display, n); }, "query");
    pointerFigure(
        "MouseClick ping-pong",
        [](int) { return std::string(R"({"commandText":"MouseClick","button":"left","double":"false"})"); },
        [this](int n) { return clickAndSync(display, n); }, "click");
  }

  // Types `text` once through the program and once in process per round into
  // the recording client, checking what arrived.
  void typingFigure(Figure& figure, const std::string& text,
                    const std::function<double()>& limitRound, Figure* correct) {
    XRecorder recorder;
    if (!recorder.ready()) {
      figure.note = "the recording client could not take the focus; not measured";
      return;
    }
    const auto characters = static_cast<double>(codePointsOf(text).size());
    const std::string command = R"({"commandText":"TypeStr","string":)" + jsonString(text) + "}";
    int programShort = 0, limitShort = 0;
    const auto programRound = [&] {
      recorder.clear();
      const auto start = Clock::now();
      pingPong(program, [&](int) { return command; }, 1);
      figure.program.push_back(characters / secondsSince(start));
      recorder.waitForText(text, std::chrono::milliseconds(3000));
      const int arrived = arrivedCorrect(text, recorder.typedText());
      programShort += static_cast<int>(characters) - arrived;
      if (correct) correct->program.push_back(arrived);
    };
    const auto inProcessRound = [&] {
      recorder.clear();
      figure.limit.push_back(characters / limitRound());
      recorder.waitForText(text, std::chrono::milliseconds(3000));
      const int arrived = arrivedCorrect(text, recorder.typedText());
      limitShort += static_cast<int>(characters) - arrived;
      if (correct) correct->limit.push_back(arrived);
    };
    for (int round = 0; round < (correct ? counts.mappedRounds : counts.asciiRounds); ++round) {
      if (round % 2 == 1) inProcessRound();
      programRound();
      if (round % 2 == 0) inProcessRound();
    }
    figure.note = "characters missing or wrong over all rounds: program " +
                  std::to_string(programShort) + ", limit " + std::to_string(limitShort);
  }

  void typing() {
    const std::string lower = lowerCaseText(counts.asciiChars);
    Figure& lowerFigure = add({"TypeStr lower-case ASCII", "characters/s", true});
    lowerFigure.targetRatio = 0.9;
    typingFigure(lowerFigure, lower, [&] { return typeAsciiInProcess(display, lower); }, nullptr);

    const std::string mixed = mixedAsciiText(counts.asciiChars);
    Figure& mixedFigure = add({"TypeStr mixed ASCII", "characters/s", true});
    mixedFigure.targetRatio = 0.9;
    typingFigure(mixedFigure, mixed, [&] { return typeAsciiInProcess(display, mixed); }, nullptr);

    const std::vector<char32_t> mapped = mappedText(counts.mappedChars);
    const std::string mappedUtf8 = utf8Of(mapped);
    Figure& rate = add({"TypeStr non-ASCII", "characters/s", true});
    // 11 ms per character at most.
    rate.targetAbsolute = 1000.0 / 11.0;
    Figure correct{"TypeStr non-ASCII arrived correct", "characters", true};
    correct.targetAbsolute = static_cast<double>(mapped.size());
    typingFigure(rate, mappedUtf8, [&] { return typeMappedInProcess(display, mapped, 7.0); },
                 &correct);
    figures.push_back(std::move(correct));
  }

  void activeWindow() {
    Figure& figure = add({"GetActiveBoundingRect, 20 clients", "µs", false});
    if (counts.windowClients != 20) figure.name = "GetActiveBoundingRect, " + std::to_string(counts.windowClients) + " clients";
    figure.targetRatio = 1.5;
    ClientWindows clients(counts.windowClients, 777777);
    KeptWindowReader reader;
    if (!clients.ready() || !reader.ready()) {
      figure.note = "the window manager did not list and activate the client windows (" +
                    clients.status() + "); not measured";
      return;
    }
    const auto command = [](int) { return std::string(R"({"commandText":"GetActiveBoundingRect"})"); };
    // What a connection of its own would cost each query: the program keeps one.
    Figure connections{"Xlib connection opened and closed, in process", "µs", false};
    connections.note = "for comparison with GetActiveBoundingRect: what a connection per query would add";
    const auto answer = program.child ? pingPong(program, command, 1) : std::vector<double>{};
    const std::string line = requestLine(program.nextId++, command(0));
    program.child->write(line);
    const auto response = program.child->readLine().value_or("");
    const auto rect = reader.activeRect();
    figure.note = "program answered " + response + "; kept connection read x " +
                  std::to_string(rect[0]) + ", y " + std::to_string(rect[1]) + ", w " +
                  std::to_string(rect[2]) + ", h " + std::to_string(rect[3]) +
                  "; limit includes the echo round trip";
    for (int round = 0; round < counts.windowRounds; ++round) {
      append(figure.program, pingPong(program, command, counts.window));
      std::vector<double> work;
      for (int i = 0; i < counts.window; ++i) {
        const auto start = Clock::now();
        reader.activeRect();
        work.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      append(figure.limit, pairwiseSum(work, pingPong(echo, command, counts.window)));
      append(connections.limit, openAndCloseDisplay(counts.window / 4 + 1));
    }
    figures.push_back(std::move(connections));  // `figure` is not used past this point
  }

  // How many connections the program opens once each kind of request has run
  // once: none, whatever the requests (connect() counted by a preloaded shim).
  void connections() {
    Figure& figure = add({"connect() calls over 1,000 mixed requests, after the first of each kind",
                          "calls", false});
    figure.targetAbsolute = 0;
    if (DESKHAND_SANITIZED) {
      figure.note = "not measured: a sanitizer's runtime must be the first library loaded";
      return;
    }
    const std::string log = "/tmp/deskhand-connects." + std::to_string(getpid());
    std::remove(log.c_str());
    Side counted{"counted", std::make_unique<PipeChild>(std::vector<std::string>{
                                "/usr/bin/env", std::string("LD_PRELOAD=") + DESKHAND_CONNECT_COUNTER,
                                "DESKHAND_CONNECT_LOG=" + log, DESKHAND_BINARY})};
    if (!counted.child->started()) {
      figure.note = "the counted program did not start";
      return;
    }
    const std::vector<std::string> mixed = {
        R"({"commandText":"MoveMouse","x":300,"y":300})", R"({"commandText":"GetMousePos"})",
        R"({"commandText":"GetScreenSize"})", R"({"commandText":"GetActiveBoundingRect"})",
        R"({"commandText":"KeyToggle","key":"shift","down":"down"})",
        R"({"commandText":"KeyToggle","key":"shift","down":"up"})",
        R"({"commandText":"TypeStr","string":"a"})", R"({"commandText":"TypeStr","string":"é"})",
        R"({"commandText":"ScrollMouse","magnitude":1,"direction":"down"})",
        R"({"commandText":"MouseToggle","down":"up","button":"left"})"};
    const auto countSoFar = [&log] {
      std::error_code error;
      const auto size = std::filesystem::file_size(log, error);
      return error ? 0.0 : static_cast<double>(size);
    };
    for (const std::string& command : mixed) pingPong(counted, [&](int) { return command; }, 1);
    const double first = countSoFar();
    pingPong(counted, [&](int i) { return mixed[static_cast<std::size_t>(i) % mixed.size()]; }, 1000);
    figure.program.push_back(countSoFar() - first);
    figure.note = "the first request of each kind opened " + std::to_string(static_cast<int>(first));
    counted.child.reset();
    std::remove(log.c_str());
  }

  // Switches the layout; each round starts from a keyboard map without
  // placements, so reuse from an earlier round does not flatter it.
  static bool layout(const std::string& setxkbmapArgs) {
    return std::system(("setxkbmap " + setxkbmapArgs).c_str()) == 0;
  }

  // Empties `app` (Chromium on Escape, which the page handles) and focuses it.
  bool prepare(TextApp& app) {
    if (!app.activate()) return false;
    if (app.text() == "") return true;
    if (std::string(app.name()) == "chromium") {
      pingPong(program, [](int) { return std::string(R"({"commandText":"KeyToggle","key":"escape","down":"down"})"); }, 1);
      pingPong(program, [](int) { return std::string(R"({"commandText":"KeyToggle","key":"escape","down":"up"})"); }, 1);
    }
    return app.clear();
  }

  // Types `text` into `app`; the characters that arrived correct, the
  // seconds until the response and until the text was read back.
  struct Typed {
    bool prepared = false;  // focused and emptied; nothing typed otherwise
    int correct = 0;
    double typing = 0;
    double arrived = 0;
  };
  Typed typeInto(TextApp& app, const std::string& text) {
    Typed typed;
    if (!prepare(app)) {
      std::cerr << "bench: " << app.name() << " could not be focused and emptied; held '"
                << app.text().value_or("?").substr(0, 80) << "'\n";
      return typed;
    }
    typed.prepared = true;
    const std::string command = R"({"commandText":"TypeStr","string":)" + jsonString(text) + "}";
    const auto start = Clock::now();
    pingPong(program, [&](int) { return command; }, 1);
    typed.typing = secondsSince(start);
    app.waitForText(text, std::chrono::milliseconds(30000));
    typed.arrived = secondsSince(start);
    typed.correct = arrivedCorrect(text, app.text().value_or(""));
    return typed;
  }

  // Typing that needs placed keysyms, into Chromium and xterm.
  void appTyping(bool wrongCounts, bool typingRates) {
    WindowManager windowManager;
    TextApp chromium(TextApp::Kind::chromium);
    TextApp xterm(TextApp::Kind::xterm);
    if (!windowManager.ready() || !chromium.ready() || !xterm.ready()) {
      Figure& figure = add({"typing into applications", "characters", true});
      figure.note = std::string(!windowManager.ready() ? "the window manager" :
                                !chromium.ready()      ? "Chromium"
                                                       : "xterm") +
                    " did not come up; not measured";
      return;
    }
    const std::vector<char32_t> pool = placedPool();
    const char* layouts[] = {"us", "de", "fr", "ru", "us -variant dvorak"};
    for (TextApp* app : {&chromium, &xterm}) {
      if (!wrongCounts) break;
      Figure& wrong = add({std::string("placed characters wrong, ") + app->name() + ", of " +
                               std::to_string(counts.appChars),
                           "characters", false});
      wrong.targetAbsolute = 0;
      int wrongCount = 0;
      int unprepared = 0;
      double seconds = 0;
      const int perLayout = counts.appChars / 5;
      unsigned seed = 7;
      for (const char* each : layouts) {
        layout(each);
        for (int done = 0; done < perLayout; done += counts.appChunk) {
          const std::string text = randomText(pool, counts.appChunk, seed++);
          const Typed typed = typeInto(*app, text);
          if (!typed.prepared) {
            ++unprepared;
            continue;
          }
          wrongCount += counts.appChunk - typed.correct;
          seconds += typed.typing;
          if (typed.correct != counts.appChunk) {
            const auto sent = codePointsOf(text);
            const auto got = codePointsOf(app->text().value_or(""));
            std::size_t at = 0;
            while (at < sent.size() && at < got.size() && sent[at] == got[at]) ++at;
            std::cerr << "bench: " << app->name() << " under " << each << ": "
                      << counts.appChunk - typed.correct << " wrong, " << got.size()
                      << " arrived; first difference at " << at;
            for (std::size_t i = at; i < at + 6 && i < sent.size(); ++i) {
              std::cerr << " U+" << std::hex << static_cast<unsigned>(sent[i]) << "/"
                        << (i < got.size() ? static_cast<unsigned>(got[i]) : 0) << std::dec;
            }
            std::cerr << "\n";
          }
        }
      }
      wrong.program.push_back(wrongCount);
      wrong.note = (unprepared > 0 ? std::to_string(unprepared) +
                                         " requests not made: the application was not ready; "
                                   : std::string()) +
                   std::to_string(counts.appChars) + " characters from a pool of " +
                   std::to_string(pool.size()) + ", " + std::to_string(counts.appChunk) +
                   " per request, " + std::to_string(perLayout) +
                   " under each of us, de, fr, ru, us dvorak; " +
                   std::to_string(static_cast<int>(counts.appChars / seconds)) +
                   " characters/s typed";
    }

    std::vector<char32_t> smallPool(pool.begin(), pool.begin() + 100);
    const struct {
      std::string name;
      std::string setxkbmap;
      std::string text;
      double target;
    } rateCases[] = {
        {"Russian paragraph on us into Chromium", "us", std::string(kRussian) + kRussian, 1000},
        {"Greek paragraph on de into Chromium", "de", std::string(kGreek) + kGreek, 1000},
        {"random text from a 100-character pool on us into Chromium", "us",
         randomText(smallPool, 1000, 4242), 300},
    };
    for (const auto& rate : rateCases) {
      if (!typingRates) break;
      Figure& figure = add({rate.name, "correct characters/s", true});
      figure.targetAbsolute = rate.target;
      const auto characters = static_cast<int>(codePointsOf(rate.text).size());
      int wrongCount = 0;
      double arrival = 0;
      for (int round = 0; round < counts.paragraphRounds; ++round) {
        layout(rate.setxkbmap);
        const Typed typed = typeInto(chromium, rate.text);
        wrongCount += characters - typed.correct;
        figure.program.push_back(typed.correct / typed.typing);
        arrival = std::max(arrival, typed.arrived);
      }
      figure.note = std::to_string(characters) + " characters per round, from a map without " +
                    "placements; wrong over all rounds: " + std::to_string(wrongCount) +
                    "; slowest round read back complete after " +
                    std::to_string(static_cast<int>(arrival * 1000)) + " ms";
    }
    layout("us");
  }

  // A request that holds its task for a second without using the display.
  static std::string holdOneSecond() { return R"({"commandText":"TypeStrDelay","string":"","cpm":1})"; }

  void concurrency(const std::string& programBinary, const std::string& naiveBinary) {
    Figure& together = add({"200 concurrent 1-second requests, all answered", "ms", false});
    if (counts.concurrent != 200) together.name = std::to_string(counts.concurrent) + " concurrent 1-second requests, all answered";
    together.note = "each request holds its task for 1 s (TypeStrDelay with an empty text), so "
                    "1000 ms is the floor";
    for (int round = 0; round < counts.concurrentRounds; ++round) {
      together.program.push_back(1000 * allAnswered(program, holdOneSecond(), counts.concurrent));
      together.threadPerRequest.push_back(
          1000 * allAnswered(naive, holdOneSecond(), counts.concurrent));
    }
    Figure& idle = add({"resident memory, idle", "MB", false});
    idle.targetAbsolute = 8;
    Figure& burst = add({"peak resident memory, burst of 1000 concurrent requests", "MB", false});
    if (counts.burst != 1000) burst.name = "peak resident memory, burst of " + std::to_string(counts.burst) + " concurrent requests";
    burst.targetAbsolute = 100;
    for (const auto& [binary, isProgram] :
         {std::pair{programBinary, true}, std::pair{naiveBinary, false}}) {
      Side fresh{"fresh", startChild(binary)};
      for (const char* command : {R"({"commandText":"AreWeAwake"})", R"({"commandText":"GetMousePos"})",
                                  R"({"commandText":"GetScreenSize"})"}) {
        pingPong(fresh, [&](int) { return std::string(command); }, 5);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto atRest = residentOf(fresh.child->pid()).value_or(Resident{});
      allAnswered(fresh, holdOneSecond(), counts.burst);
      const auto afterBurst = residentOf(fresh.child->pid()).value_or(Resident{});
      (isProgram ? idle.program : idle.threadPerRequest).push_back(atRest.currentKiB / 1024.0);
      (isProgram ? burst.program : burst.threadPerRequest).push_back(afterBurst.peakKiB / 1024.0);
    }
  }
};

std::string selfPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : "deskhand_bench";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--echo") return runLineEcho();
  if (args.size() == 2 && args[0] == "--x-echo") return runXEcho(args[1]);
  Bench bench;
  std::string outDir = ".";
  std::string earlier;
  std::vector<std::string> only;
  std::string programBinary = DESKHAND_BINARY;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--smoke") bench.counts = smokeCounts();
    else if (args[i] == "--out" && i + 1 < args.size()) outDir = args[++i];
    else if (args[i] == "--earlier" && i + 1 < args.size()) earlier = args[++i];
    else if (args[i] == "--only" && i + 1 < args.size()) only.push_back(args[++i]);
    else if (args[i] == "--program" && i + 1 < args.size()) programBinary = args[++i];
    else {
      std::cerr << "usage: deskhand_bench [--smoke] [--only GROUP]... [--out DIR] [--earlier results.json] [--program PATH]\n";
      return 2;
    }
  }
  testSession();
  // The same timer slack as the program, so the limit's pauses are the program's.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  bench.display = XOpenDisplay(nullptr);
  if (bench.display == nullptr) {
    std::cerr << "bench: no X display; run inside tests/x-session.sh --wm\n";
    return 1;
  }
  Machine machine = describeMachine();
  machine.loadBefore = loadAverage();
  bench.self = selfPath();
  const std::string naiveBinary = DESKHAND_THREAD_PER_REQUEST_BINARY;
  bench.program.child = startChild(programBinary);
  bench.naive.child = startChild(naiveBinary);
  bench.echo.child = startEcho(bench.self);

  const auto wanted = [&only](const char* group) {
    return only.empty() || std::find(only.begin(), only.end(), group) != only.end();
  };
  bench.warmUp();
  if (wanted("request")) bench.requestOverhead();
  if (wanted("pointer")) bench.pointer();
  // Before typing: every rewrite of the keyboard map makes a window manager
  // redo its key grabs, and openbox then lags for seconds.
  if (wanted("window")) bench.activeWindow();
  if (wanted("connections")) bench.connections();
  if (wanted("typing")) bench.typing();
  if (wanted("concurrency")) bench.concurrency(programBinary, naiveBinary);
  if (wanted("apps") || wanted("app-rates")) bench.appTyping(wanted("apps"), true);
  machine.loadAfter = loadAverage();

  const std::string markdown =
      markdownReport(machine, bench.figures, earlier.empty() ? std::map<std::string, Earlier>{}
                                                             : earlierMedians(earlier));
  std::ofstream(outDir + "/RESULTS.md") << markdown;
  std::ofstream(outDir + "/results.json") << jsonReport(machine, bench.figures);
  std::cout << markdown;
  return 0;
}
