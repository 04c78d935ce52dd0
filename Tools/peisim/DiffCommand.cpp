#include "DiffCommand.h"

#include <ostream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "Account.h"
#include "FileIo/InputKinds.h"
#include "Platform/Scenario/ScenarioReader.h"
#include "ScenarioRun.h"
#include "TraceReader.h"

namespace peisim {

namespace {

using Json = nlohmann::ordered_json;

// One side of the comparison: its events and its account's lines.
struct Side {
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
  AccountHeader header{path, "", "", "", ""};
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
  const std::vector<std::string> account = Lines(RenderAccount(header, side.events, false));
  size_t i = 0;
  while (i < account.size() && account[i] != "Board before the boot") i++;
  while (i < account.size() && !account[i].empty()) i++;  // the board block
  for (i++; i < account.size() && account[i] != "Summary"; i++) side.flow.push_back(account[i]);
  while (!side.flow.empty() && side.flow.back().empty()) side.flow.pop_back();
  for (i++; i < account.size() && account[i].rfind("  Changed", 0) != 0 && account[i].rfind("  Nothing changed", 0) != 0; i++)
    side.summary.push_back(account[i]);
  return true;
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
  Json initial = from, final = to;
  initial["ev"] = "initial";
  final["ev"] = "state";
  initial.erase("scenario");
  final.erase("scenario");
  // A device on one board only is that, not a list of its registers.
  std::vector<std::string> out;
  if (initial.contains("devices") && final.contains("devices") && initial["devices"].is_object() && final["devices"].is_object()) {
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
  for (const std::string& line : account) {
    if (line.rfind("  Nothing changed", 0) == 0) return out;
    if (line.rfind("  Changed (", 0) == 0) in = true;
    else if (in) out.push_back(line);
  }
  return out;
}

}  // namespace

CLI::App* AddDiffCommand(CLI::App& app, DiffOptions& o) {
  CLI::App* cmd = app.add_subcommand(
      "diff", "Compare two runs, each a scenario (run here) or a trace (.jsonl, from 'run --trace'): the first place where\n"
              "their traffic differs, how each ended, and the differences of the board before and after\n"
              "(exit 0 the same, 1 they differ, 2 bad usage or input)");
  cmd->add_option("A", o.a, "The first scenario or trace")->required();
  cmd->add_option("B", o.b, "The second scenario or trace")->required();
  cmd->add_option("--backend", o.backend, "The backend that runs the scenarios (as for run)")
      ->check(CLI::IsMember({"image", "volume", "host"}));
  cmd->add_option("--context", o.context, "Lines of the account shown before the first difference")->check(CLI::Range(0, 50));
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

  // The traffic, line by line of the account.
  size_t same = 0;
  while (same < a.flow.size() && same < b.flow.size() && a.flow[same] == b.flow[same]) same++;
  if (same == a.flow.size() && same == b.flow.size()) {
    out << "Traffic: the same in both runs (" << a.flow.size() << " lines of the account)\n";
  } else {
    differ = true;
    out << "Traffic: the first " << same << " lines of the account are the same; the first difference follows line " << same << ":\n";
    for (size_t i = same > o.context ? same - o.context : 0; i < same; i++) out << "    " << a.flow[i] << "\n";
    const size_t shown = 6;
    for (size_t i = same; i < a.flow.size() && i < same + shown; i++) out << "  A " << a.flow[i] << "\n";
    if (a.flow.size() > same + shown) out << "  A ... (" << a.flow.size() - same - shown << " more lines)\n";
    if (a.flow.size() == same) out << "  A (the run's account ends here)\n";
    for (size_t i = same; i < b.flow.size() && i < same + shown; i++) out << "  B " << b.flow[i] << "\n";
    if (b.flow.size() > same + shown) out << "  B ... (" << b.flow.size() - same - shown << " more lines)\n";
    if (b.flow.size() == same) out << "  B (the run's account ends here)\n";
  }

  // How each ended, the totals and the time.
  if (a.summary != b.summary) {
    differ = true;
    out << "\nSummary:\n";
    size_t i = 0, j = 0;
    for (; i < a.summary.size() || j < b.summary.size(); i++, j++) {
      const std::string la = i < a.summary.size() ? a.summary[i] : "", lb = j < b.summary.size() ? b.summary[j] : "";
      if (la == lb) continue;
      if (!la.empty()) out << "  A " << la.substr(la.find_first_not_of(' ')) << "\n";
      if (!lb.empty()) out << "  B " << lb.substr(lb.find_first_not_of(' ')) << "\n";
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
  if (fa && fb) {
    const std::vector<std::string> after = Changes(*fa, *fb);
    differ = differ || !after.empty();
    out << "\nBoard after the run, A -> B: " << (after.empty() ? "the same\n" : std::to_string(after.size()) + " differences\n");
    for (const auto& line : after) out << line << "\n";
  }
  return differ ? 1 : 0;
}

}  // namespace peisim
