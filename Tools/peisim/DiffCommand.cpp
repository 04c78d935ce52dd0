#include "DiffCommand.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <sstream>
#include <tuple>

#include <CLI/CLI.hpp>
#include <dtl/dtl.hpp>

#include "Account.h"
#include "FileIo/InputKinds.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "ScenarioRun.h"
#include "TraceFiles/StateDiff.h"
#include "TraceFiles/TraceReader.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

// One side of the comparison: its events and its account's lines.
struct Side {
  // name is the path as given, used to head the report. events is kept beside the rendered lines
  // because the boards are compared from the events themselves.
  std::string name;
  std::vector<Json> events;
  std::vector<std::string> flow;     // the account between the board and the summary
  std::vector<std::string> summary;  // the summary's lines up to the changes
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Load(const std::string& path, const std::string& backend, Side& side, std::string& error) {
  side.name = path;
  if (EndsWith(path, ".jsonl")) {
    std::string text;
    if (!fileio::ReadInputFile(path, fileio::kTraceInput, text, error)) return false;
    TraceRead trace = ReadTrace(text, path);
    if (!trace.error.empty()) {
      error = trace.error;
      return false;
    }
    if (!trace.complete) {
      error = path + ": the trace is incomplete (no final state event); there is no end state to compare";
      return false;
    }
    side.events = std::move(trace.events);
  } else {
    const sim::ScenarioRead read = sim::ReadScenarioFile(path);
    if (!read.scenario) {
      error = read.error;
      return false;
    }
    const BackendChoice choice = ChooseBackend(backend, *read.scenario);
    if (!choice.error.empty()) {
      error = choice.error;
      return false;
    }
    ScenarioRunResult run = RunScenarioOn(*read.scenario, choice.backend);
    if (!run.error.empty()) {
      error = "internal error of the simulator: " + run.error;
      return false;
    }
    side.events = std::move(run.events);
  }
  return true;
}

const Json* Find(const std::vector<Json>& events, const char* ev);

// What a trace of a real boot (`peisim observe`) cannot show, as its initial event says: kinds of
// event, CMOS bytes, and the board's keys it has no value for.
struct Unobserved {
  std::set<std::string> kinds;
  std::set<size_t> cmos;
  std::set<std::string> stateKeys;  // the keys its board has; nullopt-like when empty
  bool any = false;
};

Unobserved UnobservedOf(const Side& side) {
  Unobserved u;
  const Json* initial = Find(side.events, "initial");
  if (!initial || !initial->contains("scenario") || !(*initial)["scenario"].contains("observed")) return u;
  const Json& o = (*initial)["scenario"]["observed"];
  u.any = true;
  if (o.contains("events"))
    for (const Json& k : o["events"]) u.kinds.insert(k.get<std::string>());
  if (o.contains("cmos"))
    for (const Json& b : o["cmos"]) u.cmos.insert(b.get<size_t>());
  for (auto it = initial->begin(); it != initial->end(); ++it)
    if (it.key() != "ev" && it.key() != "scenario") u.stateKeys.insert(it.key());
  return u;
}

// Leaves out of a run what the other side, a real boot, could not see: so that the two compare in
// what both show.
void LeaveOut(Side& side, const Unobserved& u) {
  std::vector<Json> kept;
  for (Json& e : side.events) {
    const std::string ev = e["ev"].get<std::string>();
    if (u.kinds.count(ev)) continue;
    if (ev == "initial" || ev == "state" || ev == "boot") {
      std::vector<std::string> drop;
      for (auto it = e.begin(); it != e.end(); ++it)
        if (it.key() != "ev" && it.key() != "scenario" && it.key() != "boot" && !u.stateKeys.count(it.key())) drop.push_back(it.key());
      for (const std::string& k : drop) e.erase(k);
      if (e.contains("cmos") && e["cmos"].is_array())
        for (size_t b : u.cmos)
          if (b < e["cmos"].size()) e["cmos"][b] = 0;
    }
    kept.push_back(std::move(e));
  }
  side.events = std::move(kept);
}

void Render(Side& side) {
  AccountHeader header{side.name, "", "", "", ""};
  const std::vector<std::string> account = Lines(RenderAccount(header, side.events, false));
  size_t i = 0;
  while (i < account.size() && account[i] != "Board before the boot") i++;
  while (i < account.size() && !account[i].empty()) i++;  // the board block
  for (i++; i < account.size() && account[i] != "Summary"; i++) side.flow.push_back(account[i]);
  while (!side.flow.empty() && side.flow.back().empty()) side.flow.pop_back();
  for (i++; i < account.size() && account[i].rfind("  Changed", 0) != 0 && account[i].rfind("  Nothing changed", 0) != 0; i++)
    side.summary.push_back(account[i]);
}

// One line of the two accounts lined up: in both (' '), only in A, only in B, with its index in
// each account it is in.
struct DiffLine {
  char side;
  size_t a, b;
};

// The accounts' lines lined up by the shortest edit script between them (a standard diff).
std::vector<DiffLine> DiffLines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  dtl::Diff<std::string> diff(a, b);
  diff.onHuge();
  diff.compose();
  std::vector<DiffLine> out;
  size_t ia = 0, ib = 0;  // the next line of each account
  for (const auto& step : diff.getSes().getSequence()) {
    const char side = step.second.type == dtl::SES_COMMON ? ' ' : step.second.type == dtl::SES_DELETE ? 'A' : 'B';
    out.push_back({side, ia, ib});
    if (side != 'B') ia++;
    if (side != 'A') ib++;
  }
  return out;
}

