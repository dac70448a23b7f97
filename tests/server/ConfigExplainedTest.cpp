// Every setting an operator may write is explained where the operator reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "server/ServerConfig.h"
#include "support/TempDir.h"

namespace orvane::server {
namespace {

// The keys of a settings text, each with the comment line right above it ("" for none).
std::vector<std::pair<std::string, std::string>> KeysWithComments(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream in(text);
    std::string line, comment;
    while (std::getline(in, line)) {
        if (line.starts_with(";")) {
            comment = line;
        } else {
            if (const auto eq = line.find('='); eq != std::string::npos)
                keys.emplace_back(line.substr(0, eq), comment);
            comment.clear();
        }
    }
    return keys;
}

TEST(ServerSettings, EveryKeyIsExplainedInTheWrittenAndThePackagedFile) {
    std::set<std::string> known;
    for (const auto& [key, text] : SettingExplanations()) {
        EXPECT_FALSE(text.empty()) << key;
        known.insert(key);
    }

    orvane::test::TTempDir dir;
    const std::string path = dir.File("server.ini");
    TServerConfig().Save(path);
    const auto written = KeysWithComments(orvane::test::ReadAll(path));
    EXPECT_EQ(written.size(), known.size());
    for (const auto& [key, comment] : written) {
        EXPECT_TRUE(known.count(key)) << key;
        EXPECT_GT(comment.size(), 10u) << key << " has no explanation above it";
    }
    // Every explained key is one the reader knows, and the comments do not upset it.
    TServerConfig back;
    EXPECT_TRUE(back.Load(path));

    // The packaged file leaves out the hashes, which live in the state folder.
    const auto packaged = KeysWithComments(
        orvane::test::ReadAll(std::string(ORVANE_SOURCE_DIR) + "/debian/server.ini"));
    std::set<std::string> listed;
    for (const auto& [key, comment] : packaged) {
        listed.insert(key);
        EXPECT_GT(comment.size(), 10u) << key << " has no explanation above it";
    }
    for (const std::string& key : known)
        EXPECT_EQ(listed.count(key), key.find("Hash") == std::string::npos ? 1u : 0u) << key;
}

}  // namespace
}  // namespace orvane::server
