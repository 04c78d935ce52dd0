// show's trace reader on any text: it reads a trace or refuses it with one message naming the
// line; a trace it accepts is rendered as peisim's account, whole and as the summary alone.
#include <string>

#include "Tools/peisim/Account.h"
#include "TraceFiles/TraceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  peisim::TraceRead r = peisim::ReadTrace(text, "fuzz.jsonl");
  if (!r.error.empty()) {
    if (r.error.rfind("fuzz.jsonl:", 0) != 0) __builtin_trap();  // every refusal names the file
    if (r.error.find('\n') != std::string::npos) __builtin_trap();  // ... in one line
    return 0;
  }
  if (r.events.empty()) __builtin_trap();  // an empty trace is refused, never rendered
  const peisim::AccountHeader header{"fuzz.jsonl", "", "", "", ""};
  peisim::RenderAccount(header, r.events, false);
  peisim::RenderAccount(header, r.events, true);
  return 0;
}