// A stretch of lined-up lines to show: the changes and up to `context` common lines on each side.
struct Hunk {
  size_t begin, end;
};

std::vector<Hunk> Hunks(const std::vector<DiffLine>& lines, size_t context) {
  std::vector<Hunk> out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i].side == ' ') continue;
    const size_t begin = i > context ? i - context : 0;
    size_t last = i;  // the last changed line of the hunk
    for (size_t j = i + 1; j < lines.size() && j <= last + 2 * context + 1; j++)
      if (lines[j].side != ' ') last = j;
    const size_t end = std::min(lines.size(), last + context + 1);
    if (!out.empty() && begin <= out.back().end) out.back().end = end;
    else out.push_back({begin, end});
    i = last;
  }
  return out;
}

// The last event of a kind (a run of several boots has a state at the end of each).
const Json* Find(const std::vector<Json>& events, const char* ev) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->value("ev", "") == std::string(ev)) return &*it;
  return nullptr;
}

// The account's list of changes from one state to another: both states as a run's initial and
// final state.
std::vector<std::string> Changes(const Json& from, const Json& to) {
  // Works on copies, relabelled as the start and end of one run, so that RenderAccount's own
  // wording describes the differences between two boards. The scenario field is dropped because it
  // belongs to the run and not to the board.
  Json initial = from, final = to;
  initial["ev"] = "initial";
  final["ev"] = "state";
  initial.erase("scenario");
  final.erase("scenario");
  // A device on one board only is that, not a list of its registers.
  std::vector<std::string> out;
  if (initial.contains("devices") && final.contains("devices") && initial["devices"].is_object() && final["devices"].is_object()) {
    // The keys are gathered first and erased afterwards, since erasing while iterating would
    // invalidate the iterator. A device found only in A gives one line, "present -> absent", and
    // is then gone from both states, so the account does not list it again.
    std::vector<std::string> onlyA, onlyB;
    for (auto it = initial["devices"].begin(); it != initial["devices"].end(); ++it)
      if (!final["devices"].contains(it.key())) onlyA.push_back(it.key());
    for (auto it = final["devices"].begin(); it != final["devices"].end(); ++it)
      if (!initial["devices"].contains(it.key())) onlyB.push_back(it.key());
    for (const auto& k : onlyA) {
      out.push_back("    SMBus device " + k + ": present -> absent");
      initial["devices"].erase(k);
    }
    for (const auto& k : onlyB) {
      out.push_back("    SMBus device " + k + ": absent -> present");
      final["devices"].erase(k);
    }
  }
  const std::vector<std::string> account = Lines(RenderAccount({"", "", "", "", ""}, {initial, final}, false));
  bool in = false;
  // Takes the lines below the "Changed (" heading and leaves out the heading. When the account
  // says nothing changed, the device lines gathered above are still returned.
  for (const std::string& line : account) {
    if (line.rfind("  Nothing changed", 0) == 0) return out;
    if (line.rfind("  Changed (", 0) == 0) in = true;
    else if (in) out.push_back(line);
  }
  return out;
}

