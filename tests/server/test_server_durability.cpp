// An acknowledged write is on disk: each add is synced before its answer, unless the
// administrator relaxes it with --synchronous normal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/fixture.h"

namespace servertest {
namespace {

constexpr int kAdds = 20;

// The syncs the server made so far, as the preloaded counter keeps them.
long SyncsSoFar(const std::string& countFile) {
    std::ifstream file(countFile);
    long count = 0;
    file >> count;
    return count;
}

// The syncs that kAdds acknowledged adds of one clerk cost a server started with `serveArgs`.
long SyncsOfAdds(const std::vector<std::string>& serveArgs) {
    ServerProcess server(Options(false, false, kSmallRegister, serveArgs));
    if (!server.AddUser("ДЕМО", "DEMO", "User")) return -1;
    const std::string countFile = server.Dir() + "/syncs";
    // Only the serving process counts: the commands above ran without the counter.
    setenv("LD_PRELOAD", VELORUM_SYNC_COUNTER, 1);
    setenv("VELORUM_SYNC_COUNT_FILE", countFile.c_str(), 1);
    server.Start();
    unsetenv("LD_PRELOAD");
    unsetenv("VELORUM_SYNC_COUNT_FILE");
    Session demo(server.BaseUrl(), "ДЕМО", "DEMO");
    if (!demo.Login()) return -1;
    const long before = SyncsSoFar(countFile);
    for (int i = 0; i < kAdds; ++i)
        if (demo.Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":1})").status != 201)
            return -1;
    return SyncsSoFar(countFile) - before;
}

TEST(DurabilityTest, EachAcknowledgedAddIsSyncedUnlessRelaxed) {
    EXPECT_GE(SyncsOfAdds({}), kAdds);
    const long relaxed = SyncsOfAdds({"--synchronous", "normal"});
    EXPECT_GE(relaxed, 0);
    EXPECT_LT(relaxed, kAdds / 4);
}

TEST(DurabilityTest, AnUnknownSynchronousModeIsRefused) {
    ServerProcess server(Options(false, false));
    std::string output;
    EXPECT_NE(
        server.RunCommand({"serve", "--db", server.DbPath(), "--synchronous", "off"}, "", &output),
        0);
    EXPECT_NE(output.find("--synchronous takes full or normal"), std::string::npos) << output;
}

}  // namespace
}  // namespace servertest
