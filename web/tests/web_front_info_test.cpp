// The page's System Info with the live audio's lines: in the first message, and
// after that once a second, to every page, only when the lines changed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "plugin/controller.h"
#include "web/web_front.h"

namespace tessel::web {
namespace {

using nlohmann::json;

TEST(WebFrontInfo, TheLiveAudioLinesFollowTheCoresAndChangesReachEveryPage) {
    DravenaController controller;
    ASSERT_EQ(controller.Open("Tessel 5.1 test", "", "/nonexistent/", 0), 1);
    WebFront front(controller);
    std::vector<std::string> lines = {"Audio: JACK", "Xruns: 0, late blocks: 0 (since start)"};
    front.audioInfo = [&lines] { return lines; };
    std::vector<json> sent;
    front.broadcastText = [&sent](const std::string& text) { sent.push_back(json::parse(text)); };

    const json hello = json::parse(front.Hello());
    const std::vector<std::string> first = hello["systemInfo"];
    ASSERT_GT(first.size(), lines.size());
    EXPECT_EQ(std::vector<std::string>(first.end() - 2, first.end()), lines);
    const auto infos = [&sent] {
        int n = 0;
        for (const json& m : sent) n += m["t"] == "info" ? 1 : 0;
        return n;
    };

    // Unchanged lines: nothing goes out, however many ticks.
    for (int i = 0; i < 12; ++i) front.SlowTick();
    EXPECT_EQ(infos(), 0);

    // Changed: at the next fourth tick, once, with the core's lines first.
    lines[1] = "Xruns: 3, late blocks: 1 (since start)";
    for (int i = 0; i < 3; ++i) front.SlowTick();
    EXPECT_EQ(infos(), 0);
    front.SlowTick();
    EXPECT_EQ(infos(), 1);
    for (int i = 0; i < 8; ++i) front.SlowTick();
    ASSERT_EQ(infos(), 1);
    json info;
    for (const json& m : sent) {
        if (m["t"] == "info") info = m;
    }
    const std::vector<std::string> now = info["systemInfo"];
    ASSERT_EQ(now.size(), first.size());
    EXPECT_EQ(std::vector<std::string>(now.begin(), now.end() - 2),
              std::vector<std::string>(first.begin(), first.end() - 2));
    EXPECT_EQ(now.back(), "Xruns: 3, late blocks: 1 (since start)");
    controller.Close();
}

}  // namespace
}  // namespace tessel::web
