// The timeline page in a real browser: headless Chromium draws it, and the drawn page holds every
// bus, port and register access of the run's trace, with nothing fetched from elsewhere; every
// call's name whole, a legend for what is drawn, and every register with the changed ones marked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Chromium() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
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
    for (std::string line; std::getline(in, line); i++) {
      const std::string ev = nlohmann::json::parse(line)["ev"];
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

    // Every register, the changed ones marked.
    EXPECT_NE(drawn.find("<tr class=\"same\"><td>Vr0 (0xC0) PMBUS_REVISION</td><td>0x22</td><td>0x22</td><td class=\"mark\"></td></tr>"),
              std::string::npos);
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
