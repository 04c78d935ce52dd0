// The timeline page in a real browser: headless Chromium draws it, and the drawn page holds every
// bus, port and register access of the run's trace, with nothing fetched from elsewhere; every
// call's name whole, a legend for what is drawn, a mark where each boot after a reset begins, and
// every register with the changed ones marked (at the end of each boot).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

// The tool runs twice on a scenario, once to write the HTML page and once to write the trace, and
// the browser then dumps the page's DOM as it stands after its scripts ran. The smbus, io and mmio
// lines of the trace are looked up in that DOM by their zero-based line number, which the page
// carries as data-i. The test is skipped when no browser is found. Its files live in one temporary
// folder, which is removed at the end.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The drawn <div>s of a class, each with its attributes (by name) and its text in "text".
std::vector<std::map<std::string, std::string>> Divs(const std::string& dom, const std::string& cls) {
  std::vector<std::map<std::string, std::string>> divs;
  const std::regex tag("<div class=\"" + cls + "\"((?: [a-z-]+=\"[^\"]*\")*)>([^<]*)");
  const std::regex attribute(" ([a-z-]+)=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tag); it != std::sregex_iterator(); ++it) {
    std::map<std::string, std::string> div{{"text", (*it)[2]}};
    const std::string attributes = (*it)[1];
    for (auto a = std::sregex_iterator(attributes.begin(), attributes.end(), attribute); a != std::sregex_iterator(); ++a) div[(*a)[1]] = (*a)[2];
    divs.push_back(div);
  }
  return divs;
}

// The "left: 12.5px" of a drawn style.
double Left(const std::string& style) {
  std::smatch m;
  return std::regex_search(style, m, std::regex("left: ([-0-9.]+)px")) ? std::stod(m[1]) : -1e9;
}

std::string Chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    // The shell's command -v exits with 0 when it finds the name, so the status alone answers and
    // the output is dropped.
    if (std::system(probe.c_str()) == 0) return name;
  }
  return "";
}

