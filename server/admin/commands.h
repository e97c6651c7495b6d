#pragma once
// The command line of velorum-server: init, serve and the admin commands.
#include <sqlite3.h>

#include <vector>

#include "server/demo/demo.h"

namespace server {

// What `init --demo` fills a new register with; the executable hands in the demo library's.
using DemoFiller = std::vector<DemoPassword> (*)(sqlite3* db);

// Runs the command named by argv[1]; returns the process exit status.
int RunCommandLine(int argc, char** argv, DemoFiller fillDemo);

}  // namespace server
