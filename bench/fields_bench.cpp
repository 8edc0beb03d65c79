// deskhand_fields_bench: texts typed into a real text field (GTK 3 or Qt 5,
// tests/wayland/text_field.py) from the host's side, timed from the request
// to the field holding the whole text, and compared character by character.
// Run it in any Wayland world that gives deskhand its input, e.g.
//   tests/gnome-session.sh [--shell EXTENSION] -- deskhand_fields_bench
//   tests/kde-session.sh --authorize DESKHAND -- deskhand_fields_bench
//
//   deskhand_fields_bench [--kind gtk|qt] [--runs N]
//
// Prints a Markdown table (one row per run) on standard output; exits 1 when
// a text arrived wrong or the user's clipboard did not come back.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "support/deskhand_process.h"
#include "support/requests.h"
#include "support/text_field.h"
#include "support/texts.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// About 700 characters of Russian prose, every one outside the `us` layout
// but the spaces and punctuation.
constexpr const char* kRussianParagraph =
    "Вечером над рекой поднимался туман, и старый паромщик, как всегда, зажигал фонарь на "
    "причале. Он знал каждую волну этой реки, помнил, как она разливалась весной и как "
    "мелела к концу лета, когда дети переходили её вброд, держа над головой корзины с "
    "яблоками. Приезжие спрашивали его о дороге в город, и он отвечал неторопливо, "
    "подробно, будто сам давно туда собирался, но так и не собрался. В деревне говорили, "
    "что паромщик не уезжает потому, что ждёт письма, которое пришло бы только сюда, и "
    "никуда больше. Сам он смеялся и говорил, что река его держит крепче любого письма. "
    "Когда туман густел, он садился на скамью, слушал, как скрипят канаты, и считал огни "
    "на том берегу: их становилось всё меньше с каждым годом.";

// A pool of ~190 characters: ASCII, Latin-1 letters, Cyrillic, Greek, symbols.
std::u32string randomPool() {
  std::u32string pool;
  for (char32_t c = 0x21; c < 0x7F; ++c) pool += c;
  for (char32_t c = 0xC0; c <= 0xFF; ++c) {
    if (c != 0xD7 && c != 0xF7) pool += c;
  }
  for (char32_t c = 0x430; c < 0x450; ++c) pool += c;
  for (char32_t c = 0x3B1; c <= 0x3C9; ++c) {
    if (c != 0x3C2) pool += c;
  }
  pool += U"€£¥§©®°±µ¶«»–—…•™→←↑↓∞≈≠≤≥√";
  return pool;
}

std::string randomText(size_t length, unsigned seed) {
  const std::u32string pool = randomPool();
  std::mt19937 generator(seed);
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    desk::appendUtf8(text, i % 8 == 7 ? U' ' : pool[pick(generator)]);
  }
  return text;
}

// Characters not where they belong, and those missing or added.
size_t wrongCharacters(const std::string& expected, const std::string& got) {
  const std::u32string want = codePoints(expected);
  const std::u32string have = codePoints(got);
  const size_t common = std::min(want.size(), have.size());
  size_t wrong = std::max(want.size(), have.size()) - common;
  for (size_t i = 0; i < common; ++i) wrong += want[i] != have[i] ? 1 : 0;
  return wrong;
}

struct Measured {
  double charactersPerSecond = 0;
  size_t wrong = 0;
};

Measured typeInto(DeskhandProcess& deskhand, TextField& field, int64_t id, const std::string& text) {
  field.clear();
  const Clock::time_point start = Clock::now();
  deskhand.request(id, typeRequest(text), milliseconds(300000));
  const bool whole = field.waitFor(text, milliseconds(60000));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t characters = codePoints(text).size();
  return {whole ? static_cast<double>(characters) / seconds : 0, wrongCharacters(text, field.text())};
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = "gtk";
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--kind") == 0) kind = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  DeskhandProcess deskhand;
  if (!deskhand.started() || !deskhand.request(1, R"({"commandText":"AreWeAwake"})")) {
    std::fprintf(stderr, "fields bench: deskhand did not start\n");
    return 2;
  }
  TextField field(kind, "wayland", "fields-bench");
  const std::string copied = "the user's own copy ✓";
  if (!field.ready() || !field.copy(copied)) {
    std::fprintf(stderr, "fields bench: the %s field did not start: %s\n", kind.c_str(),
                 field.stderrText().c_str());
    return 2;
  }
  std::printf("| text (%s field) | run | characters/s | wrong |\n|---|---:|---:|---:|\n",
              kind.c_str());
  int64_t id = 2;
  size_t wrongInAll = 0;
  for (int run = 1; run <= runs; ++run) {
    const struct {
      const char* name;
      std::string text;
    } cases[] = {{"Russian paragraph", kRussianParagraph},
                 {"1,000 random characters", randomText(1000, static_cast<unsigned>(run))}};
    for (const auto& c : cases) {
      const Measured measured = typeInto(deskhand, field, id++, c.text);
      wrongInAll += measured.wrong;
      std::printf("| %s | %d | %.0f | %zu |\n", c.name, run, measured.charactersPerSecond,
                  measured.wrong);
      std::fflush(stdout);
    }
  }
  const std::string clipboard = field.clipboardOnceItIs(copied).value_or("(no answer)");
  std::printf("\nthe user's clipboard afterwards: %s\n", clipboard == copied ? "theirs" : clipboard.c_str());
  return wrongInAll == 0 && clipboard == copied ? 0 : 1;
}