// The two final states with every difference that only repeats the inputs taken out: a device on
// one board only, and a leaf that differs between the boards but that neither run changed.
std::pair<Json, Json> WhatTheRunsDid(const Json& initialA, const Json& finalA, const Json& initialB, const Json& finalB) {
  Json a = finalA, b = finalB;
  if (a.contains("devices") && b.contains("devices") && a["devices"].is_object() && b["devices"].is_object()) {
    std::vector<std::string> onlyOne;
    for (auto it = a["devices"].begin(); it != a["devices"].end(); ++it)
      if (!b["devices"].contains(it.key())) onlyOne.push_back(it.key());
    for (auto it = b["devices"].begin(); it != b["devices"].end(); ++it)
      if (!a["devices"].contains(it.key())) onlyOne.push_back(it.key());
    for (const auto& k : onlyOne) {
      a["devices"].erase(k);
      b["devices"].erase(k);
    }
  }
  auto at = [](const Json& j, const Json::json_pointer& p) -> const Json* { return j.contains(p) ? &j.at(p) : nullptr; };
  auto same = [](const Json* x, const Json* y) { return x && y ? *x == *y : x == y; };
  for (const StateLeafChange& c : DiffStates(a, b)) {
    Json::json_pointer p;
    for (const auto& token : c.path) p /= token;
    if (!same(at(initialA, p), at(finalA, p)) || !same(at(initialB, p), at(finalB, p))) continue;  // a run changed it
    if (const Json* v = at(a, p)) b[p] = *v;
    else if (b.contains(p)) b[p.parent_pointer()].erase(p.back());
  }
  return {a, b};
}

}  // namespace

CLI::App* AddDiffCommand(CLI::App& app, DiffOptions& o) {
  CLI::App* cmd = app.add_subcommand(
      "diff", "Compare two runs, each a scenario (run here) or a trace (.jsonl, from 'run --trace'): every place where\n"
              "their traffic differs (lined up again after each), how each ended, the differences of the board before,\n"
              "and what the runs left differently after\n"
              "(exit 0 the same, 1 they differ, 2 bad usage or input)");
  cmd->add_option("A", o.a, "The first scenario or trace")->required();
  cmd->add_option("B", o.b, "The second scenario or trace")->required();
  cmd->add_option("--backend", o.backend, "The backend that runs the scenarios (as for run)")
      ->check(CLI::IsMember({"image", "volume", "host"}));
  cmd->add_option("--context", o.context, "Lines of the account shown around each difference")->check(CLI::Range(0, 50));
  return cmd;
}