TEST(TimelinePage, EveryAccessOfTheTraceIsDrawnInTheBrowser) {
  const std::string browser = Chromium();
  if (browser.empty()) GTEST_SKIP() << "no chromium on this machine (scripts/install-deps installs it)";
  const std::string dir = ::testing::TempDir() + "timeline_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  for (const char* scenario : {"scenarios/default.json", "scenarios/device-error-halt.json", "scenarios/clock-change-next-boot.json"}) {
    const std::string page = dir + "/boot.html", trace = dir + "/boot.jsonl", dom = dir + "/dom.html";
    const std::string peisim = "cd '" PEI_SOURCE_DIR "' && '" PEISIM_BINARY "' ";
    ASSERT_EQ(std::system((peisim + "html --backend host -o '" + page + "' " + scenario + " >/dev/null").c_str()), 0);
    std::system((peisim + "run --backend host --quiet --trace '" + trace + "' " + scenario + " >/dev/null").c_str());

    // Self-contained: no address of anything outside the page.
    const std::string html = Slurp(page);
    EXPECT_EQ(html.find("http://"), std::string::npos);
    EXPECT_EQ(html.find("https://"), std::string::npos);
    EXPECT_EQ(html.find(" src="), std::string::npos);

    std::string command = browser + " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                                    " --disable-component-update --disable-sync --user-data-dir='" + dir + "/profile'";
    if (geteuid() == 0) command += " --no-sandbox";  // Chromium refuses to run as root with its sandbox
    command += " --dump-dom 'file://" + page + "' > '" + dom + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string drawn = Slurp(dom);

    std::set<size_t> onPage;
    const std::regex index("<div class=\"ev [^\"]*\"[^>]*data-i=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), index); it != std::sregex_iterator(); ++it)
      onPage.insert(std::stoul((*it)[1]));
    std::ifstream in(trace);
    size_t i = 0, accesses = 0, transfers = 0;
    std::string missing;
    std::map<size_t, unsigned> bootsAt;  // the trace's boots after the first, by line
    for (std::string line; std::getline(in, line); i++) {
      const nlohmann::json event = nlohmann::json::parse(line);
      const std::string ev = event["ev"];
      if (ev == "boot") bootsAt[i] = event["boot"];
      if (ev != "smbus" && ev != "io" && ev != "mmio") continue;
      accesses++;
      transfers += ev == "smbus";
      if (!onPage.count(i)) missing += " " + std::to_string(i);
    }
    EXPECT_GT(transfers, 50u) << scenario;
    EXPECT_EQ(missing, "") << scenario << ": trace events not on the drawn timeline";
    EXPECT_GE(onPage.size(), accesses);
    EXPECT_NE(drawn.find("class=\"span\""), std::string::npos) << "the module calls";

    // Every call's name whole: inside its span, or as a label of its own, none cut short by its
    // box and none over another (as the browser laid them out).
    EXPECT_NE(drawn.find("data-cut-labels=\"0\""), std::string::npos) << scenario;
    EXPECT_NE(drawn.find("data-overlapping-labels=\"0\""), std::string::npos) << scenario;
    std::multiset<std::string> unnamed, labels;
    const std::regex span("<div class=\"span\"[^>]*data-fn=\"([A-Za-z]+)\"[^>]*>([^<]*)</div>");
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), span); it != std::sregex_iterator(); ++it) {
      if ((*it)[2].str().empty()) unnamed.insert((*it)[1]);
      else EXPECT_EQ((*it)[2].str(), (*it)[1].str());
    }
    const std::regex label("<div class=\"calllabel\"[^>]*>([^<]*)</div>");
    for (auto it = std::sregex_iterator(drawn.begin(), drawn.end(), label); it != std::sregex_iterator(); ++it) labels.insert((*it)[1]);
    EXPECT_FALSE(unnamed.empty()) << "the short calls of the run are named outside their spans";
    EXPECT_EQ(labels, unnamed) << scenario;

    // The legend names each kind of mark, failures apart from the run's own steps.
    for (const char* kind : {"span", "ev smbus", "ev io", "ev pei", "ev run", "ev smbus failed"})
      EXPECT_NE(drawn.find(std::string("class=\"key\" data-kind=\"") + kind + "\""), std::string::npos) << kind;

    // Each boot after the first begins at a line across the lanes, where the drawn timeline has
    // the last access of the boot before it behind and the first of its own ahead; with a label
    // in the boots' strip, whole and inside the timeline, that holds the reset it starts from.
    // A run of one boot has none of these.
    std::map<size_t, double> lefts;
    for (const auto& d : Divs(drawn, "ev [^\"]*")) lefts[std::stoul(d.at("data-i"))] = Left(d.at("style"));
    const auto marks = Divs(drawn, "bootmark"), bootLabels = Divs(drawn, "bootlabel");
    EXPECT_EQ(marks.size(), bootsAt.size()) << scenario;
    EXPECT_EQ(bootLabels.size(), bootsAt.empty() ? 0 : bootsAt.size() + 1) << scenario;
    for (const auto& [line, boot] : bootsAt) {
      const std::string number = std::to_string(boot), lineText = std::to_string(line);
      const auto mark = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.count("data-i") && m.at("data-i") == lineText; });
      ASSERT_NE(mark, marks.end()) << scenario << ": no mark where boot " << number << " begins";
      EXPECT_EQ(mark->at("data-boot"), number);
      const double at = Left(mark->at("style"));
      EXPECT_GT(at, 150) << "past the lane names";
      EXPECT_NEAR(at, lefts.at(line), 0.01) << "at the boot's own step in the run lane";
      double lastBefore = -1e9, firstAfter = 1e9;
      for (const auto& [i, left] : lefts) {
        if (i < line) lastBefore = std::max(lastBefore, left);
        if (i > line) firstAfter = std::min(firstAfter, left);
      }
      EXPECT_LE(lastBefore, at + 0.01) << "an access of boot " << boot - 1 << " drawn after the mark";
      EXPECT_GE(firstAfter, at - 0.01) << "an access of boot " << number << " drawn before the mark";
      EXPECT_GT(at, lefts.begin()->second + 100) << "boot " << number << " begins well after the run does";
      EXPECT_LT(firstAfter, 1e9) << "boot " << number << " has accesses";
      const auto label = std::find_if(bootLabels.begin(), bootLabels.end(), [&](const auto& l) { return l.at("data-boot") == number; });
      ASSERT_NE(label, bootLabels.end());
      EXPECT_EQ(label->at("text"), "boot " + number);
      EXPECT_NE(label->at("title").find("ended boot " + std::to_string(boot - 1)), std::string::npos) << label->at("title");
      EXPECT_NE(label->at("title").find("platform reset"), std::string::npos) << label->at("title");
    }
    EXPECT_NE(drawn.find("data-boot-marks-outside=\"0\""), std::string::npos) << scenario;
    EXPECT_EQ(drawn.find("data-lane=\"boots\"") != std::string::npos, !bootsAt.empty()) << scenario;
    EXPECT_EQ(drawn.find("class=\"key\" data-kind=\"bootmark\"") != std::string::npos, !bootsAt.empty()) << scenario;

    // Every register, the changed ones marked; after several boots, at the end of each.
    std::string heads = "<th>After</th>", after = "<td>0x22</td>";
    if (!bootsAt.empty()) {
      heads.clear();
      for (size_t boot = 1; boot <= bootsAt.size() + 1; boot++)
        heads += "<th title=\"the board at the end of boot " + std::to_string(boot) + ": [^\"]*\">After boot " + std::to_string(boot) + "</th>";
      after = "";
      for (size_t boot = 1; boot <= bootsAt.size() + 1; boot++) after += "<td>0x22</td>";
      // The clock-change request of boot 1, which its reset set back.
      EXPECT_NE(drawn.find("<td>clock-change control port 0x1854</td><td>0x00000000</td><td class=\"step\">0x80002001</td>"
                           "<td class=\"step\">0x00000000</td><td class=\"mark\">changed</td>"),
                std::string::npos);
    }
    EXPECT_TRUE(std::regex_search(drawn, std::regex("<tr><th>What</th><th>Before</th>" + heads + "<th></th></tr>"))) << scenario;
    EXPECT_NE(drawn.find("<tr class=\"same\"><td>Vr0 (0xC0) PMBUS_REVISION</td><td>0x22</td>" + after + "<td class=\"mark\"></td></tr>"),
              std::string::npos) << scenario;
    EXPECT_NE(drawn.find("<tr class=\"changed\"><td>Vr0 (0xC0) page 0 VOUT_DROOP</td>"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// A description that would switch the page's script-data parsing (an opened comment, a script
// tag, a closing tag) is data: the run's data holds no '<' at all, and the browser draws the
// timeline with the description as its text.
TEST(TimelinePage, MarkupInADescriptionIsText) {
  const std::string dir = ::testing::TempDir() + "timeline_markup_" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string description = "<!--<script> a </script><script>document.title='x'</script> & b";
  {
    std::ofstream(dir + "/s.json") << nlohmann::json({{"base", "default.json"}, {"description", description}}).dump();
  }
  const std::string page = dir + "/page.html", dom = dir + "/dom.html";
  ASSERT_EQ(std::system(("'" PEISIM_BINARY "' html --backend host -o '" + page + "' '" + dir + "/s.json' >/dev/null").c_str()), 0);
  const std::string html = Slurp(page);
  const size_t start = html.find("<script id=\"run-data\" type=\"application/json\">");
  ASSERT_NE(start, std::string::npos);
  const size_t dataStart = html.find('>', start) + 1, dataEnd = html.find("</script>", dataStart);
  ASSERT_NE(dataEnd, std::string::npos);
  EXPECT_EQ(html.substr(dataStart, dataEnd - dataStart).find_first_of("<>&"), std::string::npos);
  const std::string browser = Chromium();
  if (!browser.empty()) {
    std::string command = browser + " --headless --disable-gpu --no-first-run --user-data-dir='" + dir + "/profile'";
    if (geteuid() == 0) command += " --no-sandbox";
    command += " --dump-dom 'file://" + page + "' > '" + dom + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string drawn = Slurp(dom);
    EXPECT_NE(drawn.find("class=\"span\""), std::string::npos) << "the timeline is drawn";
    EXPECT_NE(drawn.find("&lt;!--&lt;script&gt; a &lt;/script&gt;&lt;script&gt;document.title='x'&lt;/script&gt; &amp; b"),
              std::string::npos);
    EXPECT_EQ(drawn.find("<title>x</title>"), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
