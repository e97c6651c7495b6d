// A full disk is no outage: writes are refused with 507 and store nothing, reads go on, a
// restart on the full disk still serves, the operator's commands still work, and writes are
// taken again by themselves once there is room. On a small file system mounted for the test
// (root only; skipped where the machine cannot mount one).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/fixture.h"
#include "tests/server/small_disk.h"

namespace servertest {
namespace {

constexpr const char* kDiskFull =
    "На диске сервера нет места: изменения не сохранены. Сообщите администратору.";

// Writes `path` until the file system holding it has no room left.
void Fill(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    fsync(fd);
    close(fd);
}

class FullDiskTest : public ::testing::Test {
protected:
    void SetUp() override { VELORUM_NEED_SMALL_DISK(disk_); }
    void TearDown() override { server_.reset(); }

    // The small register with ДЕМО's account, served from the small file system.
    ServerProcess& Serve() {
        ServerProcess made(Options(false, false, kSmallRegister));
        EXPECT_TRUE(made.AddUser("ДЕМО", "DEMO", "User"));
        std::filesystem::copy_file(made.DbPath(), Db());
        testsupport::ServerOptions options;
        options.start = false;
        options.existingDb = Db();
        options.serveArgs = {"--max-log-mb", "16"};
        server_ = std::make_unique<ServerProcess>(options);
        server_->Start();
        return *server_;
    }
    std::string Db() const { return disk_.Path("register.db"); }
    std::string Filler() const { return disk_.Path("filler"); }

    SmallDisk disk_{"8m"};
    std::unique_ptr<ServerProcess> server_;
};

HttpResponse AddPatient(Session& demo) {
    return demo.Call("POST", "root/Patients", R"({"Fam":"НОВЫЙ","MO":1})");
}

TEST_F(FullDiskTest, WritesWaitForRoomWhileReadsAndRestartsGoOn) {
    ServerProcess& server = Serve();
    Fill(Filler());
    {
        Session demo(server.BaseUrl(), "ДЕМО", "DEMO");
        ASSERT_TRUE(demo.Login());
        const HttpResponse refused = AddPatient(demo);
        EXPECT_EQ(refused.status, 507);
        EXPECT_NE(refused.body.find(kDiskFull), std::string::npos) << refused.body;
        EXPECT_EQ(demo.Call("GET", "root/Patients/1").status, 200);
    }

    server.Stop();
    Fill(Filler());  // what the stop gave back, too
    server.Start();  // gives up the reserve to open the register
    Fill(Filler());
    Session demo(server.BaseUrl(), "ДЕМО", "DEMO");
    ASSERT_TRUE(demo.Login());
    EXPECT_EQ(demo.Call("GET", "root/Patients/1").status, 200);
    EXPECT_EQ(AddPatient(demo).status, 507);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"status", "--db", Db()},
          {"verify", Db()},
          {"audit", "--db", Db()}}) {
        std::string output;
        EXPECT_EQ(server.RunCommand(command, "", &output), 0) << command[0] << ": " << output;
    }
    EXPECT_EQ(server.QueryInt("SELECT count(*) FROM Patients"), 3);

    std::filesystem::remove(Filler());
    EXPECT_EQ(AddPatient(demo).status, 201);
    EXPECT_EQ(server.QueryInt("SELECT count(*) FROM Patients"), 4);
}

}  // namespace
}  // namespace servertest