int RunDiff(const DiffOptions& o, std::ostream& out, std::ostream& err) {
  Side a, b;
  std::string error;
  if (!Load(o.a, o.backend, a, error) || !Load(o.b, o.backend, b, error)) {
    err << "peisim: " << error << "\n";
    return 2;
  }
  bool differ = false;
  out << "peisim diff: A " << a.name << "\n             B " << b.name << "\n\n";
  // A trace of a real boot: the other run is compared in what the real boot shows.
  const Unobserved ua = UnobservedOf(a), ub = UnobservedOf(b);
  for (const auto& [side, other, u, name] : {std::tuple{&b, &a, &ua, "A"}, std::tuple{&a, &b, &ub, "B"}}) {
    if (!u->any) continue;
    LeaveOut(*side, *u);
    std::string kinds;
    for (const std::string& k : u->kinds) kinds += (kinds.empty() ? "" : ", ") + k;
    out << name << " is a real boot, observed: the other run is compared in what it shows (left out of the other: the "
        << kinds << " events" << (u->cmos.empty() ? "" : ", " + std::to_string(u->cmos.size()) + " CMOS bytes")
        << ", and the board's values it has none for)\n\n";
    (void)other;
  }
  Render(a);
  Render(b);

  // The traffic, line by line of the account, lined up again after each difference.
  const std::vector<DiffLine> lines = DiffLines(a.flow, b.flow);
  const std::vector<Hunk> hunks = Hunks(lines, o.context);
  if (hunks.empty()) {
    out << "Traffic: the same in both runs (" << a.flow.size() << " lines of the account)\n";
  } else {
    differ = true;
    size_t same = 0;
    while (same < lines.size() && lines[same].side == ' ') same++;
    out << "Traffic: the first " << same << " lines of the account are the same; " << hunks.size()
        << (hunks.size() == 1 ? " place differs" : " places differ") << " (A " << a.flow.size() << " lines, B " << b.flow.size()
        << "); the first difference follows line " << same << ":\n";
    for (size_t h = 0; h < hunks.size(); h++) {
      const Hunk& hunk = hunks[h];
      if (h) out << "  @ A line " << lines[hunk.begin].a + 1 << ", B line " << lines[hunk.begin].b + 1 << ":\n";
      std::string pendingA, pendingB;  // a change's lines: all of A's, then all of B's
      auto flush = [&] {
        out << pendingA << pendingB;
        pendingA.clear();
        pendingB.clear();
      };
      for (size_t i = hunk.begin; i < hunk.end; i++) {
        const DiffLine& l = lines[i];
        if (l.side == ' ') {
          flush();
          out << "    " << a.flow[l.a] << "\n";
        } else if (l.side == 'A') {
          pendingA += "  A " + a.flow[l.a] + "\n";
        } else {
          pendingB += "  B " + b.flow[l.b] + "\n";
        }
      }
      flush();
      if (hunk.end == lines.size()) {
        if (lines.back().side == 'B') out << "  A (the run's account ends here)\n";
        if (lines.back().side == 'A') out << "  B (the run's account ends here)\n";
      }
    }
  }

  // How each ended, the totals and the time.
  if (a.summary != b.summary) {
    differ = true;
    out << "\nSummary:\n";
    // The lines that differ, lined up as the traffic is (a line one run has and the other has not
    // does not shift the rest); within a change, each of A's lines next to B's line of the same
    // thing (the same label before its ':', or the same first word: "VrOnEndOfPei returned ..."),
    // and the lines only one run has after them.
    auto trimmed = [](const std::string& l) { return l.substr(std::min(l.size(), l.find_first_not_of(' '))); };
    auto key = [&trimmed](const std::string& l) {
      const std::string t = trimmed(l);
      const size_t colon = t.find(':');
      return colon != std::string::npos ? "label " + t.substr(0, colon) : "word " + t.substr(0, t.find(' '));
    };
    const std::vector<DiffLine> lines = DiffLines(a.summary, b.summary);
    for (size_t i = 0; i < lines.size();) {
      if (lines[i].side == ' ') {
        i++;
        continue;
      }
      std::vector<std::string> onlyA, onlyB;
      for (; i < lines.size() && lines[i].side != ' '; i++)
        (lines[i].side == 'A' ? onlyA : onlyB).push_back(lines[i].side == 'A' ? a.summary[lines[i].a] : b.summary[lines[i].b]);
      std::vector<bool> shownB(onlyB.size(), false);
      for (const std::string& la : onlyA) {
        out << "  A " << trimmed(la) << "\n";
        for (size_t k = 0; k < onlyB.size(); k++)
          if (!shownB[k] && key(onlyB[k]) == key(la)) {
            out << "  B " << trimmed(onlyB[k]) << "\n";
            shownB[k] = true;
            break;
          }
      }
      for (size_t k = 0; k < onlyB.size(); k++)
        if (!shownB[k]) out << "  B " << trimmed(onlyB[k]) << "\n";
    }
  } else {
    out << "\nSummary: the same\n";
  }

  // The boards, before and after.
  const Json *ia = Find(a.events, "initial"), *ib = Find(b.events, "initial");
  const Json *fa = Find(a.events, "state"), *fb = Find(b.events, "state");
  if (ia && ib) {
    const std::vector<std::string> before = Changes(*ia, *ib);
    differ = differ || !before.empty();
    out << "\nBoard before the boot, A -> B: " << (before.empty() ? "the same\n" : std::to_string(before.size()) + " differences\n");
    for (const auto& line : before) out << line << "\n";
  }
  if (ia && ib && fa && fb) {
    const auto [left, right] = WhatTheRunsDid(*ia, *fa, *ib, *fb);
    const std::vector<std::string> after = Changes(left, right);
    differ = differ || !after.empty();
    out << "\nBoard after the run, A -> B (what the runs left differently; inputs neither run changed are above): "
        << (after.empty() ? "the same\n" : std::to_string(after.size()) + " differences\n");
    for (const auto& line : after) out << line << "\n";
  }
  return differ ? 1 : 0;
}

}  // namespace peisim
